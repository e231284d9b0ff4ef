#pragma once

// HS256 JSON Web Tokens, base64url and random tokens.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

[[nodiscard]] std::string base64UrlEncode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64UrlDecode(std::string_view text);
[[nodiscard]] std::string sha256(std::string_view bytes);

// `bytes` bytes from the strong random source, as base64url text.
[[nodiscard]] std::string randomToken(int bytes);
// A random version 4 UUID in its lower-case text form.
[[nodiscard]] std::string randomUuid();

[[nodiscard]] std::string signJwt(const nlohmann::json& claims, std::string_view secret);

enum class JwtError { Malformed, BadSignature, Expired, WrongAudience, MissingSubject };

struct JwtResult {
    std::optional<nlohmann::json> claims;
    JwtError error = JwtError::Malformed;
};

// Checks the signature (HS256 only), `exp` (required, in the future), `aud` (must name
// `audience`, as text or in an array) and that `sub` is present.
[[nodiscard]] JwtResult verifyJwt(std::string_view token, std::string_view secret,
                                  std::string_view audience, long long nowSeconds);

// A claim's text, or empty when it is missing or not text.
[[nodiscard]] std::string stringClaim(const nlohmann::json& claims, const char* name);

// A refresh token's successor (a randomToken of at most 32 bytes), sealed with a one-time key
// derived from the token itself: whoever holds the token can recover its successor, the stored
// seal alone reveals nothing. Nothing when `successor` is not such a token.
[[nodiscard]] std::optional<std::string> sealSuccessor(std::string_view successor,
                                                       std::string_view token);
[[nodiscard]] std::optional<std::string> unsealSuccessor(std::string_view sealed,
                                                         std::string_view token);

[[nodiscard]] long long nowSeconds();

} // namespace devserver

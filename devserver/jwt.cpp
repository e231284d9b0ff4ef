/*
 * Builds and checks HS256 JSON Web Tokens on OpenSSL, with the unpadded base64url coding they use,
 * random tokens and UUIDs, and the sealing of refresh-token successors. signJwt and verifyJwt
 * share hmacSha256 over the text "header.payload". verifyJwt reads both JSON parts through
 * parseJsonInput, so the nesting limit applies to token contents. Failing OpenSSL calls throw
 * std::runtime_error. A token that is refused comes back as a JwtResult with no claims and the
 * reason in error.
 */
#include "jwt.h"

#include "json_input.h"

#include <array>
#include <chrono>
#include <cmath>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace devserver {

namespace {

// The base64url alphabet: a character's index is its 6-bit value, so find() on a character gives
// the value back when decoding.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmacSha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
              &length)) {
        throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string randomBytes(int count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw std::runtime_error("random source failed");
    }
    return bytes;
}

} // namespace

std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    // Reserves room for the padded length, but the output carries no '=' padding: 5 bytes give 4 +
    // 3 = 7 characters against 8 reserved.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One trailing byte carries 8 bits and needs 2 characters; two trailing bytes carry 16 bits
    // and need 3. The unused low bits are zero.
    if (const std::size_t rest = bytes.size() - i; rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
    // Padding is accepted and dropped. A length of 4n+1 cannot come from any byte count, because
    // one leftover character holds only 6 bits.
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto index = kAlphabet.find(c);
        if (index == std::string_view::npos) {
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(index);
        bits += 6;
        // Each full 8 bits emit a byte, and leftover bits under 8 at the end are dropped
        // unchecked. For example, 3 characters give 18 bits: two bytes and 2 spare bits.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string sha256(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr)) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string randomToken(int bytes) {
    return base64UrlEncode(randomBytes(bytes));
}

std::string randomUuid() {
    std::string bytes = randomBytes(16);
    // Sets the version nibble to 4 and the top variant bits to 10, the layout of a random (version
    // 4) UUID.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += hex[(static_cast<unsigned char>(bytes[i]) >> 4) & 0xF];
        out += hex[static_cast<unsigned char>(bytes[i]) & 0xF];
    }
    return out;
}

std::string signJwt(const nlohmann::json& claims, std::string_view secret) {
    // The header is fixed text, so every token signed here names HS256.
    const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = base64UrlEncode(claims.dump());
    const std::string signingInput = header + "." + payload;
    return signingInput + "." + base64UrlEncode(hmacSha256(secret, signingInput));
}

JwtResult verifyJwt(std::string_view token, std::string_view secret, std::string_view audience,
                    long long now) {
    // result.error starts as Malformed, so each early return that leaves it alone reports a
    // malformed token.
    JwtResult result;
    const auto firstDot = token.find('.');
    const auto secondDot =
        firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    // Exactly two dots are required; a third dot, or fewer than two, ends here.
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != token.npos) {
        return result;
    }
    const auto headerJson = base64UrlDecode(token.substr(0, firstDot));
    const auto payloadJson = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    const auto signature = base64UrlDecode(token.substr(secondDot + 1));
    if (!headerJson || !payloadJson || !signature) {
        return result;
    }
    const JsonInput header = parseJsonInput(*headerJson);
    JsonInput claimsInput = parseJsonInput(*payloadJson);
    if (!header.value.is_object() || !claimsInput.value.is_object()) {
        return result;
    }
    nlohmann::json& claims = claimsInput.value;
    // Only HS256: a token naming another algorithm (or "none", or no text at all) is refused
    // outright.
    const auto alg = header.value.find("alg");
    if (alg == header.value.end() || !alg->is_string() || *alg != "HS256") {
        result.error = JwtError::BadSignature;
        return result;
    }
    // The MAC is computed over the token's own header.payload text as received, so any change to
    // either part changes it. After the length check, CRYPTO_memcmp compares in time independent
    // of where the bytes differ.
    const std::string expected = hmacSha256(secret, token.substr(0, secondDot));
    if (expected.size() != signature->size() ||
        CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
        result.error = JwtError::BadSignature;
        return result;
    }
    // Whole seconds a 64-bit integer holds exactly (a double would also take 1e308 or more).
    if (!claims.contains("exp") || !claims["exp"].is_number() ||
        !(std::abs(claims["exp"].get<double>()) < 1e15)) {
        result.error = JwtError::Malformed;
        return result;
    }
    // A token whose exp equals now already counts as expired.
    if (claims["exp"].get<double>() <= static_cast<double>(now)) {
        result.error = JwtError::Expired;
        return result;
    }
    // aud may be one string or an array. In an array, any string entry equal to audience is
    // enough, and entries that are not strings are ignored.
    const auto& aud = claims.contains("aud") ? claims["aud"] : nlohmann::json();
    bool audienceMatches = aud.is_string() && aud.get<std::string>() == audience;
    if (aud.is_array()) {
        for (const auto& entry : aud) {
            audienceMatches = audienceMatches || (entry.is_string() && entry == audience);
        }
    }
    if (!audienceMatches) {
        result.error = JwtError::WrongAudience;
        return result;
    }
    // sub must be a non-empty string.
    if (!claims.contains("sub") || !claims["sub"].is_string() ||
        claims["sub"].get<std::string>().empty()) {
        result.error = JwtError::MissingSubject;
        return result;
    }
    // Only a token that passes every check gets claims set, so the presence of claims is what
    // marks success.
    result.claims = std::move(claims);
    return result;
}

std::string stringClaim(const nlohmann::json& claims, const char* name) {
    const auto claim = claims.find(name);
    return claim != claims.end() && claim->is_string() ? claim->get<std::string>() : std::string();
}

namespace {

// The one-time key that seals a refresh token's successor: only the token itself yields it.
std::string successorKey(std::string_view token) {
    // The key is the SHA-256 of a fixed label followed by the token, which is 32 bytes.
    return sha256(std::string("brelo refresh token successor:") + std::string(token));
}

// XOR is its own inverse, so applying it twice with the same key gives the input back.
std::string xorWith(std::string bytes, const std::string& key) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
    }
    return bytes;
}

} // namespace

std::optional<std::string> sealSuccessor(std::string_view successor, std::string_view token) {
    const auto raw = base64UrlDecode(successor);
    // The limit is at most 32 bytes, the key's length, so the key index never wraps and no key
    // byte is used twice.
    if (!raw || raw->empty() || raw->size() > 32) {
        return std::nullopt;
    }
    return base64UrlEncode(xorWith(*raw, successorKey(token)));
}

// Does the same as sealSuccessor, because XOR undoes itself. Unsealing with the token that sealed
// it returns the successor as unpadded base64url.
std::optional<std::string> unsealSuccessor(std::string_view sealed, std::string_view token) {
    const auto raw = base64UrlDecode(sealed);
    if (!raw || raw->empty() || raw->size() > 32) {
        return std::nullopt;
    }
    return base64UrlEncode(xorWith(*raw, successorKey(token)));
}

// Gives seconds since the Unix epoch by the system clock, the unit verifyJwt compares exp against.
long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace devserver

// What the auth endpoints read from outside: bearer headers, access tokens (also ones whose
// header and claims are anything at all but carry a valid signature, so that the checks after
// the signature are reached), sign-in redirect targets and e-mail addresses, and sealed refresh
// token successors. Nothing may throw: every input is accepted or refused.

#include "auth_service.h"
#include "http_util.h"
#include "jwt.h"

#include <cstdint>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <string_view>

using namespace devserver;

namespace {

const std::string kSecret = "fuzzing-secret-of-at-least-32-characters";
constexpr long long kNow = 1'800'000'000;

std::string hs256(std::string_view input) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

void checkToken(const std::string& token) {
    const JwtResult result = verifyJwt(token, kSecret, "authenticated", kNow);
    if (result.claims) {
        // What the endpoints take from an accepted token.
        (void)stringClaim(*result.claims, "sub");
        (void)stringClaim(*result.claims, "role");
        (void)stringClaim(*result.claims, "email");
        (void)stringClaim(*result.claims, "session_id");
        (void)static_cast<long long>(result.claims->at("exp").get<double>());
        (void)result.claims->dump();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    checkToken(input);
    // The input as header and claims (split at the first newline), validly signed.
    const auto newline = input.find('\n');
    const std::string header = newline == std::string::npos ? input : input.substr(0, newline);
    const std::string claims = newline == std::string::npos ? "" : input.substr(newline + 1);
    const std::string signingInput = base64UrlEncode(header) + "." + base64UrlEncode(claims);
    checkToken(signingInput + "." + base64UrlEncode(hs256(signingInput)));

    httplib::Request request;
    request.headers.emplace("Authorization", input);
    (void)bearerToken(request);
    (void)AuthService::isAllowedRedirect(input);
    (void)AuthService::isPlausibleEmail(input);
    (void)base64UrlDecode(input);
    (void)unsealSuccessor(input, "a-refresh-token");
    return 0;
}

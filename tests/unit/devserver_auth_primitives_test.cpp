// The local backend's token and redirect checks: HS256 tokens (signature, algorithm, expiry,
// audience) and the loopback allow-list of sign-in redirect targets.

#include "auth_service.h"
#include "jwt.h"

#include <gtest/gtest.h>

using namespace devserver;

namespace {
// Shared HS256 key for every token signed in this file; the forgery cases sign with a different
// key.
const std::string kSecret = "0123456789abcdef0123456789abcdef-test";
// A fixed current time passed to verifyJwt, so expiry does not depend on the clock: exp at kNow -
// 1 is already expired, kNow + 60 is not.
constexpr long long kNow = 1'800'000'000;

// Builds a minimal payload; aud may be a string or an array, and the array case shows a token is
// accepted when the expected audience is one of its entries.
nlohmann::json claims(long long exp, nlohmann::json aud = "authenticated") {
    return {{"sub", "3b241101-e2bb-4255-8caf-4136c566a962"},
            {"aud", aud},
            {"exp", exp},
            {"role", "authenticated"}};
}
} // namespace

TEST(Jwt, AcceptsOwnTokensAndRefusesEveryForgery) {
    const std::string good = signJwt(claims(kNow + 60), kSecret);
    const auto ok = verifyJwt(good, kSecret, "authenticated", kNow);
    ASSERT_TRUE(ok.claims.has_value());
    EXPECT_EQ((*ok.claims)["sub"], "3b241101-e2bb-4255-8caf-4136c566a962");
    EXPECT_TRUE(verifyJwt(signJwt(claims(kNow + 60, {"x", "authenticated"}), kSecret), kSecret,
                          "authenticated", kNow)
                    .claims);

    // A token whose payload was changed after signing.
    const auto dot1 = good.find('.');
    // dot1 and dot2 bound the payload segment; splicing a new payload between the original header
    // and signature keeps a well-formed token whose signature no longer matches.
    const auto dot2 = good.find('.', dot1 + 1);
    const std::string forgedPayload = good.substr(0, dot1 + 1) +
                                      base64UrlEncode(claims(kNow + 999999).dump()) +
                                      good.substr(dot2);
    // The same claims declared unsigned.
    const std::string unsignedToken = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                                      base64UrlEncode(claims(kNow + 60).dump()) + ".";
    // Each token must yield no claims and exactly the listed error; the unsigned token declaring
    // alg none is refused as a bad signature.
    const struct {
        std::string token;
        JwtError error;
    } refused[] = {
        {forgedPayload, JwtError::BadSignature},
        {signJwt(claims(kNow + 60), "another secret of the same length....."),
         JwtError::BadSignature},
        {unsignedToken, JwtError::BadSignature},
        {signJwt(claims(kNow - 1), kSecret), JwtError::Expired},
        {signJwt(claims(kNow + 60, "anon"), kSecret), JwtError::WrongAudience},
        {signJwt({{"aud", "authenticated"}, {"exp", kNow + 60}}, kSecret),
         JwtError::MissingSubject},
        {"not.a.token", JwtError::Malformed},
        {"", JwtError::Malformed},
    };
    for (const auto& c : refused) {
        const auto result = verifyJwt(c.token, kSecret, "authenticated", kNow);
        EXPECT_FALSE(result.claims.has_value()) << c.token;
        EXPECT_EQ(result.error, c.error) << c.token;
    }
}

// Sealing must change the value, and opening with another random token must not give back the
// successor; text that is not base64 cannot be sealed, and 100 'A' characters do not open.
TEST(Jwt, ASealedSuccessorOpensOnlyWithItsToken) {
    const std::string token = randomToken(32);
    const std::string successor = randomToken(32);
    const auto sealed = sealSuccessor(successor, token);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_NE(*sealed, successor);
    EXPECT_EQ(unsealSuccessor(*sealed, token), successor);
    EXPECT_NE(unsealSuccessor(*sealed, randomToken(32)), successor);
    EXPECT_FALSE(sealSuccessor("not base64!", token).has_value());
    EXPECT_FALSE(unsealSuccessor(std::string(100, 'A'), token).has_value());
}

// Checks every length from 0 to 39, covering each padding remainder; each added byte is i * 37 cut
// to a char.
TEST(Jwt, Base64UrlRoundTripsEveryLength) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes);
        bytes += static_cast<char>(i * 37);
    }
    // RFC 7636 appendix B: the S256 challenge of its example verifier.
    EXPECT_EQ(base64UrlEncode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInRedirect, OnlyLoopbackHttpTargetsAreAllowed) {
    for (const char* allowed :
         {"http://localhost:8123/auth-callback", "http://127.0.0.1:1/x?y=1", "http://[::1]:5/cb",
          "http://LOCALHOST:65535/", "http://localhost/auth-callback"}) {
        EXPECT_TRUE(AuthService::isAllowedRedirect(allowed)) << allowed;
    }
    for (const char* refused :
         {"https://evil.example/cb", "http://localhost.evil.example/cb",
          "http://localhost:80@evil.example/", "http://127.0.0.1.nip.io/", "http://evil/?localhost",
          "javascript:alert(1)", "http://localhost:/x", "http://localhost:80x/", "//localhost:1/",
          "http://[::1/"}) {
        EXPECT_FALSE(AuthService::isAllowedRedirect(refused)) << refused;
    }
}

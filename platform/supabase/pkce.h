#pragma once

// Proof Key for Code Exchange (RFC 7636) for the authorization-code sign-in.

#include <QString>

namespace supabase::pkce {

// A new random verifier: 112 characters of [0-9a-f] (56 random bytes, within 43..128).
[[nodiscard]] QString generateVerifier();

// base64url(SHA-256(verifier)) without padding: the "s256" challenge.
[[nodiscard]] QString challengeS256(const QString& verifier);

} // namespace supabase::pkce

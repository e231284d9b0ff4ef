/*
 * Implements a local sign-in with PKCE over PostgreSQL tables in the auth schema. /authorize shows
 * an HTML account chooser, upserts the chosen user, stores a hashed one-time auth code with its
 * challenge and redirects with the code. /token exchanges that code and its verifier, or a refresh
 * token, for a session with a signed JWT; refresh tokens rotate, and each row keeps its successor
 * sealed with it. /user and /logout verify the bearer JWT and check that its session row is still
 * live. Each grant and sign-in runs in one pqxx transaction, and refusals travel as thrown
 * AuthError values that sendAuthError renders.
 */
#include "auth_service.h"

#include "http_util.h"
#include "json_input.h"
#include "jwt.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace devserver {

namespace {

// A refusal with the auth service's status and error code.
struct AuthError {
    // status is the HTTP status of the answer. code goes into the x-sb-error-code header and the
    // body, and message is the readable text.
    int status;
    std::string code;
    std::string message;
};

// Answers an error in the body format the client asked for: the versioned one
// ({code, message}) when it sent X-Supabase-Api-Version, else the legacy one.
void sendAuthError(const httplib::Request& req, httplib::Response& res, const AuthError& error) {
    // The header is compared as a string, so the ordering is lexicographic. A value at or past the
    // threshold gets the versioned body and the header echoed back; an absent or earlier one gets
    // the legacy body.
    const std::string apiVersion = req.get_header_value("X-Supabase-Api-Version");
    res.set_header("x-sb-error-code", error.code);
    if (!apiVersion.empty() && apiVersion >= "2024-01-01") {
        res.set_header("X-Supabase-Api-Version", apiVersion);
        sendJson(res, error.status, {{"code", error.code}, {"message", error.message}});
    } else {
        // The legacy body puts the numeric status under "code", the string code under "error_code"
        // and the text under "msg".
        sendJson(res, error.status,
                 {{"code", error.status}, {"error_code", error.code}, {"msg", error.message}});
    }
}

// Escapes the five characters that matter in HTML text and in quoted attributes; for example, a<b
// & 'c' becomes a&lt;b &amp; &#39;c&#39;.
std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Accepts 43 to 128 characters drawn from letters, digits and - . _ ~. Anything shorter, longer or
// holding another character is refused, for both the s256 and the plain method.
bool isValidCodeChallenge(const std::string& challenge) {
    if (challenge.size() < 43 || challenge.size() > 128) {
        return false;
    }
    return std::all_of(challenge.begin(), challenge.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

// The request's parameter: from the query, or from a posted form.
std::string param(const httplib::Request& req, const char* name) {
    // A missing parameter reads as an empty string, so absent and empty look the same;
    // handleAuthorize calls has_param directly where the two must differ.
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::string withCodeParameter(const std::string& redirect, const std::string& code) {
    const auto hash = redirect.find('#');
    std::string base = redirect.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : redirect.substr(hash);
    base += (base.find('?') == std::string::npos ? "?" : "&");
    base += "code=" + code;
    return base + fragment;
}

// Renders one auth.users row as JSON text, used in session answers and by /user. phone is always
// empty, identities is an empty array and confirmed_at repeats email_confirmed_at. An unknown id
// returns no row.
const char* const kUserJsonSql = R"(
    select json_build_object(
        'id', id, 'aud', aud, 'role', role, 'email', email,
        'email_confirmed_at', email_confirmed_at, 'phone', '',
        'confirmed_at', email_confirmed_at, 'last_sign_in_at', last_sign_in_at,
        'app_metadata', raw_app_meta_data, 'user_metadata', raw_user_meta_data,
        'identities', '[]'::json, 'created_at', created_at, 'updated_at', updated_at,
        'is_anonymous', is_anonymous)::text
    from auth.users where id = $1)";

} // namespace

// The three lifetimes are copied out of the const settings into members read with load() at each
// use, so a change made at run time takes effect on the next request.
AuthService::AuthService(const Settings& settings, ConnectionPool& pool)
    : m_settings(settings)
    , m_pool(pool)
    , m_accessTokenLifetime(settings.accessTokenLifetimeSeconds)
    , m_sessionLifetime(settings.sessionLifetimeSeconds)
    , m_refreshTokenReuse(settings.refreshTokenReuseSeconds) {}

void AuthService::registerRoutes(httplib::Server& server) {
    server.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200,
                 {{"name", "GoTrue"},
                  {"version", "devserver"},
                  {"description", "Local stand-in of the Supabase auth service"}});
    });
    // Advertises google as the enabled external provider, the only provider handleAuthorize
    // accepts.
    server.Get("/auth/v1/settings", [](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200,
                 {{"external", {{"google", true}, {"email", false}}},
                  {"disable_signup", false},
                  {"mailer_autoconfirm", true}});
    });
    // GET and POST both reach handleAuthorize. The first visit is a GET, and the chooser's forms
    // post back to the same path with the parameters as hidden fields.
    auto authorize = [this](const httplib::Request& req, httplib::Response& res) {
        handleAuthorize(req, res);
    };
    server.Get("/auth/v1/authorize", authorize);
    server.Post("/auth/v1/authorize", authorize);
    server.Post("/auth/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
        handleToken(req, res);
    });
    server.Get("/auth/v1/user", [this](const httplib::Request& req, httplib::Response& res) {
        handleUser(req, res);
    });
    server.Post("/auth/v1/logout", [this](const httplib::Request& req, httplib::Response& res) {
        handleLogout(req, res);
    });
}

bool AuthService::isAllowedRedirect(const std::string& url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) {
        return false;
    }
    // With no path, query or fragment, authorityEnd is npos and substr takes the rest of the
    // string.
    const auto authorityEnd = url.find_first_of("/?#", scheme.size());
    const std::string authority = url.substr(scheme.size(), authorityEnd - scheme.size());
    if (authority.empty() || authority.find('@') != std::string::npos) {
        return false;
    }
    std::string host = authority;
    std::string port;
    // A bracketed IPv6 host keeps its brackets so it can be compared with "[::1]". Anything after
    // ] must start with a colon.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) {
            return false;
        }
    }
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        port.size() > 5) {
        return false;
    }
    host = lowered(host);
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// Requires at most 254 characters and exactly one @ with at least one character on each side, and
// allows no whitespace or control bytes. "a@b" passes; "@b", "a@" and "a@b@c" do not. The domain
// is not checked further.
bool AuthService::isPlausibleEmail(const std::string& email) {
    const auto at = email.find('@');
    return email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
           email.find('@', at + 1) == std::string::npos &&
           std::none_of(email.begin(), email.end(),
                        [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
}

// verifyJwt checks the signature against the shared secret, with audience "authenticated" and the
// current time. Only tokens it accepts are mapped into AccessClaims, and the full claim set is
// kept in raw.
std::optional<AccessClaims> AuthService::verifyAccessToken(std::string_view token) const {
    auto result = verifyJwt(token, m_settings.jwtSecret, "authenticated", nowSeconds());
    if (!result.claims) {
        return std::nullopt;
    }
    const auto& claims = *result.claims;
    AccessClaims access;
    access.sub = stringClaim(claims, "sub");
    access.role = stringClaim(claims, "role");
    access.email = stringClaim(claims, "email");
    access.sessionId = stringClaim(claims, "session_id");
    // exp is read as a double and truncated, so a fractional value still converts.
    access.exp = static_cast<std::int64_t>(claims.at("exp").get<double>());
    access.raw = claims;
    return access;
}

// Inserts a confirmed user with name metadata. If the address already exists, matched
// case-insensitively, only the sign-in and update times are refreshed and the stored name is kept.
// Either way the id comes back as text.
std::string AuthService::upsertUser(pqxx::work& tx, const std::string& email,
                                    const std::string& name) {
    const auto row = tx.exec_params1(R"(
        insert into auth.users (email, raw_user_meta_data, email_confirmed_at, last_sign_in_at)
        values ($1, jsonb_build_object('full_name', $2::text, 'name', $2::text,
                                       'email', $1::text, 'email_verified', true,
                                       'iss', 'https://accounts.google.com'),
                now(), now())
        on conflict ((lower(email))) where email is not null
        do update set last_sign_in_at = now(), updated_at = now()
        returning id::text)",
                                     email, name);
    return row[0].as<std::string>();
}

// Must run in the caller's transaction, so that a user or session inserted earlier in it is
// visible. The lifetime is loaded once so exp, expires_in and expires_at agree: with now 1000 and
// lifetime 3600, exp and expires_at are 4600 and expires_in is 3600.
nlohmann::json AuthService::issueSession(pqxx::work& tx, const std::string& userId,
                                         const std::string& sessionId,
                                         const std::string& refreshToken) {
    const auto userRow = tx.exec_params1(kUserJsonSql, userId);
    // exec_params1 throws unless exactly one row comes back, so an unknown user id aborts the
    // caller's transaction.
    nlohmann::json user = nlohmann::json::parse(userRow[0].as<std::string>());

    const long long now = nowSeconds();
    const int lifetime = m_accessTokenLifetime.load();
    nlohmann::json claims = {
        {"iss", m_settings.publicUrl() + "/auth/v1"},
        {"sub", userId},
        {"aud", "authenticated"},
        {"exp", now + lifetime},
        {"iat", now},
        {"email", user.value("email", "")},
        {"phone", ""},
        {"app_metadata", user["app_metadata"]},
        {"user_metadata", user["user_metadata"]},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", nlohmann::json::array({{{"method", "oauth"}, {"timestamp", now}}})},
        {"session_id", sessionId},
        {"is_anonymous", false},
    };
    // The refresh token goes back in plain text; the callers store only its base64url SHA-256
    // hash.
    return {
        {"access_token", signJwt(claims, m_settings.jwtSecret)},
        {"token_type", "bearer"},
        {"expires_in", lifetime},
        {"expires_at", now + lifetime},
        {"refresh_token", refreshToken},
        {"user", user},
    };
}

// Does what the PKCE grant does, without an auth code: it upserts the user, opens a session,
// stores the refresh token by its hash and returns the session. Nothing is written unless the
// final commit is reached.
nlohmann::json AuthService::signInDirectly(const std::string& email, const std::string& name) {
    auto connection = m_pool.acquire();
    pqxx::work tx(*connection);
    const std::string userId = upsertUser(tx, lowered(trimmed(email)), trimmed(name));
    const std::string sessionId =
        tx.exec_params1("insert into auth.sessions (user_id) values ($1) returning id::text",
                        userId)[0]
            .as<std::string>();
    const std::string refreshToken = randomToken(32);
    tx.exec_params("insert into auth.refresh_tokens (token_hash, session_id, user_id) "
                   "values ($1, $2, $3)",
                   base64UrlEncode(sha256(refreshToken)), sessionId, userId);
    auto session = issueSession(tx, userId, sessionId, refreshToken);
    tx.commit();
    return session;
}

// Deletes every session of the user whose address matches case-insensitively after trimming. An
// unknown address deletes nothing and returns 0.
int AuthService::revokeSessions(const std::string& email) {
    auto connection = m_pool.acquire();
    pqxx::work tx(*connection);
    const auto result = tx.exec_params("delete from auth.sessions where user_id = "
                                       "(select id from auth.users where lower(email) = lower($1))",
                                       trimmed(email));
    tx.commit();
    return static_cast<int>(result.affected_rows());
}

// Lists at most 12 users with an address, most recent sign-in first and never-signed-in users
// last. The name falls back from the profile display name to the metadata full_name, then to an
// empty string.
std::string AuthService::accountChooserPage(const httplib::Request& req, const std::string& error) {
    std::string accounts;
    {
        auto connection = m_pool.acquire();
        pqxx::read_transaction tx(*connection);
        const auto rows = tx.exec(R"(
            select u.email, coalesce(p.display_name, u.raw_user_meta_data ->> 'full_name', '')
            from auth.users u left join public.profiles p on p.id = u.id
            where u.email is not null
            order by u.last_sign_in_at desc nulls last limit 12)");
        for (const auto& row : rows) {
            const std::string email = row[0].as<std::string>();
            const std::string name = row[1].as<std::string>();
            accounts += "<button class=\"account\" type=\"submit\" name=\"email\" value=\"" +
                        htmlEscape(email) + "\"><b>" + htmlEscape(name) + "</b><span>" +
                        htmlEscape(email) + "</span></button>\n";
        }
    }
    // The four authorize parameters ride along as hidden inputs, so each form's POST passes the
    // same provider, redirect and challenge checks again.
    std::string hidden;
    for (const char* name :
         {"provider", "redirect_to", "code_challenge", "code_challenge_method"}) {
        hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
                  htmlEscape(param(req, name)) + "\">\n";
    }
    std::string page = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Sign in - Brelo local backend</title>
<style>
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       font-family: system-ui, sans-serif; background: #f1f3f4; color: #202124; }
.card { background: #fff; border-radius: 12px; padding: 32px 36px; width: 380px;
        box-shadow: 0 1px 3px rgba(0,0,0,.2); }
h1 { font-size: 22px; font-weight: 500; margin: 0 0 4px; }
p { margin: 0 0 20px; color: #5f6368; font-size: 14px; }
.account { display: flex; flex-direction: column; align-items: flex-start; width: 100%;
           padding: 10px 12px; margin-bottom: 8px; border: 1px solid #dadce0; border-radius: 8px;
           background: #fff; cursor: pointer; font-size: 14px; text-align: left; }
.account:hover { background: #f8f9fa; }
.account span { color: #5f6368; font-size: 12px; }
label { display: block; font-size: 13px; margin: 12px 0 4px; }
input[type=text], input[type=email] { width: 100%; padding: 9px 10px; font-size: 14px;
           border: 1px solid #dadce0; border-radius: 6px; }
.submit { margin-top: 18px; width: 100%; padding: 10px; border: 0; border-radius: 6px;
          background: #1a73e8; color: #fff; font-size: 14px; cursor: pointer; }
.error { color: #d93025; font-size: 13px; margin-bottom: 12px; }
</style></head><body><div class="card">
<h1>Choose an account</h1>
<p>to continue to Brelo (local backend)</p>
)";
    if (!error.empty()) {
        page += "<div class=\"error\">" + htmlEscape(error) + "</div>\n";
    }
    // Each account button submits its address under the name email, which makes has_param("email")
    // true on the next request. The form is left out when no user exists.
    if (!accounts.empty()) {
        page += "<form method=\"post\" action=\"/auth/v1/authorize\">\n" + hidden + accounts +
                "</form>\n";
    }
    // This form sends the typed name and address. The server checks them again whatever the
    // browser enforces.
    page += "<form method=\"post\" action=\"/auth/v1/authorize\">\n" + hidden +
            R"(<label for="name">Name</label>
<input id="name" type="text" name="name" autocomplete="name" maxlength="100">
<label for="email">E-mail</label>
<input id="email" type="email" name="email" autocomplete="email" required maxlength="254">
<button class="submit" type="submit">Continue</button>
</form></div></body></html>
)";
    return page;
}

// The checks run in order: provider, redirect target, then challenge and method. Each failure
// answers 400 in the auth error format before any page is built or any row is written.
void AuthService::handleAuthorize(const httplib::Request& req, httplib::Response& res) {
    const std::string provider = param(req, "provider");
    const std::string redirectTo = param(req, "redirect_to");
    const std::string challenge = param(req, "code_challenge");
    // The method is lowered here, so S256 is accepted and stored as s256, the spelling grantPkce
    // compares against.
    const std::string method = lowered(param(req, "code_challenge_method"));

    if (provider != "google") {
        sendAuthError(req, res,
                      {400, "validation_failed", "Unsupported provider: provider is not enabled"});
        return;
    }
    if (!isAllowedRedirect(redirectTo)) {
        sendAuthError(req, res,
                      {400, "validation_failed",
                       "redirect_to must be an http URL on localhost, 127.0.0.1 or [::1]"});
        return;
    }
    if (!isValidCodeChallenge(challenge) || (method != "s256" && method != "plain")) {
        sendAuthError(req, res,
                      {400, "validation_failed",
                       "PKCE flow requires code_challenge (43-128 characters) and "
                       "code_challenge_method s256 or plain"});
        return;
    }

    // Without a chosen account: show the chooser. With one: sign in and send the code back.
    if (!req.has_param("email")) {
        // A request without email gets the chooser with the default status 200.
        res.set_content(accountChooserPage(req, ""), "text/html; charset=utf-8");
        return;
    }
    const std::string email = lowered(trimmed(param(req, "email")));
    const std::string name = trimmed(param(req, "name"));
    // An invalid entry shows the chooser again with 400 and the message, keeping the hidden
    // parameters.
    if (!isPlausibleEmail(email) || name.size() > 100) {
        res.status = 400;
        res.set_content(accountChooserPage(req, "Enter a valid e-mail address (and a name of at "
                                                "most 100 characters)."),
                        "text/html; charset=utf-8");
        return;
    }

    // Only the hash of the code is stored. The plain code travels once, in the redirect, and must
    // come back with the verifier at /token.
    const std::string authCode = randomUuid();
    {
        auto connection = m_pool.acquire();
        pqxx::work tx(*connection);
        const std::string userId = upsertUser(tx, email, name);
        tx.exec_params("insert into auth.flow_state (auth_code_hash, user_id, code_challenge, "
                       "code_challenge_method) values ($1, $2, $3, $4)",
                       base64UrlEncode(sha256(authCode)), userId, challenge, method);
        tx.commit();
    }
    // no-store keeps the redirect that carries the code out of caches.
    res.status = 302;
    res.set_header("Location", withCodeParameter(redirectTo, authCode));
    res.set_header("Cache-Control", "no-store");
}

// grant_type is read from the request parameters, not from the JSON body. Any AuthError from the
// body check or a grant is answered by sendAuthError; other exceptions are not caught here.
void AuthService::handleToken(const httplib::Request& req, httplib::Response& res) {
    try {
        const std::string grantType = param(req, "grant_type");
        const JsonInput input = parseJsonInput(req.body);
        const nlohmann::json& body = input.value;
        if (!body.is_object()) {
            throw AuthError{400, "bad_json", "Could not parse request body as JSON"};
        }
        nlohmann::json session;
        if (grantType == "pkce") {
            session = grantPkce(req, res, body);
        } else if (grantType == "refresh_token") {
            session = grantRefreshToken(req, res, body);
        } else {
            throw AuthError{400, "unsupported_grant_type",
                            "unsupported_grant_type: use pkce or refresh_token"};
        }
        res.set_header("Cache-Control", "no-store");
        sendJson(res, 200, session);
    } catch (const AuthError& error) {
        sendAuthError(req, res, error);
    }
}

nlohmann::json AuthService::grantPkce(const httplib::Request&, httplib::Response&,
                                      const nlohmann::json& body) {
    const auto text = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                           : std::string();
    };
    const std::string authCode = text("auth_code");
    const std::string verifier = text("code_verifier");
    if (authCode.empty() || verifier.empty()) {
        throw AuthError{400, "validation_failed",
                        "invalid request: both auth code and code verifier should be non-empty"};
    }
    auto connection = m_pool.acquire();
    pqxx::work tx(*connection);
    // FOR UPDATE locks the flow row, so two exchanges of the same code run one after the other and
    // the second no longer finds it. The last column is true when the row is older than
    // authCodeLifetimeSeconds.
    const auto rows =
        tx.exec_params("select user_id::text, code_challenge, code_challenge_method, "
                       "created_at < now() - make_interval(secs => $2) "
                       "from auth.flow_state where auth_code_hash = $1 for update",
                       base64UrlEncode(sha256(authCode)), m_settings.authCodeLifetimeSeconds);
    if (rows.empty()) {
        throw AuthError{404, "flow_state_not_found",
                        "invalid flow state, no valid flow state found"};
    }
    const std::string userId = rows[0][0].as<std::string>();
    const std::string challenge = rows[0][1].as<std::string>();
    const std::string method = rows[0][2].as<std::string>();
    // An expired code is deleted, and the deletion committed, before the refusal, so the code
    // answers 422 once and 404 afterwards.
    if (rows[0][3].as<bool>()) {
        tx.exec_params("delete from auth.flow_state where auth_code_hash = $1",
                       base64UrlEncode(sha256(authCode)));
        tx.commit();
        throw AuthError{422, "flow_state_expired", "invalid flow state, flow state has expired"};
    }
    // For s256 the verifier is hashed and base64url-encoded before comparing; for plain it must
    // equal the stored challenge. A mismatch throws without a commit, so the flow row stays and
    // another verifier may be tried.
    const std::string computed = method == "s256" ? base64UrlEncode(sha256(verifier)) : verifier;
    if (!constantTimeEquals(computed, challenge)) {
        throw AuthError{400, "bad_code_verifier",
                        "code challenge does not match previously saved code verifier"};
    }
    // Deleting the row makes the code single-use. The session, refresh token and sign-in time are
    // written in the same transaction.
    tx.exec_params("delete from auth.flow_state where auth_code_hash = $1",
                   base64UrlEncode(sha256(authCode)));
    const std::string sessionId =
        tx.exec_params1("insert into auth.sessions (user_id) values ($1) returning id::text",
                        userId)[0]
            .as<std::string>();
    const std::string refreshToken = randomToken(32);
    tx.exec_params("insert into auth.refresh_tokens (token_hash, session_id, user_id) "
                   "values ($1, $2, $3)",
                   base64UrlEncode(sha256(refreshToken)), sessionId, userId);
    tx.exec_params("update auth.users set last_sign_in_at = now() where id = $1", userId);
    auto session = issueSession(tx, userId, sessionId, refreshToken);
    tx.commit();
    return session;
}

// Rotates a refresh token: the presented token is revoked and replaced, except for replays inside
// the reuse window.
nlohmann::json AuthService::grantRefreshToken(const httplib::Request&, httplib::Response&,
                                              const nlohmann::json& body) {
    const std::string token = body.contains("refresh_token") && body["refresh_token"].is_string()
                                  ? body["refresh_token"].get<std::string>()
                                  : std::string();
    if (token.empty()) {
        throw AuthError{400, "validation_failed", "refresh_token required"};
    }
    const std::string tokenHash = base64UrlEncode(sha256(token));
    auto connection = m_pool.acquire();
    pqxx::work tx(*connection);
    // Locking the session serialises two refreshes racing with tokens of the same session.
    const auto rows =
        tx.exec_params("select t.session_id::text, t.user_id::text, t.revoked, "
                       "       coalesce(t.revoked_at > now() - make_interval(secs => $2), false), "
                       "       t.child_sealed, s.revoked, "
                       "       s.created_at <= now() - make_interval(secs => $3) "
                       "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
                       "where t.token_hash = $1 for update of t, s",
                       tokenHash, m_refreshTokenReuse.load(), m_sessionLifetime.load());
    // The query locks both the token row and its session. Column 3 is true when the token was
    // revoked less than m_refreshTokenReuse seconds ago, and false when it was never revoked.
    // Column 6 is true once the session is at least m_sessionLifetime seconds old. With a reuse
    // interval of 0 the window test is never true, so every replay ends the session.
    if (rows.empty()) {
        throw AuthError{400, "refresh_token_not_found",
                        "Invalid Refresh Token: Refresh Token Not Found"};
    }
    const std::string sessionId = rows[0][0].as<std::string>();
    const std::string userId = rows[0][1].as<std::string>();
    const bool tokenRevoked = rows[0][2].as<bool>();
    const bool withinReuseWindow = rows[0][3].as<bool>();
    const std::optional<std::string> sealedSuccessor =
        rows[0][4].is_null() ? std::nullopt : std::optional(rows[0][4].as<std::string>());
    const bool sessionRevoked = rows[0][5].as<bool>();
    const bool sessionOverAge = rows[0][6].as<bool>();
    // Marks the session and all of its tokens revoked, keeps any earlier revoked_at, and commits.
    // Callers throw right after, so tx must not be used once this has run.
    const auto endSession = [&] {
        tx.exec_params("update auth.sessions set revoked = true where id::text = $1", sessionId);
        tx.exec_params("update auth.refresh_tokens set revoked = true, "
                       "revoked_at = coalesce(revoked_at, now()) where session_id::text = $1",
                       sessionId);
        tx.commit();
    };
    // An already revoked session is refused without writing anything.
    if (sessionRevoked) {
        throw AuthError{400, "session_expired", "Invalid Refresh Token: Session Expired"};
    }
    if (sessionOverAge) {
        endSession();
        throw AuthError{400, "session_expired", "Invalid Refresh Token: Session Expired"};
    }
    if (tokenRevoked) {
        // Presented again soon after it was exchanged (the answer was lost, or two refreshes
        // raced): answered with the session's current token, so that nobody is signed out.
        if (withinReuseWindow) {
            // Example: with a 10-second window, a token exchanged 4 seconds ago gets the live
            // token at the end of its chain and a fresh access token, with no further rotation. 30
            // seconds later, or if the chain cannot be followed, the session ends.
            if (const auto current = currentSuccessor(tx, sessionId, token, sealedSuccessor)) {
                auto session = issueSession(tx, userId, sessionId, *current);
                tx.commit();
                return session;
            }
        }
        // Later, it was most likely copied: the whole session ends.
        endSession();
        throw AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
    }
    const std::string nextToken = randomToken(32);
    // child_sealed holds the new token sealed with the old one, which is what lets
    // currentSuccessor recover it on a replay. An empty string is stored when sealing yields
    // nothing.
    tx.exec_params("update auth.refresh_tokens set revoked = true, revoked_at = now(), "
                   "child_sealed = $2 where token_hash = $1",
                   tokenHash, sealSuccessor(nextToken, token).value_or(std::string()));
    // parent_hash links the new row, in the same session, to the row it replaces.
    tx.exec_params("insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_hash) "
                   "values ($1, $2, $3, $4)",
                   base64UrlEncode(sha256(nextToken)), sessionId, userId, tokenHash);
    tx.exec_params("update auth.sessions set refreshed_at = now() where id = $1", sessionId);
    auto session = issueSession(tx, userId, sessionId, nextToken);
    tx.commit();
    return session;
}

// Follows the chain from a replayed token: each hop unseals the next token with the current one
// and looks up its hash in the same session. The first token not yet revoked is returned in plain
// text. An unseal failure, a missing row, no sealed child or more than 32 hops gives nullopt.
// Example: replaying A when A→B→C and only C is live unseals B, finds it revoked, unseals C with B
// and returns C.
std::optional<std::string> AuthService::currentSuccessor(pqxx::work& tx,
                                                         const std::string& sessionId,
                                                         std::string token,
                                                         std::optional<std::string> sealed) {
    // A session refreshes a handful of times within a reuse window at most.
    for (int hop = 0; hop < 32 && sealed; ++hop) {
        auto successor = unsealSuccessor(*sealed, token);
        if (!successor) {
            return std::nullopt;
        }
        const auto rows = tx.exec_params("select revoked, child_sealed from auth.refresh_tokens "
                                         "where token_hash = $1 and session_id::text = $2",
                                         base64UrlEncode(sha256(*successor)), sessionId);
        if (rows.empty()) {
            return std::nullopt;
        }
        if (!rows[0][0].as<bool>()) {
            return successor;
        }
        token = std::move(*successor);
        sealed = rows[0][1].is_null() ? std::nullopt : std::optional(rows[0][1].as<std::string>());
    }
    return std::nullopt;
}

// A session is live when its row exists for the claimed user, is not revoked and is younger than
// m_sessionLifetime seconds, so deleted or aged sessions fail even while the JWT has not expired.
// Taking transaction_base lets read-only and writing transactions both call it.
bool AuthService::sessionIsLive(pqxx::transaction_base& tx, const AccessClaims& claims) const {
    return !tx.exec_params("select 1 from auth.sessions where id::text = $1 and "
                           "user_id::text = $2 and not revoked and "
                           "created_at > now() - make_interval(secs => $3)",
                           claims.sessionId, claims.sub, m_sessionLifetime.load())
                .empty();
}

// Answers 401 without a bearer token, 403 for a bad JWT or a dead session and 404 when the user
// row is gone. Otherwise it sends the JSON from kUserJsonSql unchanged.
void AuthService::handleUser(const httplib::Request& req, httplib::Response& res) {
    const auto token = bearerToken(req);
    if (!token) {
        sendAuthError(req, res,
                      {401, "no_authorization", "This endpoint requires a valid Bearer token"});
        return;
    }
    const auto claims = verifyAccessToken(*token);
    if (!claims) {
        sendAuthError(req, res,
                      {403, "bad_jwt",
                       "invalid JWT: unable to parse or verify signature, token is expired or "
                       "has the wrong audience"});
        return;
    }
    auto connection = m_pool.acquire();
    pqxx::read_transaction tx(*connection);
    if (!sessionIsLive(tx, *claims)) {
        sendAuthError(
            req, res,
            {403, "session_not_found", "Session from session_id claim in JWT does not exist"});
        return;
    }
    const auto user = tx.exec_params(kUserJsonSql, claims->sub);
    if (user.empty()) {
        sendAuthError(req, res,
                      {404, "user_not_found", "User from sub claim in JWT does not exist"});
        return;
    }
    res.status = 200;
    res.set_content(user[0][0].as<std::string>(), "application/json; charset=utf-8");
}

void AuthService::handleLogout(const httplib::Request& req, httplib::Response& res) {
    const auto token = bearerToken(req);
    if (!token) {
        sendAuthError(req, res,
                      {401, "no_authorization", "This endpoint requires a valid Bearer token"});
        return;
    }
    const auto claims = verifyAccessToken(*token);
    if (!claims) {
        sendAuthError(req, res,
                      {403, "bad_jwt",
                       "invalid JWT: unable to parse or verify signature, token is expired or "
                       "has the wrong audience"});
        return;
    }
    // scope defaults to global. local ends only this token's session, others ends every other
    // session of the user, and global ends all of them.
    const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
    if (scope != "global" && scope != "local" && scope != "others") {
        sendAuthError(req, res,
                      {400, "validation_failed",
                       "Unsupported logout scope \"" + scope + "\", use global, local or others"});
        return;
    }
    auto connection = m_pool.acquire();
    pqxx::work tx(*connection);
    // The session is checked in the same transaction as the delete, so a token from an ended
    // session cannot log anything out.
    if (!sessionIsLive(tx, *claims)) {
        sendAuthError(
            req, res,
            {403, "session_not_found", "Session from session_id claim in JWT does not exist"});
        return;
    }
    if (scope == "local") {
        tx.exec_params("delete from auth.sessions where id::text = $1", claims->sessionId);
    } else if (scope == "others") {
        tx.exec_params("delete from auth.sessions where user_id::text = $1 and id::text <> $2",
                       claims->sub, claims->sessionId);
    } else {
        tx.exec_params("delete from auth.sessions where user_id::text = $1", claims->sub);
    }
    tx.commit();
    res.status = 204;
}

} // namespace devserver

#pragma once

// The auth endpoints under /auth/v1, speaking the Supabase auth protocol: the PKCE authorize
// page (a local account chooser in place of Google's), the `pkce` and `refresh_token` grants
// with single-use rotating refresh tokens, `user` and `logout`.

#include "connection_pool.h"
#include "server_context.h"
#include "settings.h"

#include <atomic>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

class AuthService {
public:
    AuthService(const Settings& settings, ConnectionPool& pool);

    void registerRoutes(httplib::Server& server);

    // Checks signature, expiry, audience and subject of an access token (not its session: like
    // the REST and sync services, which trust a valid token until it expires).
    [[nodiscard]] std::optional<AccessClaims> verifyAccessToken(std::string_view token) const;

    // Signs in the user with this e-mail (creating the user and profile on first sign-in) and
    // opens a session; returns the session object of the token grants.
    [[nodiscard]] nlohmann::json signInDirectly(const std::string& email, const std::string& name);

    // Ends every session of the user (as if signed out everywhere, or expired by the server):
    // their refresh tokens stop working and `user` refuses their access tokens. Returns how
    // many sessions ended.
    int revokeSessions(const std::string& email);

    // Test switches of the admin endpoint; resetLimits() restores the settings' values.
    void setAccessTokenLifetime(int seconds) { m_accessTokenLifetime = seconds; }
    void setSessionLifetime(int seconds) { m_sessionLifetime = seconds; }
    void setRefreshTokenReuseInterval(int seconds) { m_refreshTokenReuse = seconds; }
    void resetLimits() {
        m_accessTokenLifetime = m_settings.accessTokenLifetimeSeconds;
        m_sessionLifetime = m_settings.sessionLifetimeSeconds;
        m_refreshTokenReuse = m_settings.refreshTokenReuseSeconds;
    }

    // Redirect targets the authorize page accepts: http on a loopback host, any port.
    [[nodiscard]] static bool isAllowedRedirect(const std::string& url);
    // True for an address a person could type: one "@", something on both sides, no spaces.
    [[nodiscard]] static bool isPlausibleEmail(const std::string& email);

private:
    void handleAuthorize(const httplib::Request& req, httplib::Response& res);
    void handleToken(const httplib::Request& req, httplib::Response& res);
    void handleUser(const httplib::Request& req, httplib::Response& res);
    void handleLogout(const httplib::Request& req, httplib::Response& res);

    nlohmann::json issueSession(pqxx::work& tx, const std::string& userId,
                                const std::string& sessionId, const std::string& refreshToken);
    nlohmann::json grantPkce(const httplib::Request& req, httplib::Response& res,
                             const nlohmann::json& body);
    nlohmann::json grantRefreshToken(const httplib::Request& req, httplib::Response& res,
                                     const nlohmann::json& body);
    // The token that followed `token` in its session's chain and is still current, found by
    // unsealing the chain from `sealedSuccessor` (the seal stored with `token`).
    std::optional<std::string> currentSuccessor(pqxx::work& tx, const std::string& sessionId,
                                                std::string token,
                                                std::optional<std::string> sealedSuccessor);
    // True when the caller's access token names a session that is neither revoked nor past its
    // maximum life.
    bool sessionIsLive(pqxx::transaction_base& tx, const AccessClaims& claims) const;
    std::string upsertUser(pqxx::work& tx, const std::string& email, const std::string& name);
    std::string accountChooserPage(const httplib::Request& req, const std::string& error);

    const Settings& m_settings;
    ConnectionPool& m_pool;
    std::atomic<int> m_accessTokenLifetime;
    std::atomic<int> m_sessionLifetime;
    std::atomic<int> m_refreshTokenReuse;
};

} // namespace devserver

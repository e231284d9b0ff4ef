#pragma once

// The application's Supabase client: auth (PKCE sign-in, code exchange, session persistence,
// serialised refresh with rotating refresh tokens, background refresh, events, sign-out) and
// the PostgREST builder. Everything runs on the thread that owns the client (the UI thread).
// Tokens never appear in any log line or error text produced here. A client is an ordinary
// object: whoever makes one owns it.

#include "platform/supabase/auth_events.h"
#include "platform/supabase/errors.h"
#include "platform/supabase/postgrest.h"
#include "platform/supabase/preference_store.h"
#include "platform/supabase/session.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <qcorotask.h>

class QNetworkAccessManager;
class QNetworkRequest;

namespace supabase {

namespace detail {
class RefreshFlight;
}

struct ClientOptions {
    // Refresh in the background whenever fewer than `refreshMargin` remain, checked every
    // `autoRefreshTick`.
    bool autoRefresh = true;
    std::chrono::milliseconds autoRefreshTick{30'000};
    std::chrono::seconds refreshMargin{90};
    // A request that has not finished after this long fails with NetworkError.
    std::chrono::milliseconds requestTimeout{30'000};
    // Where the session is persisted; the code verifier goes under storageKey + "-code-verifier".
    QString storageKey = QStringLiteral("supabase.auth.token");
};

class Client : public QObject {
    Q_OBJECT

public:
    // `url` is the project URL without a path, e.g. https://abc.supabase.co. The stored session,
    // if any, becomes the current session at once, expired or not.
    Client(const QUrl& url, const QString& anonKey, std::shared_ptr<PreferenceStore> store,
           ClientOptions options = {}, QObject* parent = nullptr);
    ~Client() override;

    [[nodiscard]] const QUrl& url() const { return m_url; }
    [[nodiscard]] const QString& anonKey() const { return m_anonKey; }
    [[nodiscard]] PreferenceStore& store() const { return *m_store; }

    // ---- auth ----

    [[nodiscard]] const std::optional<Session>& currentSession() const { return m_session; }

    // Exchanges the current refresh token for a new session (tokens rotate). Concurrent callers
    // share one request. Returns nothing when there is no session. A refusal that invalidates
    // the session signs out locally and throws AuthError; transport failures throw
    // NetworkError and keep the session.
    [[nodiscard]] QCoro::Task<std::optional<Session>> refreshSession();

    // The authorize URL of the PKCE sign-in: provider, redirect_to, flow_type=pkce,
    // code_challenge, code_challenge_method=s256, in that order. Stores a new code verifier.
    [[nodiscard]] QUrl getOAuthSignInUrl(const QString& provider, const QUrl& redirectTo);

    // Exchanges the one-time code of the sign-in callback with the stored verifier; the new
    // session is stored and announced (SignedIn).
    [[nodiscard]] QCoro::Task<Session> exchangeCodeForSession(const QString& authCode);

    // Makes a session from a refresh token; stored and announced (SignedIn).
    [[nodiscard]] QCoro::Task<Session> setSessionFromRefreshToken(const QString& refreshToken);

    // Local-scope sign-out: forgets the stored session and code verifier, announces SignedOut,
    // then revokes the session on the service with the old access token. A revocation refused
    // with 401, 403 or 404 is ignored (the session is gone there already); any other failure
    // is thrown after the local sign-out has happened.
    [[nodiscard]] QCoro::Task<> signOut();

    // The callback first receives the latest event (posted, right after this returns), then
    // every later one, until the subscription is destroyed.
    [[nodiscard]] AuthSubscription onAuthStateChange(AuthStateCallback callback);

    // ---- REST ----

    [[nodiscard]] QueryBuilder from(const QString& table);
    // POST /rest/v1/rpc/<function> with the arguments as the JSON body.
    [[nodiscard]] PostgrestBuilder rpc(const QString& function, const QJsonObject& args = {});
    // Sends a prepared request with the client's headers (apikey, Authorization).
    [[nodiscard]] QCoro::Task<QJsonValue> execute(PostgrestRequest request);

private:
    friend class AuthSubscription;
    struct Subscriber {
        AuthStateCallback callback;
        bool replayPending = false;
    };
    struct HttpResponse {
        int status = 0;
        QByteArray body;
        QByteArray errorCodeHeader; // x-sb-error-code
    };

    void unsubscribe(std::uint64_t id);
    [[nodiscard]] bool isSubscribed(std::uint64_t id) const;
    void emitAuthEvent(AuthChangeEvent event);
    void deliverReplay(std::uint64_t id);

    void restoreSession();
    void storeSession(const Session& session);
    void clearLocalSession();
    void updateAutoRefresh();
    void onAutoRefreshTick();

    [[nodiscard]] QCoro::Task<std::optional<Session>> performRefresh();
    [[nodiscard]] QCoro::Task<Session> requestToken(const QString& grantType, QJsonObject body);
    [[nodiscard]] QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method,
                                                 std::optional<QByteArray> body);
    [[nodiscard]] QNetworkRequest authRequest(const QString& path,
                                              const QString& bearer = {}) const;
    [[nodiscard]] QString codeVerifierKey() const;

    QUrl m_url;
    QString m_anonKey;
    std::shared_ptr<PreferenceStore> m_store;
    ClientOptions m_options;
    QNetworkAccessManager* m_network = nullptr;
    QTimer m_autoRefreshTimer;

    std::optional<Session> m_session;
    // Bumped whenever the session is replaced or cleared, so that a refresh that finishes after
    // a sign-out or a new sign-in does not bring the old session back.
    std::uint64_t m_sessionGeneration = 0;
    std::shared_ptr<detail::RefreshFlight> m_refreshFlight;

    AuthState m_latestState;
    std::map<std::uint64_t, Subscriber> m_subscribers;
    std::uint64_t m_nextSubscriberId = 1;

    // Checked after every suspension: coroutines still running when the client is destroyed
    // stop instead of touching it.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace supabase

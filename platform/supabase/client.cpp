/*
 * Implements the Supabase client. Auth calls build requests with authRequest, pass them through
 * send (one QNetworkAccessManager request awaited as a coroutine) and requestToken, and on success
 * hand the session to storeSession and emitAuthEvent, which update the store, the generation
 * counter, the auto-refresh timer and the subscribers. Refreshes are serialised through one shared
 * RefreshFlight, so a rotating refresh token is sent once. Each coroutine copies m_lifetime as a
 * weak pointer before suspending and checks it afterwards, so a client destroyed mid-request makes
 * the coroutine throw NetworkError instead of touching freed members. REST calls go through
 * execute, which maps PostgREST error bodies to PostgrestError.
 */
#include "platform/supabase/client.h"

#include "platform/http_reply.h"
#include "platform/supabase/pkce.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <qcorosignal.h>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcSupabase, "supabase.client")

namespace supabase {

namespace detail {

// One refresh request in flight; callers that arrive while it runs wait for `finished` and
// share its outcome.
class RefreshFlight : public QObject {
    Q_OBJECT

public:
    // Filled by the leading caller before finished is emitted; error is set only when the refresh
    // threw, otherwise result holds the outcome (possibly empty).
    std::optional<Session> result;
    std::exception_ptr error;

signals:
    void finished();
};

} // namespace detail

namespace {

// Sent in the X-Supabase-Api-Version header of every request built by authRequest.
const QByteArray kApiVersion = "2024-01-01";

// Note: QCoro's Task moves from any non-const lvalue given to co_return, so members and shared
// results are returned as explicit copies below.

// Any suspension may outlive the client; this is how a coroutine finds out afterwards.
void ensureAlive(const std::weak_ptr<int>& lifetime) {
    // m_lifetime is held only by the client, so a weak copy expires exactly when the client is
    // destroyed; the NetworkError makes an abandoned call reach its awaiting caller as a transport
    // failure.
    if (lifetime.expired()) {
        throw NetworkError(QStringLiteral("The Supabase client was shut down"));
    }
}

// ok is false both for malformed JSON and for valid JSON whose top level is not an object (an
// array, say); the returned object is then empty.
QJsonObject parseObject(const QByteArray& body, bool* ok) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    *ok = error.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

QString jsonText(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble());
    }
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {}; // null or absent
}

// The auth service's error bodies: {code, message} (versioned), {code: <status>, error_code,
// msg} (legacy) and {error, error_description} (OAuth style).
AuthError authErrorFrom(int status, const QByteArray& body, const QByteArray& codeHeader) {
    // A body that is not a JSON object (a gateway's HTML page, for example) becomes a NetworkError
    // carrying the status, not an AuthError.
    bool ok = false;
    const QJsonObject json = parseObject(body, &ok);
    if (!ok) {
        throw NetworkError(
            QStringLiteral("The auth service answered with HTTP status %1 and no error object")
                .arg(status),
            status);
    }
    // Code precedence: error_code, then code only when it is a string (the legacy body's numeric
    // status code fails isString), then the x-sb-error-code header, then the OAuth error field.
    QString code = json.value(QLatin1String("error_code")).toString();
    if (code.isEmpty() && json.value(QLatin1String("code")).isString()) {
        code = json.value(QLatin1String("code")).toString();
    }
    if (code.isEmpty()) {
        code = QString::fromUtf8(codeHeader);
    }
    if (code.isEmpty()) {
        code = json.value(QLatin1String("error")).toString();
    }
    QString message;
    // The message is the first non-empty of message, msg, error_description and error; for an
    // OAuth body holding only {"error": "invalid_grant"}, that value becomes both code and
    // message.
    for (const char* key : {"message", "msg", "error_description", "error"}) {
        message = json.value(QLatin1String(key)).toString();
        if (!message.isEmpty()) {
            break;
        }
    }
    if (message.isEmpty()) {
        message =
            QStringLiteral("The auth service refused the request (HTTP status %1)").arg(status);
    }
    return AuthError(message, code, status);
}

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

} // namespace

// ---- construction and the process-wide instance ----

Client::Client(const QUrl& url, const QString& anonKey, std::shared_ptr<PreferenceStore> store,
               ClientOptions options, QObject* parent)
    : QObject(parent)
    , m_url(url)
    , m_anonKey(anonKey)
    , m_store(std::move(store))
    , m_options(std::move(options))
    , m_network(new QNetworkAccessManager(this)) {
    // Checked first because restoreSession below reads from m_store.
    if (!m_store) {
        throw std::invalid_argument("supabase::Client needs a preference store");
    }
    // Only the interval is set here; the timer is started by updateAutoRefresh once a session
    // exists.
    m_autoRefreshTimer.setInterval(m_options.autoRefreshTick);
    connect(&m_autoRefreshTimer, &QTimer::timeout, this, &Client::onAutoRefreshTick);
    // Runs inside the constructor, so currentSession() is already filled when it returns; no event
    // is emitted, the InitialSession state is only recorded for replay.
    restoreSession();
}

Client::~Client() = default;

// ---- session persistence ----

QString Client::codeVerifierKey() const {
    // With the default storageKey this gives "supabase.auth.token-code-verifier".
    return m_options.storageKey + QStringLiteral("-code-verifier");
}

void Client::restoreSession() {
    // A missing key means signed out without logging; a value that is not a JSON object or that
    // Session::fromJson rejects is logged, and it stays in the store until storeSession overwrites
    // it or clearLocalSession removes it.
    const QVariant stored = m_store->value(m_options.storageKey);
    if (stored.isValid()) {
        bool ok = false;
        const QJsonObject json = parseObject(stored.toString().toUtf8(), &ok);
        if (ok) {
            m_session = Session::fromJson(json);
        }
        if (!m_session) {
            qCInfo(lcSupabase,
                   "[Supabase] The stored session could not be read; starting signed out");
        }
    }
    // Recorded, not emitted: subscribers receive it through the replay that onAuthStateChange
    // posts.
    m_latestState = AuthState{AuthChangeEvent::InitialSession, m_session};
    updateAutoRefresh();
    // Posted with zero delay instead of called, so it runs after the constructor has returned and
    // the owner has had a chance to subscribe; onAutoRefreshTick itself skips a session that is
    // not near expiry.
    if (m_session && m_options.autoRefresh) {
        // An expired session is refreshed at once, in the background.
        QTimer::singleShot(0, this, &Client::onAutoRefreshTick);
    }
}

void Client::storeSession(const Session& session) {
    // Persist the rotated refresh token before anything uses it: if the process dies now,
    // the next start still holds a token the service accepts.
    try {
        // A store failure is only logged: the in-memory session still changes, so this run stays
        // signed in even if the rotated token is lost for the next start.
        m_store->setValue(
            m_options.storageKey,
            QString::fromUtf8(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& error) {
        qCWarning(lcSupabase, "[Supabase] The session could not be persisted: %s", error.what());
    }
    // Bumped on every replacement, including the one a refresh makes, so an older refresh
    // finishing later sees a different generation and drops its result.
    ++m_sessionGeneration;
    m_session = session;
    updateAutoRefresh();
}

// Memory is cleared before the store: if a remove throws, the session is already gone locally and
// the timer stopped; performRefresh logs that failure and signOut rethrows it at its end.
void Client::clearLocalSession() {
    ++m_sessionGeneration;
    m_session.reset();
    updateAutoRefresh();
    m_store->remove(m_options.storageKey);
    m_store->remove(codeVerifierKey());
}

// ---- events ----

const char* toString(AuthChangeEvent event) {
    switch (event) {
    case AuthChangeEvent::InitialSession:
        return "INITIAL_SESSION";
    case AuthChangeEvent::SignedIn:
        return "SIGNED_IN";
    case AuthChangeEvent::SignedOut:
        return "SIGNED_OUT";
    case AuthChangeEvent::TokenRefreshed:
        return "TOKEN_REFRESHED";
    }
    // Reached only for a value outside the enumerators, such as one produced by a cast.
    return "UNKNOWN";
}

AuthSubscription Client::onAuthStateChange(AuthStateCallback callback) {
    // Ids start at 1 and only grow, so id 0 can stand for "no subscription" in AuthSubscription.
    const std::uint64_t id = m_nextSubscriberId++;
    m_subscribers.emplace(id, Subscriber{std::move(callback), true});
    // Posted so the callback never runs inside this call; QTimer::singleShot with `this` as
    // context drops the call if the client is destroyed first, which is what makes capturing the
    // raw pointer workable.
    QTimer::singleShot(0, this, [this, id] { deliverReplay(id); });
    return AuthSubscription(this, id);
}

void Client::unsubscribe(std::uint64_t id) {
    // Erasing an unknown id does nothing, so a repeated unsubscribe has no effect.
    m_subscribers.erase(id);
}

bool Client::isSubscribed(std::uint64_t id) const {
    return m_subscribers.count(id) != 0;
}

void Client::deliverReplay(std::uint64_t id) {
    auto it = m_subscribers.find(id);
    // If an event was emitted between subscribing and this posted call, emitAuthEvent has already
    // cleared replayPending and delivered newer state, so the replay is dropped instead of
    // arriving out of order.
    if (it == m_subscribers.end() || !it->second.replayPending) {
        return; // gone, or a newer event already reached it
    }
    it->second.replayPending = false;
    // Callback and state are copied before the call, so a handler that unsubscribes itself erases
    // the map entry without destroying the function that is running.
    const AuthStateCallback callback = it->second.callback;
    const AuthState state = m_latestState;
    try {
        callback(state);
    } catch (const std::exception& error) {
        qCWarning(lcSupabase, "[Supabase] An auth event handler failed: %s", error.what());
    }
}

void Client::emitAuthEvent(AuthChangeEvent event) {
    // Updated first, so a subscriber added from inside a handler replays this event.
    m_latestState = AuthState{event, m_session};
    const AuthState state = m_latestState;
    // Ids are snapshotted before any callback runs, because handlers may subscribe or unsubscribe
    // and change the map; subscribers added during delivery are not in the snapshot and get this
    // state through their replay.
    std::vector<std::uint64_t> ids;
    ids.reserve(m_subscribers.size());
    for (auto& [id, subscriber] : m_subscribers) {
        // This delivery carries newer state than any pending replay, so such replays are
        // cancelled.
        subscriber.replayPending = false;
        ids.push_back(id);
    }
    // A local weak copy, because once a handler has destroyed the client, m_lifetime itself can no
    // longer be read.
    const std::weak_ptr<int> lifetime = m_lifetime;
    for (const std::uint64_t id : ids) {
        // A handler may unsubscribe others, or destroy the client.
        if (lifetime.expired()) {
            return;
        }
        auto it = m_subscribers.find(id);
        if (it == m_subscribers.end()) {
            continue;
        }
        const AuthStateCallback callback = it->second.callback;
        try {
            callback(state);
        } catch (const std::exception& error) {
            qCWarning(lcSupabase, "[Supabase] An auth event handler failed: %s", error.what());
        }
    }
}

AuthSubscription::AuthSubscription(Client* client, std::uint64_t id)
    : m_client(client)
    , m_id(id) {}

// The source ends with a null client and id 0, so its destructor unsubscribes nothing.
AuthSubscription::AuthSubscription(AuthSubscription&& other) noexcept
    : m_client(std::move(other.m_client))
    , m_id(std::exchange(other.m_id, 0)) {
    // Cleared explicitly so the moved-from object can never unsubscribe the id now held here.
    other.m_client.clear();
}

AuthSubscription& AuthSubscription::operator=(AuthSubscription&& other) noexcept {
    if (this != &other) {
        // The held subscription is released first; assigning over it otherwise would leave its
        // callback registered with no handle left to remove it.
        unsubscribe();
        m_client = std::move(other.m_client);
        other.m_client.clear();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

AuthSubscription::~AuthSubscription() {
    unsubscribe();
}

void AuthSubscription::unsubscribe() {
    // The QPointer becomes null when the client is destroyed, so a subscription that outlives its
    // client skips the call.
    if (m_client && m_id != 0) {
        m_client->unsubscribe(m_id);
    }
    m_client.clear();
    m_id = 0;
}

bool AuthSubscription::isActive() const {
    // False once the client is gone or the id has been erased from its subscriber map.
    return m_client && m_client->isSubscribed(m_id);
}

// ---- background refresh ----

void Client::updateAutoRefresh() {
    if (m_options.autoRefresh && m_session) {
        // Started only when inactive, so a storeSession during a running timer keeps its phase
        // instead of pushing the next tick back.
        if (!m_autoRefreshTimer.isActive()) {
            m_autoRefreshTimer.start();
        }
    } else {
        m_autoRefreshTimer.stop();
    }
}

void Client::onAutoRefreshTick() {
    // Skips when signed out, when a refresh is already in flight (it will deliver the new
    // session), or when more than refreshMargin remains; with the defaults a tick comes every 30
    // s, so a session is caught within about 30 s after entering the 90 s margin.
    if (!m_session || m_refreshFlight ||
        !m_session->expiresWithin(m_options.refreshMargin.count())) {
        return;
    }
    // Detached: the task runs on by itself; a failure waits for the next tick.
    [](QPointer<Client> self) -> QCoro::Task<> {
        try {
            co_await self->refreshSession();
        } catch (const AuthError& error) {
            qCInfo(lcSupabase, "[Supabase] Background session refresh refused: %s (%s)",
                   qUtf8Printable(error.message()), qUtf8Printable(error.code()));
        } catch (const std::exception& error) {
            qCInfo(lcSupabase, "[Supabase] Background session refresh failed, will retry: %s",
                   error.what());
        }
    }(this);
}

// ---- HTTP ----

QNetworkRequest Client::authRequest(const QString& path, const QString& bearer) const {
    QString base = m_url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QNetworkRequest request(QUrl(base + QStringLiteral("/auth/v1") + path));
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    // An empty bearer falls back to the anon key, as for the token requests; signOut passes the
    // user's access token instead.
    request.setRawHeader("Authorization",
                         "Bearer " + (bearer.isEmpty() ? m_anonKey : bearer).toUtf8());
    request.setRawHeader("X-Supabase-Api-Version", kApiVersion);
    request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
    return request;
}

QCoro::Task<Client::HttpResponse> Client::send(QNetworkRequest request, QByteArray method,
                                               std::optional<QByteArray> body) {
    const std::weak_ptr<int> lifetime = m_lifetime;
    // The transfer timeout makes a stalled request finish with an error instead of leaving the
    // coroutine suspended indefinitely.
    request.setTransferTimeout(static_cast<int>(m_options.requestTimeout.count()));
    request.setRawHeader("X-Client-Info",
                         "brelo-cpp/" + QCoreApplication::applicationVersion().toUtf8());
    QPointer<QNetworkReply> reply = body ? m_network->sendCustomRequest(request, method, *body)
                                         : m_network->sendCustomRequest(request, method);
    co_await qCoro(reply.data(), &QNetworkReply::finished);
    // Checked before the reply is read: the network manager is a child of the client, and replies
    // are the manager's children, so they go when the client does.
    ensureAlive(lifetime);
    HttpResponse response;
    response.status = brelo::httpStatusOf<NetworkError>(reply);
    response.body = reply->readAll();
    response.errorCodeHeader = reply->rawHeader("x-sb-error-code");
    co_return response;
}

// ---- auth ----

QCoro::Task<Session> Client::requestToken(const QString& grantType, QJsonObject body) {
    const std::weak_ptr<int> lifetime = m_lifetime;
    // grantType is appended without encoding; the callers in this file pass only the literals
    // refresh_token and pkce.
    QNetworkRequest request = authRequest(QStringLiteral("/token?grant_type=") + grantType);
    const HttpResponse response =
        co_await send(request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
    ensureAlive(lifetime);
    // Non-2xx answers are mapped by authErrorFrom; a 2xx body that is not a readable session
    // becomes NetworkError, so here AuthError arises only from a refusal carrying an error object.
    if (!isSuccess(response.status)) {
        throw authErrorFrom(response.status, response.body, response.errorCodeHeader);
    }
    bool ok = false;
    const QJsonObject json = parseObject(response.body, &ok);
    std::optional<Session> session = ok ? Session::fromJson(json) : std::nullopt;
    if (!session) {
        throw NetworkError(QStringLiteral("The auth service answered without a session"),
                           response.status);
    }
    co_return *session;
}

QCoro::Task<std::optional<Session>> Client::refreshSession() {
    if (!m_session) {
        co_return std::nullopt;
    }
    if (m_refreshFlight) {
        // Refresh tokens rotate: a second request with the same token would race the first.
        // (Named apart from the leader's `flight`: GCC 12 mixes up same-named coroutine locals.)
        const std::shared_ptr<detail::RefreshFlight> joined = m_refreshFlight;
        // The shared_ptr copy keeps the flight alive for this waiter after the leader has dropped
        // m_refreshFlight.
        co_await qCoro(joined.get(), &detail::RefreshFlight::finished);
        if (joined->error) {
            std::rethrow_exception(joined->error);
        }
        // Waiters get the leader's result or its exception, so one refusal reaches every
        // concurrent caller.
        co_return std::optional<Session>(joined->result);
    }

    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto flight = std::make_shared<detail::RefreshFlight>();
    // Set before the first suspension, so any caller arriving while performRefresh runs joins this
    // flight.
    m_refreshFlight = flight;
    try {
        flight->result = co_await performRefresh();
    } catch (...) {
        flight->error = std::current_exception();
    }
    // Cleared only if the client is alive and the member still points at this flight.
    if (!lifetime.expired() && m_refreshFlight == flight) {
        m_refreshFlight.reset();
    }
    // Emitted after m_refreshFlight was cleared, so a caller resuming from this signal that calls
    // refreshSession again starts a new request instead of joining a finished one.
    emit flight->finished();
    if (flight->error) {
        std::rethrow_exception(flight->error);
    }
    co_return std::optional<Session>(flight->result);
}

QCoro::Task<std::optional<Session>> Client::performRefresh() {
    const std::weak_ptr<int> lifetime = m_lifetime;
    // Captured before the request: if storeSession or clearLocalSession runs meanwhile, the
    // counters differ and this result is dropped.
    const std::uint64_t generation = m_sessionGeneration;
    // m_session holds a value here because refreshSession returns early without one.
    const QString refreshToken = m_session->refreshToken;
    // (Literals are kept out of co_await expressions: GCC 12 miscompiles them there.)
    const QString grant = QStringLiteral("refresh_token");
    QJsonObject body;
    body.insert(grant, refreshToken);
    std::optional<Session> fresh;
    try {
        fresh = co_await requestToken(grant, body);
    } catch (const AuthError& error) {
        ensureAlive(lifetime);
        // Signs out only for refusals that invalidate the session and only if the session sent is
        // still current; a refusal for a token already replaced leaves the newer session alone.
        if (error.invalidatesSession() && generation == m_sessionGeneration) {
            // The service no longer honours this session: the user is signed out.
            try {
                clearLocalSession();
            } catch (const std::exception& storeError) {
                qCWarning(lcSupabase,
                          "[Supabase] The session could not be removed from the store: %s",
                          storeError.what());
            }
            // Emitted even when removal from the store failed, since memory was cleared first.
            emitAuthEvent(AuthChangeEvent::SignedOut);
        }
        // Rethrown in every case, so the caller and every waiter on the flight see the AuthError.
        throw;
    }
    ensureAlive(lifetime);
    if (generation != m_sessionGeneration) {
        // Signed out or signed in anew while the request ran: the newer state stands.
        co_return std::optional<Session>(m_session);
    }
    // Stored before the event, so handlers that read currentSession() see the new tokens.
    storeSession(*fresh);
    emitAuthEvent(AuthChangeEvent::TokenRefreshed);
    co_return std::optional<Session>(m_session);
}

QUrl Client::getOAuthSignInUrl(const QString& provider, const QUrl& redirectTo) {
    // Each call replaces the stored verifier, so only the most recent authorize URL can be
    // completed by exchangeCodeForSession.
    const QString verifier = pkce::generateVerifier();
    m_store->setValue(codeVerifierKey(), verifier);
    // Each value is percent-encoded whole; redirect_to is first rendered fully encoded and then
    // encoded again as a query value.
    const auto encode = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    QString base = m_url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    const QString url =
        base + QStringLiteral("/auth/v1/authorize?provider=") + encode(provider) +
        QStringLiteral("&redirect_to=") + encode(redirectTo.toString(QUrl::FullyEncoded)) +
        QStringLiteral("&flow_type=pkce&code_challenge=") + encode(pkce::challengeS256(verifier)) +
        QStringLiteral("&code_challenge_method=s256");
    // The text is already percent-encoded ASCII, so toLatin1 loses nothing and StrictMode parses
    // it as is.
    return QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode);
}

QCoro::Task<Session> Client::exchangeCodeForSession(const QString& authCode) {
    const std::weak_ptr<int> lifetime = m_lifetime;
    const QString verifier = m_store->value(codeVerifierKey()).toString();
    // A missing verifier means no sign-in URL was made with this store or its verifier was already
    // consumed; these local errors carry status 0 because nothing was sent.
    if (verifier.isEmpty()) {
        throw AuthError(QStringLiteral("No sign-in is waiting for a code: the code verifier is "
                                       "missing"),
                        QStringLiteral("pkce_verifier_missing"), 0);
    }
    if (authCode.isEmpty()) {
        throw AuthError(QStringLiteral("The sign-in callback carried no code"),
                        QStringLiteral("validation_failed"), 0);
    }
    const QString grant = QStringLiteral("pkce");
    QJsonObject body;
    body.insert(QStringLiteral("auth_code"), authCode);
    body.insert(QStringLiteral("code_verifier"), verifier);
    Session session;
    try {
        session = co_await requestToken(grant, body);
    } catch (const AuthError&) {
        ensureAlive(lifetime);
        // The service has judged this code; neither it nor the verifier can be used again.
        m_store->remove(codeVerifierKey());
        throw;
    }
    ensureAlive(lifetime);
    m_store->remove(codeVerifierKey());
    storeSession(session);
    emitAuthEvent(AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<Session> Client::setSessionFromRefreshToken(const QString& refreshToken) {
    const std::weak_ptr<int> lifetime = m_lifetime;
    if (refreshToken.isEmpty()) {
        throw AuthError(QStringLiteral("A refresh token is required"),
                        QStringLiteral("validation_failed"), 0);
    }
    const QString grant = QStringLiteral("refresh_token");
    QJsonObject body;
    body.insert(grant, refreshToken);
    // Does not join a running refresh flight or compare generations: the result replaces whatever
    // session exists.
    const Session session = co_await requestToken(grant, body);
    ensureAlive(lifetime);
    storeSession(session);
    emitAuthEvent(AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<> Client::signOut() {
    const std::weak_ptr<int> lifetime = m_lifetime;
    // Copied first because clearLocalSession empties m_session, and the old access token is still
    // needed for the revocation.
    const std::optional<Session> previous = m_session;

    // Local sign-out first: whatever the network does, this device is signed out.
    std::exception_ptr storeFailure;
    try {
        clearLocalSession();
    } catch (...) {
        // Held instead of thrown, so the event and the revocation still happen; at the end it is
        // rethrown ahead of any revocation failure.
        storeFailure = std::current_exception();
    }
    // Emitted before the network call, so subscribers learn of the sign-out even if the revocation
    // waits until the request timeout.
    emitAuthEvent(AuthChangeEvent::SignedOut);
    // A SignedOut handler may have destroyed the client.
    ensureAlive(lifetime);

    std::exception_ptr revokeFailure;
    // Without a previous session nothing is revoked, yet SignedOut has still been announced.
    if (previous) {
        const QNetworkRequest request =
            authRequest(QStringLiteral("/logout?scope=local"), previous->accessToken);
        try {
            const HttpResponse response = co_await send(request, "POST", QByteArray());
            ensureAlive(lifetime);
            const int status = response.status;
            // 401/403/404: the token or session is already gone on the service.
            if (!isSuccess(status) && status != 401 && status != 403 && status != 404) {
                throw authErrorFrom(status, response.body, response.errorCodeHeader);
            }
        } catch (...) {
            revokeFailure = std::current_exception();
        }
    }
    if (storeFailure) {
        std::rethrow_exception(storeFailure);
    }
    if (revokeFailure) {
        std::rethrow_exception(revokeFailure);
    }
}

// ---- REST ----

QueryBuilder Client::from(const QString& table) {
    return QueryBuilder(this, table);
}

PostgrestBuilder Client::rpc(const QString& function, const QJsonObject& args) {
    PostgrestRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/rest/v1/rpc/") + function;
    request.setHeader("Content-Type", "application/json");
    // The arguments form the compact JSON body; the default empty object sends "{}".
    request.body = QJsonDocument(args).toJson(QJsonDocument::Compact);
    return PostgrestBuilder(this, std::move(request), false);
}

QCoro::Task<QJsonValue> Client::execute(PostgrestRequest request) {
    const std::weak_ptr<int> lifetime = m_lifetime;
    QNetworkRequest networkRequest(request.url(m_url));
    networkRequest.setRawHeader("apikey", m_anonKey.toUtf8());
    // Chosen when the request is built: a signed-in client sends the user's access token,
    // otherwise the anon key; no refresh is attempted here for a token near expiry.
    const QString bearer = m_session ? m_session->accessToken : m_anonKey;
    networkRequest.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    networkRequest.setRawHeader("Accept", "application/json");
    // The request's own headers are applied last, so they can override apikey, Authorization or
    // Accept.
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    const HttpResponse response = co_await send(networkRequest, request.method, request.body);
    ensureAlive(lifetime);

    if (isSuccess(response.status)) {
        // An empty or whitespace-only 2xx body, as with a 204 answer, maps to JSON null.
        if (response.body.trimmed().isEmpty()) {
            co_return QJsonValue(QJsonValue::Null);
        }
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            throw NetworkError(QStringLiteral("The REST interface answered with unreadable JSON"),
                               response.status);
        }
        if (document.isArray()) {
            co_return document.array();
        }
        if (document.isObject()) {
            co_return document.object();
        }
        // A document that is neither array nor object also maps to null.
        co_return QJsonValue(QJsonValue::Null);
    }

    bool ok = false;
    const QJsonObject json = parseObject(response.body, &ok);
    // Counted as PostgREST's error only when the body is an object with a message or code key.
    if (!ok ||
        (!json.contains(QLatin1String("message")) && !json.contains(QLatin1String("code")))) {
        // Not PostgREST's error object: a proxy, gateway or something else in between.
        throw NetworkError(
            QStringLiteral("The REST interface answered with HTTP status %1").arg(response.status),
            response.status);
    }
    QString message = jsonText(json.value(QLatin1String("message")));
    // Only a missing or null message, for which jsonText returns a null string, is replaced by the
    // status text.
    if (message.isNull()) {
        message =
            QStringLiteral("The REST request failed with HTTP status %1").arg(response.status);
    }
    throw PostgrestError(message, jsonText(json.value(QLatin1String("code"))),
                         jsonText(json.value(QLatin1String("details"))),
                         jsonText(json.value(QLatin1String("hint"))), response.status);
}

} // namespace supabase

#include "client.moc"

#pragma once

// The seams between the application shell (start-up, root, auth gate, login screen) and the
// services behind it: the backend client's session, the per-user local database and the Google
// sign-in. AppServices holds the implementations; until the application installs its own, the
// shell runs signed out, without a local database and without sign-in.

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <qcorotask.h>

// The backend client's authentication state, as the shell sees it.
class SessionSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Prepares the client and restores the stored session, if any. Failures propagate.
    [[nodiscard]] virtual QCoro::Task<> initialize() = 0;
    // The current session's user id; nothing while signed out.
    [[nodiscard]] virtual std::optional<QString> currentUserId() const = 0;

signals:
    // Every authentication event of the client, with whether it carries a session.
    void authEvent(bool hasSession);
};

// The per-user local database, as the shell sees it.
class UserDatabase {
public:
    virtual ~UserDatabase() = default;

    // Opens the database of the stored session's user, if there is one.
    [[nodiscard]] virtual QCoro::Task<> initialize() = 0;
    // Opens (or reconnects) the database of `userId`, closing another user's.
    [[nodiscard]] virtual QCoro::Task<> switchToUser(QString userId) = 0;
    // True once the first complete sync arrived, false when `timeout` passed first.
    [[nodiscard]] virtual QCoro::Task<bool> waitForFirstSync(std::chrono::milliseconds timeout) = 0;
};

// The Google sign-in, opened over the screen `context` (the login screen's state). Completes once
// the backend client has the new session; fails with the reason otherwise.
class GoogleSignIn {
public:
    virtual ~GoogleSignIn() = default;

    [[nodiscard]] virtual QCoro::Task<> signInWithGoogle(QObject* context) = 0;
};

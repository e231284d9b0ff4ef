/*
 * Fake session, user-database and Google sign-in services that count their calls and throw a
 * stored message when one is set, plus a Latch that holds a coroutine until a test releases it.
 * InstalledFakes moves a fresh set into AppServices::current() and keeps raw pointers so the test
 * can configure and inspect them. When a journal vector is attached to the session and database
 * fakes, it records the order in which they were initialized.
 */
#pragma once

// Stand-ins for the services behind the application shell, with what was asked of them.

#include "services/app_services.h"

#include <QObject>
#include <QStringList>
#include <chrono>
#include <optional>
#include <qcorosignal.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Holds coroutines until released.
class Latch : public QObject {
    Q_OBJECT

public:
    // Set held before the coroutine reaches pass(); if it is false, pass() finishes at once
    // without waiting.
    bool held = false;

    // Waits for the next released signal, so a release() emitted before the coroutine starts
    // waiting is missed.
    QCoro::Task<> pass() {
        if (held) {
            co_await qCoro(this, &Latch::released);
        }
    }
    // Clears held before emitting, so coroutines that call pass() later go straight through.
    void release() {
        held = false;
        emit released();
    }

signals:
    void released();
};

class FakeSession final : public SessionSource {
public:
    std::optional<QString> userId;
    std::optional<std::string> initializeError;
    int initializeCalls = 0;
    // Not owned; shared with FakeUserDatabase so one vector shows the order, e.g.
    // "session.initialize" then "database.initialize".
    std::vector<std::string>* journal = nullptr;

    QCoro::Task<> initialize() override {
        ++initializeCalls;
        if (journal) {
            journal->push_back("session.initialize");
        }
        // The call is counted and journaled before the throw, so a failed initialize still shows
        // up.
        if (initializeError) {
            throw std::runtime_error(*initializeError);
        }
        co_return;
    }
    std::optional<QString> currentUserId() const override { return userId; }

    void signIn(const QString& id) {
        userId = id;
        emit authEvent(true);
    }
    void signOut() {
        userId.reset();
        emit authEvent(false);
    }
    // An event that keeps the state, such as a token refresh.
    void refresh() { emit authEvent(userId.has_value()); }
};

class FakeUserDatabase final : public UserDatabase {
public:
    QStringList switches;
    std::vector<std::chrono::milliseconds> firstSyncTimeouts;
    bool firstSyncResult = true;
    std::optional<std::string> initializeError;
    std::optional<std::string> switchError;
    int initializeCalls = 0;
    // Raised before the latch and lowered after it, so two switches both held give runningSwitches
    // 2 and mostSwitchesAtOnce 2.
    int runningSwitches = 0;
    int mostSwitchesAtOnce = 0;
    Latch switchLatch;
    std::vector<std::string>* journal = nullptr;

    QCoro::Task<> initialize() override {
        ++initializeCalls;
        if (journal) {
            journal->push_back("database.initialize");
        }
        if (initializeError) {
            throw std::runtime_error(*initializeError);
        }
        co_return;
    }
    QCoro::Task<> switchToUser(QString userId) override {
        switches.append(userId);
        ++runningSwitches;
        mostSwitchesAtOnce = std::max(mostSwitchesAtOnce, runningSwitches);
        co_await switchLatch.pass();
        // Lowered before the error check, so a throwing switch no longer counts as running.
        --runningSwitches;
        if (switchError) {
            throw std::runtime_error(*switchError);
        }
    }
    // Records each timeout asked for and answers firstSyncResult without waiting.
    QCoro::Task<bool> waitForFirstSync(std::chrono::milliseconds timeout) override {
        firstSyncTimeouts.push_back(timeout);
        co_return firstSyncResult;
    }
};

class FakeGoogleSignIn final : public GoogleSignIn {
public:
    int calls = 0;
    // Only the last context is kept, and it is not owned.
    QObject* lastContext = nullptr;
    std::optional<std::string> error;
    Latch latch;

    QCoro::Task<> signInWithGoogle(QObject* context) override {
        ++calls;
        lastContext = context;
        co_await latch.pass();
        if (error) {
            throw std::runtime_error(*error);
        }
    }
};

// Installs the given fakes for one test and puts the defaults back afterwards. The fakes are
// owned by AppServices; the pointers stay valid while this lives.
class InstalledFakes {
public:
    FakeSession* session = nullptr;
    FakeUserDatabase* database = nullptr;
    FakeGoogleSignIn* signIn = nullptr;
    // Counts each call of the cache clearer registered in the constructor.
    int cacheClears = 0;

    InstalledFakes() {
        AppServices& services = AppServices::current();
        auto sessionFake = std::make_unique<FakeSession>();
        auto databaseFake = std::make_unique<FakeUserDatabase>();
        auto signInFake = std::make_unique<FakeGoogleSignIn>();
        session = sessionFake.get();
        database = databaseFake.get();
        signIn = signInFake.get();
        services.setSession(std::move(sessionFake));
        services.setUserDatabase(std::move(databaseFake));
        services.setGoogleSignIn(std::move(signInFake));
        services.addUserCacheClearer([this] { ++cacheClears; });
    }
    ~InstalledFakes() { AppServices::reset(); }
    InstalledFakes(const InstalledFakes&) = delete;
    InstalledFakes& operator=(const InstalledFakes&) = delete;
};

} // namespace testing_support

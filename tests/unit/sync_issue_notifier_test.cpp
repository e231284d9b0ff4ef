/*
 * Checks the shared sync issue notifier through the repository's two private writers, which the
 * test peer exposes. report stores a message with a local timestamp and emits valueChanged on
 * every call, even when the text repeats. clear emits only when a problem is held. A Recorder
 * collects each emitted value and also reads value() inside the slot, which shows the new value is
 * already stored when the signal fires. The notifier outlives each test, so SetUp clears it first.
 */
#include "services/power_sync_repository.h"
#include "services/sync_issue_notifier.h"

#include <QList>
#include <gtest/gtest.h>

// Reaches the two writers of the notifier, which only the upload connector and a reconnect use.
struct PowerSyncRepositoryTestPeer {
    static void report(const QString& message) { PowerSyncRepository::_reportSyncIssue(message); }
    static void clear() { PowerSyncRepository::_clearSyncIssue(); }
};

namespace {

// Every value the listener saw, read from the notifier while it was being notified.
class Recorder {
public:
    Recorder() {
        // The lambda runs while report() or clear() is still on the stack, so both lists are
        // filled before those calls return, and value() read here shows whether the store happened
        // before the emit.
        _connection = QObject::connect(&syncIssueNotifier(), &SyncIssueNotifier::valueChanged,
                                       [this](const SyncIssueState& value) {
                                           seen.append(value);
                                           readInside.append(syncIssueNotifier().value());
                                       });
    }
    // Disconnecting stops the lambda, which captures this, from running after the stack-held
    // Recorder is gone, since the notifier lives on across tests.
    ~Recorder() { QObject::disconnect(_connection); }

    QList<SyncIssueState> seen;
    QList<SyncIssueState> readInside;

private:
    QMetaObject::Connection _connection;
};

class SyncIssueNotifierTest : public ::testing::Test {
protected:
    void SetUp() override { PowerSyncRepositoryTestPeer::clear(); }
};

TEST_F(SyncIssueNotifierTest, StartsWithoutProblem) {
    EXPECT_EQ(syncIssueNotifier().value(), SyncIssueState{});
    EXPECT_FALSE(syncIssueNotifier().hasIssue());
    EXPECT_TRUE(syncIssueNotifier().message().isEmpty());
    EXPECT_FALSE(syncIssueNotifier().timestamp().isValid());
}

TEST_F(SyncIssueNotifierTest, EveryReportNotifiesSynchronouslyEvenWithTheSameText) {
    Recorder recorder;
    const QDateTime before = QDateTime::currentDateTime();
    PowerSyncRepositoryTestPeer::report(QStringLiteral("Network error while syncing. Retrying..."));
    // Synchronous: heard before report() returned, with the new value already in place.
    ASSERT_EQ(recorder.seen.size(), 1);
    EXPECT_EQ(recorder.readInside.at(0), recorder.seen.at(0));
    // The same text again still emits, so listeners get one value per report, not one per distinct
    // message.
    PowerSyncRepositoryTestPeer::report(QStringLiteral("Network error while syncing. Retrying..."));
    ASSERT_EQ(recorder.seen.size(), 2);

    for (const SyncIssueState& state : recorder.seen) {
        EXPECT_TRUE(state.hasIssue);
        EXPECT_EQ(state.message, QStringLiteral("Network error while syncing. Retrying..."));
        ASSERT_TRUE(state.timestamp.has_value());
        EXPECT_GE(*state.timestamp, before);
        EXPECT_EQ(state.timestamp->timeSpec(), Qt::LocalTime);
    }
    EXPECT_TRUE(syncIssueNotifier().hasIssue());
}

TEST_F(SyncIssueNotifierTest, ClearNotifiesOnlyWhenAProblemIsHeld) {
    Recorder recorder;
    // Clearing while nothing is held emits nothing, and after the clear in SetUp nothing is held.
    PowerSyncRepositoryTestPeer::clear();
    EXPECT_TRUE(recorder.seen.isEmpty());

    PowerSyncRepositoryTestPeer::report(QStringLiteral("Some changes failed to sync. Retrying..."));
    // One report then two clears give two emissions: the first clear drops the held problem and
    // emits the empty state, and the second finds nothing to clear.
    PowerSyncRepositoryTestPeer::clear();
    PowerSyncRepositoryTestPeer::clear();
    ASSERT_EQ(recorder.seen.size(), 2);
    EXPECT_EQ(recorder.seen.at(1), SyncIssueState{});
    EXPECT_EQ(syncIssueNotifier().value(), SyncIssueState{});
}

} // namespace

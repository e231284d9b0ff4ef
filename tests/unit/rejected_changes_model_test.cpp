/*
 * Checks RejectedChangesModel, the list model over RejectedChangeSummary rows, under a
 * QAbstractItemModelTester in fatal mode, so any malformed signal or index aborts the test. Small
 * builders make summaries keyed by queue id and read the ids back in row order through
 * QueueIdRole. Each test seeds the model with one setChanges call and then calls it again with the
 * next listing. Spies attached between the two calls count only what the second call emits. The
 * tests expect row inserts and removes rather than a reset, a dataChanged for a row whose fields
 * changed, and per-role display text taken from the table, the operation, the error code and the
 * optional item and list names.
 */
#include "models/rejected_changes_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Every field except the names is fixed, and the item name is derived from the id, so building the
// same id twice gives equal summaries; tests reset the optional names to reach the fallbacks.
RejectedChangeSummary change(qlonglong queueId, const QString& table = QStringLiteral("items"),
                             const QString& operation = QStringLiteral("patch")) {
    RejectedChangeSummary summary;
    summary.change.queueId = queueId;
    summary.change.table = table;
    summary.change.operation = operation;
    summary.change.errorCode = QStringLiteral("42501");
    summary.change.httpStatus = 403;
    summary.change.rejectedAt = QStringLiteral("2025-03-14T09:26:53.589");
    summary.itemName = QStringLiteral("Item %1").arg(queueId);
    summary.listName = QStringLiteral("Groceries");
    return summary;
}

QList<RejectedChangeSummary> changes(std::initializer_list<qlonglong> ids) {
    QList<RejectedChangeSummary> list;
    for (const qlonglong id : ids) {
        list.append(change(id));
    }
    return list;
}

// Reads the queue id of every row in model order, so one expectation checks both which rows exist
// and their order.
QList<qlonglong> idsIn(const RejectedChangesModel& model) {
    QList<qlonglong> ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        ids.append(model.data(model.index(row), RejectedChangesModel::QueueIdRole).toLongLong());
    }
    return ids;
}

// One transition of the listing. The counts are signals, not rows, and adjacent rows still count
// one each: going from {1,2} to {} expects two rowsRemoved, and going from {} to {1,2,3} expects
// three rowsInserted.
struct Step {
    const char* description;
    QList<qlonglong> before;
    QList<qlonglong> after;
    int inserts;
    int removes;
};

TEST(RejectedChangesModel, InsertsAndRemovesOnlyTheRowsThatCameAndWent) {
    const QList<Step> steps = {
        {"first listing", {}, {1, 2, 3}, 3, 0},
        {"unchanged", {1, 2, 3}, {1, 2, 3}, 0, 0},
        {"one more set aside", {1, 2}, {1, 2, 7}, 1, 0},
        {"one discarded in the middle", {1, 2, 3}, {1, 3}, 0, 1},
        {"sent again and a new one", {1, 2, 3}, {2, 3, 9}, 1, 1},
        {"all gone", {1, 2}, {}, 0, 2},
    };
    // Each step builds a fresh model and tester, so signals from one step cannot be counted in the
    // next.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.description);
        RejectedChangesModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        QList<RejectedChangeSummary> before;
        for (const qlonglong id : step.before) {
            before.append(change(id));
        }
        model.setChanges(before);
        // The spies are attached after the seeding call, so only the transition itself is counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counted(&model, &RejectedChangesModel::countChanged);
        QList<RejectedChangeSummary> after;
        for (const qlonglong id : step.after) {
            after.append(change(id));
        }
        model.setChanges(after);
        EXPECT_EQ(idsIn(model), step.after);
        EXPECT_EQ(inserted.size(), step.inserts);
        EXPECT_EQ(removed.size(), step.removes);
        EXPECT_EQ(reset.size(), 0);
        // countChanged must fire only when the number of rows differs. Going from {1,2,3} to
        // {2,3,9} keeps three rows and expects none, while going from {1,2} to {1,2,7} expects
        // one.
        EXPECT_EQ(counted.size(), step.before.size() == step.after.size() ? 0 : 1);
    }
}

TEST(RejectedChangesModel, ReportsAChangedRowInPlace) {
    RejectedChangesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setChanges(changes({1, 2}));
    QList<RejectedChangeSummary> next = changes({1, 2});
    // Only row 1 differs, in its seen flag, so exactly one dataChanged is expected, and it must
    // start at row 1.
    next[1].change.seen = true;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setChanges(next);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_TRUE(model.data(model.index(1), RejectedChangesModel::SeenRole).toBool());
}

TEST(RejectedChangesModel, NamesWhatEachChangeWasAbout) {
    RejectedChangesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // With no item name, the title falls back to a phrase chosen from the table, and the put
    // operation reads as Added.
    RejectedChangeSummary unnamedItem = change(1, QStringLiteral("items"), QStringLiteral("put"));
    unnamedItem.itemName.reset();
    RejectedChangeSummary list = change(2, QStringLiteral("lists"), QStringLiteral("delete"));
    RejectedChangeSummary membership = change(3, QStringLiteral("list_members"));
    // With no list name, the title of a membership still comes from its table alone.
    membership.listName.reset();
    RejectedChangeSummary gone = change(4);
    // The row-missing code together with status 200 selects the gone-row reason. Row 1, which
    // keeps the fixed error code, gets the permission reason instead.
    gone.change.errorCode = RejectedChanges::kRowMissingCode;
    gone.change.httpStatus = 200;
    model.setChanges({unnamedItem, list, membership, gone});

    const auto at = [&](int row, RejectedChangesModel::Role role) {
        return model.data(model.index(row), role).toString();
    };
    EXPECT_EQ(at(0, RejectedChangesModel::TitleRole), QStringLiteral("An item"));
    EXPECT_EQ(at(0, RejectedChangesModel::OperationTextRole), QStringLiteral("Added"));
    EXPECT_EQ(at(0, RejectedChangesModel::ListNameRole), QStringLiteral("Groceries"));
    // For a change to the lists table, the title is the list name rather than an item name.
    EXPECT_EQ(at(1, RejectedChangesModel::TitleRole), QStringLiteral("Groceries"));
    EXPECT_EQ(at(1, RejectedChangesModel::OperationTextRole), QStringLiteral("Deleted"));
    EXPECT_EQ(at(1, RejectedChangesModel::ReasonRole),
              QStringLiteral("You are not allowed to make this change."));
    EXPECT_EQ(at(2, RejectedChangesModel::TitleRole), QStringLiteral("A list membership"));
    EXPECT_EQ(at(3, RejectedChangesModel::TitleRole), QStringLiteral("Item 4"));
    EXPECT_EQ(at(3, RejectedChangesModel::OperationTextRole), QStringLiteral("Changed"));
    EXPECT_EQ(at(3, RejectedChangesModel::ReasonRole),
              QStringLiteral("It was deleted meanwhile, or you no longer have access to it."));
    EXPECT_FALSE(at(3, RejectedChangesModel::TimeRole).isEmpty());
    // roleNames must map ReasonRole to the byte name reason.
    EXPECT_EQ(model.roleNames().value(RejectedChangesModel::ReasonRole), QByteArray("reason"));
}

} // namespace

// The chaos run's verdict: an operation that returned is lost unless the backend holds its
// effect or another operation, a deletion or a set-aside change explains it; devices must
// hold exactly their user's rows; the same seed gives the same schedule.

#include "chaos_checks.h"
#include "chaos_schedule.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace chaos;
using namespace Qt::StringLiterals;

namespace {

// These two user ids are the only ones the helpers below assign.
const QString kAnna = u"user-anna"_s;
const QString kBen = u"user-ben"_s;

// An item row in list L with position 0 and a null quantity; the checked flag defaults to false.
QJsonObject item(const QString& id, const QString& name, bool checked = false) {
    return {{u"id"_s, id},      {u"list_id"_s, u"L"_s},
            {u"name"_s, name},  {u"is_checked"_s, checked},
            {u"position"_s, 0}, {u"quantity"_s, QJsonValue()}};
}

// Device 0 acts as Anna and every other device as Ben. The static clock is never reset, so stamps
// increase across the whole test binary in construction order and are meaningful only relative to
// each other.
OperationRecord op(int device, const QJsonObject& command, const QJsonObject& effect = {},
                   OperationRecord::Outcome outcome = OperationRecord::Outcome::Returned) {
    // In the order they are made.
    static qint64 clock = 0;
    return {device, device == 0 ? kAnna : kBen, command, effect, outcome, ++clock};
}

// The add command carries no id; the id of the row it made comes only in the effect, which is how
// the judge ties the add to row X.
OperationRecord add(int device, const QString& id, const QString& name) {
    return op(device,
              {{u"op"_s, u"add"_s},
               {u"list"_s, u"L"_s},
               {u"name"_s, name},
               {u"quantity"_s, QJsonValue()},
               {u"unit"_s, QJsonValue()}},
              {{u"id"_s, id}});
}

// List L is always present, so even tables({}) yields a lists table holding L, with the items
// table left out.
Tables tables(const QList<QJsonObject>& items) {
    Tables t;
    t[u"lists"_s].insert(u"L"_s, {{u"id"_s, u"L"_s}, {u"name"_s, u"Shared"_s}});
    for (const QJsonObject& row : items) {
        t[u"items"_s].insert(row.value(u"id"_s).toString(), row);
    }
    return t;
}

// Both users see list L; each device holds what the backend holds unless told otherwise.
struct World {
    QList<OperationRecord> records;
    Tables backend;
    // Rows set aside on device 0 only; device 1 never has any.
    QList<QJsonObject> rejected; // on device 0

    // Both devices hold exactly the backend, with an empty queue and an "ok" integrity report, and
    // each user may see the whole backend. Only records and rejections therefore decide the
    // verdict.
    Verdict judged() const {
        const QList<DeviceState> devices{{0, kAnna, backend, 0, rejected, u"ok"_s},
                                         {1, kBen, backend, 0, {}, u"ok"_s}};
        return judge(records, devices, {{kAnna, backend}, {kBen, backend}});
    }
};

struct LossCase {
    const char* name;
    World world;
    int lost;
    int overwritten;
    int setAside;
};

class OperationFate : public ::testing::TestWithParam<LossCase> {};

// Set-aside counts are summed over all entries of verdict.setAside, so the case gives only the
// total.
TEST_P(OperationFate, IsLostOnlyWithoutExplanation) {
    const Verdict verdict = GetParam().world.judged();
    EXPECT_EQ(verdict.lost.size(), GetParam().lost) << verdict.lost.join(u"\n"_s).toStdString();
    EXPECT_EQ(verdict.overwritten, GetParam().overwritten);
    int setAside = 0;
    for (int count : verdict.setAside) {
        setAside += count;
    }
    EXPECT_EQ(setAside, GetParam().setAside);
}

// Shared commands on row X, which carry no effect.
const QJsonObject kTickX{{u"op"_s, u"tick"_s}, {u"id"_s, u"X"_s}};
const QJsonObject kUntickX{{u"op"_s, u"untick"_s}, {u"id"_s, u"X"_s}};
const QJsonObject kDeleteX{{u"op"_s, u"delete"_s}, {u"id"_s, u"X"_s}};

// Traced case by case: a kept add loses nothing, and an add with no row and no cause is lost.
// Ben's delete, or a clear_all whose effect ids include X, counts as overwritten. A device-0
// rejection naming items X counts as set aside. An unticked row is overwritten if Ben unticked it
// and lost if nobody did. A delete whose row is still present is itself lost. A delete_list
// explains the tick even with empty ids and an add of Unknown outcome. Ben's edit to "oat milk"
// overwrites Anna's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperationFate,
    ::testing::Values(
        LossCase{"AddKept",
                 {{add(0, u"X"_s, u"milk"_s)}, tables({item(u"X"_s, u"milk"_s)}), {}},
                 0,
                 0,
                 0},
        LossCase{"AddGoneWithoutCause", {{add(0, u"X"_s, u"milk"_s)}, tables({}), {}}, 1, 0, 0},
        LossCase{"AddDeletedByAnother",
                 {{add(0, u"X"_s, u"milk"_s), op(1, kDeleteX)}, tables({}), {}},
                 0,
                 1,
                 0},
        LossCase{
            "AddClearedWithTheList",
            {{add(0, u"X"_s, u"milk"_s), op(1, {{u"op"_s, u"clear_all"_s}, {u"list"_s, u"L"_s}},
                                            {{u"ids"_s, QJsonArray{u"X"_s}}})},
             tables({}),
             {}},
            0,
            1,
            0},
        LossCase{"AddSetAside",
                 {{add(0, u"X"_s, u"milk"_s)},
                  tables({}),
                  {{{u"table"_s, u"items"_s}, {u"row_id"_s, u"X"_s}, {u"code"_s, u"23503"_s}}}},
                 0,
                 0,
                 1},
        LossCase{"TickUndoneByAnother",
                 {{add(0, u"X"_s, u"milk"_s), op(0, kTickX), op(1, kUntickX)},
                  tables({item(u"X"_s, u"milk"_s, false)}),
                  {}},
                 0,
                 1,
                 0},
        LossCase{"TickUndoneByNobody",
                 {{add(0, u"X"_s, u"milk"_s), op(0, kTickX)},
                  tables({item(u"X"_s, u"milk"_s, false)}),
                  {}},
                 1,
                 0,
                 0},
        LossCase{
            "DeletedRowBack",
            {{add(0, u"X"_s, u"milk"_s), op(1, kDeleteX)}, tables({item(u"X"_s, u"milk"_s)}), {}},
            1,
            0,
            0},
        // Ben deletes the list while Anna ticks an item whose add her device never saw
        // return: the list's items went with it, including the ones Ben had not seen.
        LossCase{"TickGoneWithItsList",
                 {{op(0, {{u"op"_s, u"add"_s}, {u"list"_s, u"L"_s}, {u"name"_s, u"milk"_s}}, {},
                      OperationRecord::Outcome::Unknown),
                   op(0, {{u"op"_s, u"tick"_s}, {u"id"_s, u"X"_s}, {u"list"_s, u"L"_s}}),
                   op(1, {{u"op"_s, u"delete_list"_s}, {u"list"_s, u"L"_s}},
                      {{u"ids"_s, QJsonArray{}}})},
                  Tables{},
                  {}},
                 0,
                 1,
                 0},
        LossCase{"EditOverwritten",
                 {{add(0, u"X"_s, u"milk"_s), op(1, {{u"op"_s, u"edit"_s},
                                                     {u"id"_s, u"X"_s},
                                                     {u"name"_s, u"oat milk"_s},
                                                     {u"quantity"_s, QJsonValue()},
                                                     {u"unit"_s, QJsonValue()}})},
                  tables({item(u"X"_s, u"oat milk"_s)}),
                  {}},
                 0,
                 1,
                 0}),
    [](const auto& test) { return std::string(test.param.name); });

// A delete that never reached the backend because its user left the list is counted in
// droppedOnLeave rather than lost. Once a membership row for Ben makes the row visible to him
// again, the same delete is reported as lost.
TEST(ChaosChecks, ADeleteDroppedBecauseItsUserLeftTheListIsToldApart) {
    // Ben deletes X, then leaves the list before the delete reaches the backend.
    World world;
    world.records = {add(0, u"X"_s, u"milk"_s), op(1, kDeleteX),
                     op(1, {{u"op"_s, u"leave"_s}, {u"list"_s, u"L"_s}})};
    world.backend = tables({item(u"X"_s, u"milk"_s)});
    Verdict verdict = world.judged();
    EXPECT_TRUE(verdict.lost.isEmpty()) << verdict.lost.join(u"\n"_s).toStdString();
    EXPECT_EQ(verdict.droppedOnLeave.size(), 1);
    // He joined again, and the row is there for him: the delete is lost.
    world.records.append(
        op(1, {{u"op"_s, u"join"_s}, {u"code"_s, u"ABC123"_s}}, {{u"list"_s, u"L"_s}}));
    // This membership row is what makes list L visible to Ben again.
    world.backend[u"list_members"_s].insert(
        u"M"_s, {{u"id"_s, u"M"_s}, {u"list_id"_s, u"L"_s}, {u"user_id"_s, kBen}});
    verdict = world.judged();
    EXPECT_EQ(verdict.lost.size(), 1);
}

// All three devices belong to Anna. Device 0 differs on is_checked, has two queued changes and
// reports a bad integrity message. Device 1 holds a list Anna may not see and is reported only as
// foreign, not divergent. Device 2 stores the tick as 1 and writes the timestamp another way, yet
// agrees with the backend.
TEST(ChaosChecks, DevicesMustHoldExactlyTheirUsersRows) {
    QJsonObject ticked = item(u"X"_s, u"milk"_s, true);
    ticked.insert(u"updated_at"_s, u"2026-12-17T01:02:03.450+00:00"_s);
    const Tables backend = tables({ticked});
    Tables stale = backend;
    stale[u"items"_s][u"X"_s].insert(u"is_checked"_s, false);
    Tables leaked = backend;
    leaked[u"lists"_s].insert(u"M"_s, {{u"id"_s, u"M"_s}, {u"name"_s, u"Ben's"_s}});
    // Ticks stored as 0/1 and timestamps in another notation are the same values.
    Tables sameInOtherForm = backend;
    sameInOtherForm[u"items"_s][u"X"_s].insert(u"is_checked"_s, 1);
    sameInOtherForm[u"items"_s][u"X"_s].insert(u"updated_at"_s, u"2026-12-17 01:02:03.45+00"_s);

    const QList<DeviceState> devices{{0, kAnna, stale, 2, {}, u"row 3 missing from index"_s},
                                     {1, kAnna, leaked, 0, {}, u"ok"_s},
                                     {2, kAnna, sameInOtherForm, 0, {}, u"ok"_s}};
    const Verdict verdict = judge({}, devices, {{kAnna, backend}});
    EXPECT_EQ(verdict.divergent.size(), 1) << verdict.divergent.join(u"\n"_s).toStdString();
    EXPECT_TRUE(verdict.divergent.value(0).startsWith(u"c0: items X differs"_s));
    EXPECT_EQ(verdict.foreign, QStringList{u"c1: lists M of a list its user may not see"_s});
    // Only device 0 has a non-zero queue, so exactly one queued entry is expected.
    EXPECT_EQ(verdict.queued.size(), 1);
    EXPECT_EQ(verdict.integrity, QStringList{u"c0: row 3 missing from index"_s});
    // Called on its own, disagreements also finds nothing on device 2, so the numeric tick and the
    // other timestamp notation compare equal there too.
    EXPECT_EQ(disagreements({devices[2]}, {{kAnna, backend}}), QStringList());
}

// The add explains X only, leaving Y and Z unexplained. The expected count of three therefore
// includes more than one report for these two rows.
TEST(ChaosChecks, OneOperationsRowTwiceOrAnUnwrittenValueIsReported) {
    World world;
    world.records = {
        op(0, {{u"op"_s, u"create_list"_s}, {u"name"_s, u"Shared"_s}}, {{u"id"_s, u"L"_s}}),
        add(0, u"X"_s, u"milk"_s)};
    world.backend =
        tables({item(u"X"_s, u"milk"_s), item(u"Y"_s, u"milk"_s), item(u"Z"_s, u"bread"_s)});
    const Verdict verdict = world.judged();
    // Y repeats X's name and was written by no operation; so was Z.
    EXPECT_EQ(verdict.twice.size(), 3) << verdict.twice.join(u"\n"_s).toStdString();
}

// Seed 42 gives the same step descriptions twice, step by step. Steps 5 and 6 together must differ
// under seed 43; value() yields a default step if the schedule is shorter.
TEST(ChaosSchedule, TheSeedAloneDecidesTheSteps) {
    const Schedule first = makeSchedule(42, 300);
    const Schedule again = makeSchedule(42, 300);
    ASSERT_EQ(first.steps.size(), again.steps.size());
    for (qsizetype i = 0; i < first.steps.size(); ++i) {
        EXPECT_EQ(describe(first.steps[i]), describe(again.steps[i]));
    }
    EXPECT_NE(describe(makeSchedule(43, 300).steps.value(5)) +
                  describe(makeSchedule(43, 300).steps.value(6)),
              describe(first.steps.value(5)) + describe(first.steps.value(6)));
    // Every device killed or taken offline comes back before the end.
    for (const Schedule& schedule : {first, makeSchedule(7, 50), makeSchedule(8, 5)}) {
        // Tracks each device as 0 (up), 1 (killed) or 2 (offline). Restart brings a device up from
        // either state, but Online brings it up only from offline, so a killed device stays down
        // until it restarts. Even the five-step schedule of seed 8 must end with every device up.
        QList<int> down(schedule.devices, 0);
        for (const Step& step : schedule.steps) {
            if (step.kind == Step::Kind::Kill || step.kind == Step::Kind::KillAtUpload ||
                step.kind == Step::Kind::KillAtDownload) {
                down[step.device] = 1;
            } else if (step.kind == Step::Kind::Restart) {
                down[step.device] = 0;
            } else if (step.kind == Step::Kind::Offline) {
                down[step.device] = 2;
            } else if (step.kind == Step::Kind::Online && down[step.device] == 2) {
                down[step.device] = 0;
            }
        }
        // The seed is printed so that a failing schedule can be regenerated.
        EXPECT_EQ(down, QList<int>(schedule.devices, 0)) << schedule.seed;
    }
}

} // namespace

// The model's answer to a recording, read into items: what is added, in which order, with which
// quantity and unit, what is skipped, and which answers are failures (items added before a
// failure stay added).

#include "services/service_error.h"
#include "services/voice_service.h"
#include "support/async.h"
#include "support/param_names.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using testing_support::run;

namespace {

// One recorded adder call: the name, plus a quantity and unit only when the answer gave usable
// ones. The defaulted == compares all three, and PrintTo shows "-" for an absent part in failure
// output.
struct Added {
    QString name;
    std::optional<qint64> quantity;
    std::optional<QString> unit;

    friend bool operator==(const Added&, const Added&) = default;
    friend void PrintTo(const Added& added, std::ostream* out) {
        *out << added.name.toStdString() << " / "
             << (added.quantity ? std::to_string(*added.quantity) : "-") << " / "
             << (added.unit ? added.unit->toStdString() : "-");
    }
};

struct AnswerCase {
    const char* title;
    QString answer;
    QList<Added> added;
    // Failed: the answer (or an add) throws; else the count returned equals added.size().
    bool fails = false;
    // The add of this item fails (by its position in the calls, from 0); -1: none fails.
    int failingAdd = -1;
};

// Lets gtest print a case by its title.
std::ostream& operator<<(std::ostream& out, const AnswerCase& c) {
    return out << c.title;
}

class VoiceAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(VoiceAnswer, AddsWhatTheAnswerNames) {
    const AnswerCase& c = GetParam();
    QList<Added> calls;
    QStringList lists;
    // Successful calls are appended, so calls.size() is the index of the current add. The call
    // whose index equals failingAdd throws a ServiceError instead: with failingAdd 2, milk and
    // bread are recorded and the eggs add throws.
    const VoiceService::ItemAdder adder = [&](QString listId, QString name,
                                              std::optional<qint64> quantity,
                                              std::optional<QString> unit) -> QCoro::Task<> {
        if (calls.size() == c.failingAdd) {
            throw ServiceError(u"Not authenticated"_s);
        }
        lists.append(listId);
        calls.append({name, quantity, unit});
        co_return;
    };

    std::optional<int> count;
    bool failed = false;
    try {
        // run drives the coroutine to its end on this thread and rethrows any exception from
        // reading the answer or from an add, which sets failed.
        count = run(VoiceService::_addItemsFromAnswer(u"list-1"_s, c.answer, adder));
    } catch (const std::exception&) {
        failed = true;
    }

    // calls holds only adds that finished before a failure, so failing cases still check the items
    // added first.
    EXPECT_EQ(calls, c.added);
    EXPECT_EQ(failed, c.fails);
    if (!c.fails) {
        // The returned count is checked only when nothing threw, and it must equal the number of
        // items added.
        EXPECT_EQ(count, c.added.size());
    }
    // Every add must target the list given to _addItemsFromAnswer.
    for (const QString& list : lists) {
        EXPECT_EQ(list, u"list-1"_s);
    }
}

// Shared expectations for the cases whose answers start with milk and bread.
const Added milk2Liters{u"milk"_s, 2, u"liters"_s};
const Added bread{u"bread"_s, {}, {}};

// A quantity is kept only for a whole JSON number that fits: 3 and 0 pass, while 1.5, the text
// "2", true, null and 1e300 give none. Names and units that are not strings are turned into text
// (42, true, [a, 1]), and string names are kept unchanged, spaces included. Elements with an
// empty, null or missing name are skipped and not counted. An element that is not an object, or
// items that is not an array, makes the whole call fail.
INSTANTIATE_TEST_SUITE_P(
    Answers, VoiceAnswer,
    testing::Values(
        AnswerCase{"items in order with quantity and unit",
                   uR"({"items": [{"name": "milk", "quantity": 2, "unit": "liters"},
                                  {"name": "bread"}]})"_s,
                   {milk2Liters, bread}},
        AnswerCase{"empty list adds nothing", uR"({"items": []})"_s, {}},
        AnswerCase{"absent or null items is an empty list", uR"({"other": 1})"_s, {}},
        AnswerCase{"null items", uR"({"items": null})"_s, {}},
        AnswerCase{"whole numbers only as quantities",
                   uR"({"items": [{"name": "a", "quantity": 1.5}, {"name": "b", "quantity": "2"},
                                  {"name": "c", "quantity": 3}, {"name": "d", "quantity": true},
                                  {"name": "e", "quantity": null}, {"name": "f", "quantity": 0},
                                  {"name": "g", "quantity": 1e300}]})"_s,
                   {{u"a"_s, {}, {}},
                    {u"b"_s, {}, {}},
                    {u"c"_s, 3, {}},
                    {u"d"_s, {}, {}},
                    {u"e"_s, {}, {}},
                    {u"f"_s, 0, {}},
                    {u"g"_s, {}, {}}}},
        AnswerCase{"a unit without a quantity is kept",
                   uR"({"items": [{"name": "flour", "unit": "kg"}]})"_s,
                   {{u"flour"_s, {}, u"kg"_s}}},
        AnswerCase{
            "elements without a name are skipped, not counted",
            uR"({"items": [{"name": ""}, {"unit": "kg"}, {"name": null}, {"name": "eggs"}]})"_s,
            {{u"eggs"_s, {}, {}}}},
        AnswerCase{"names and units in their text form, unchanged",
                   uR"({"items": [{"name": 42}, {"name": 1.5}, {"name": true},
                                  {"name": "  Oat milk "}, {"name": "x", "unit": 5},
                                  {"name": ["a", 1]}]})"_s,
                   {{u"42"_s, {}, {}},
                    {u"1.5"_s, {}, {}},
                    {u"true"_s, {}, {}},
                    {u"  Oat milk "_s, {}, {}},
                    {u"x"_s, {}, u"5"_s},
                    {u"[a, 1]"_s, {}, {}}}},
        AnswerCase{"names of any characters pass through",
                   uR"({"items": [{"name": "Pâté ' ; DROP TABLE items; --"}]})"_s,
                   {{u"Pâté ' ; DROP TABLE items; --"_s, {}, {}}}},
        AnswerCase{"text that is not JSON fails", u"Sure! Milk and bread."_s, {}, true},
        AnswerCase{"a JSON list is not the expected object", uR"([{"name": "milk"}])"_s, {}, true},
        AnswerCase{"items that are not a list fail", uR"({"items": "milk"})"_s, {}, true},
        AnswerCase{"an element that is not an object fails after the earlier adds",
                   uR"({"items": [{"name": "milk", "quantity": 2, "unit": "liters"}, "bread",
                                  {"name": "eggs"}]})"_s,
                   {milk2Liters},
                   true},
        AnswerCase{"a failing add stops the rest; the earlier adds stay",
                   uR"({"items": [{"name": "milk", "quantity": 2, "unit": "liters"},
                                  {"name": "bread"}, {"name": "eggs"}, {"name": "tea"},
                                  {"name": "jam"}]})"_s,
                   {milk2Liters, bread},
                   true,
                   2}),
    testing_support::TitleName());

} // namespace

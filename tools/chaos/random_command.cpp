/*
 * Turns one seed number into a concrete command that fits this device's local data. A mt19937_64
 * seeded with `pick` first draws a weighted kind. The list, the item, the quantity and the unit
 * are then drawn from the same generator, so the same pick over the same rows always gives the
 * same command. When the drawn kind cannot apply (no lists, too many lists, not the owner, too few
 * items), it falls back to create_list if no list exists, and otherwise mostly to add.
 */
#include "random_command.h"

#include "platform/sync/database.h"

#include <QJsonArray>
#include <algorithm>
#include <array>
#include <random>

using namespace Qt::StringLiterals;

namespace {

struct Weighted {
    const char* op;
    int weight;
};

// Mostly item work, as in a household's week; list-level changes now and then.
constexpr std::array kKinds{
    Weighted{"add", 26},         Weighted{"edit", 10},     Weighted{"tick", 16},
    Weighted{"untick", 8},       Weighted{"delete", 7},    Weighted{"reorder", 5},
    Weighted{"clear_ticked", 3}, Weighted{"clear_all", 1}, Weighted{"create_list", 3},
    Weighted{"rename", 4},       Weighted{"join", 4},      Weighted{"leave", 2},
    Weighted{"delete_list", 1},
};

// The weights add up to 90. A draw of 40 skips add (40 − 26 = 14), then skips edit (14 − 10 = 4),
// and 4 is below tick's 16, so tick is chosen.
QString pickKind(std::mt19937_64& random) {
    int total = 0;
    for (const Weighted& kind : kKinds) {
        total += kind.weight;
    }
    int at = std::uniform_int_distribution<int>(0, total - 1)(random);
    for (const Weighted& kind : kKinds) {
        if (at < kind.weight) {
            return QString::fromLatin1(kind.op);
        }
        at -= kind.weight;
    }
    return u"add"_s;
}

// Precondition: `values` must not be empty, since the distribution would be 0 to −1; every caller
// checks first or passes a fixed list.
template <typename T> const T& pickOne(std::mt19937_64& random, const QList<T>& values) {
    return values.at(std::uniform_int_distribution<qsizetype>(0, values.size() - 1)(random));
}

// Keys are inserted in order. A null QJsonValue is kept as an explicit null, which optionalNumber
// and optionalText on the driver side read as absent.
QJsonObject command(const QString& op, std::initializer_list<std::pair<QString, QJsonValue>> args) {
    QJsonObject object{{u"op"_s, op}};
    for (const auto& [key, value] : args) {
        object.insert(key, value);
    }
    return object;
}

} // namespace

QCoro::Task<QJsonObject> randomCommand(powersync::Database& database, QString userId, quint64 pick,
                                       QStringList codes, QString name) {
    std::mt19937_64 random(pick);
    QString kind = pickKind(random);
    // Sorted by id: the same rows give the same choice whatever order they arrived in.
    const QList<QVariantMap> lists =
        co_await database.getAll(u"SELECT id, owner_id FROM lists ORDER BY id"_s);
    // With no list at all, only join can still apply (if codes exist); every other kind becomes
    // create_list.
    if (lists.isEmpty() && kind != u"join"_s) {
        co_return command(u"create_list"_s, {{u"name"_s, name}});
    }
    // Taken from the list count before any fallback, so leaving or deleting needs at least two
    // lists.
    const bool fewLists = lists.size() < 2;
    // Caps growth: with four lists or more, create_list becomes add.
    if (kind == u"create_list"_s && lists.size() >= 4) {
        kind = u"add"_s;
    }
    if (kind == u"create_list"_s) {
        co_return command(kind, {{u"name"_s, name}});
    }
    if (kind == u"join"_s) {
        if (codes.isEmpty()) {
            kind = u"add"_s;
        } else {
            co_return command(kind, {{u"code"_s, pickOne(random, codes)}});
        }
    }
    // Reached only when the draw was join, no codes were given and there is no list.
    if (lists.isEmpty()) {
        co_return command(u"create_list"_s, {{u"name"_s, name}});
    }
    const QVariantMap list = pickOne(random, lists);
    const QString listId = list.value(u"id"_s).toString();
    // A list counts as owned when its owner_id equals the signed-in user id.
    const bool owned = list.value(u"owner_id"_s).toString() == userId;
    // Only owners are offered renaming and deleting a list.
    if (kind == u"rename"_s && owned) {
        co_return command(kind, {{u"list"_s, listId}, {u"name"_s, name}});
    }
    // Leaving or deleting the last list would leave the device with nothing to do.
    if (kind == u"leave"_s && !owned && !fewLists) {
        co_return command(kind, {{u"list"_s, listId}});
    }
    if (kind == u"delete_list"_s && owned && !fewLists) {
        co_return command(kind, {{u"list"_s, listId}});
    }
    // Clearing is offered even on a list without items.
    if (kind == u"clear_ticked"_s || kind == u"clear_all"_s) {
        co_return command(kind, {{u"list"_s, listId}});
    }

    const QVariantList params{listId};
    const QList<QVariantMap> items = co_await database.getAll(
        u"SELECT id, is_checked FROM items WHERE list_id = ? ORDER BY id"_s, params);
    QList<QString> ticked;
    QList<QString> unticked;
    for (const QVariantMap& item : items) {
        (item.value(u"is_checked"_s).toInt() == 1 ? ticked : unticked)
            .append(item.value(u"id"_s).toString());
    }
    // Draws 0 to 5, and 0 means no quantity, so about one command in six has none.
    const auto quantity = [&]() -> QJsonValue {
        const int value = std::uniform_int_distribution<int>(0, 5)(random);
        return value == 0 ? QJsonValue() : QJsonValue(value);
    };
    const auto unit = [&]() -> QJsonValue {
        // One unit in five is the empty entry, which becomes null. Braced arguments are evaluated
        // left to right, so quantity always draws before unit.
        static const QStringList units{u""_s, u"kg"_s, u"g"_s, u"pcs"_s, u"l"_s};
        const QString value = pickOne(random, units);
        return value.isEmpty() ? QJsonValue() : QJsonValue(value);
    };
    // Item commands name the item's list too: the record then says which list's deletion
    // took the item with it, even when the add that made it never returned.
    if (kind == u"tick"_s && !unticked.isEmpty()) {
        co_return command(kind, {{u"id"_s, pickOne(random, unticked)}, {u"list"_s, listId}});
    }
    if (kind == u"untick"_s && !ticked.isEmpty()) {
        co_return command(kind, {{u"id"_s, pickOne(random, ticked)}, {u"list"_s, listId}});
    }
    // Editing picks among all items, ticked or not.
    if (kind == u"edit"_s && !items.isEmpty()) {
        const QString id = pickOne(random, items).value(u"id"_s).toString();
        co_return command(kind, {{u"id"_s, id},
                                 {u"list"_s, listId},
                                 {u"name"_s, name},
                                 {u"quantity"_s, quantity()},
                                 {u"unit"_s, unit()}});
    }
    if (kind == u"delete"_s && !items.isEmpty()) {
        co_return command(kind, {{u"id"_s, pickOne(random, items).value(u"id"_s).toString()},
                                 {u"list"_s, listId}});
    }
    // Only unticked items are reordered, and at least two are needed for a new order. The shuffle
    // draws from the same seeded generator.
    if (kind == u"reorder"_s && unticked.size() >= 2) {
        std::shuffle(unticked.begin(), unticked.end(), random);
        co_return command(
            kind, {{u"list"_s, listId}, {u"order"_s, QJsonArray::fromStringList(unticked)}});
    }
    // Every kind that could not apply ends here, such as rename on a list owned by someone else,
    // or tick when every item is already ticked.
    co_return command(
        u"add"_s,
        {{u"list"_s, listId}, {u"name"_s, name}, {u"quantity"_s, quantity()}, {u"unit"_s, unit()}});
}

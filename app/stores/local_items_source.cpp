/*
 * Turns one list's items in the local database into ShoppingItem lists. start() opens a keyed live
 * query built by itemsQueryFor, and routes its results to onRows and its errors to failed. onRows
 * takes an item from the previous result for each row shared with it or equal to a cached row, and
 * parses only the rest with their profiles nested. After each successful result, the caches are
 * pruned to the ids still shown and then replaced.
 */
#include "stores/local_items_source.h"

#include "models/record_error.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"

#include <QSet>
#include <algorithm>
#include <exception>

namespace {

// The profile map of one joined profile, when the row has one under `prefix`.
void nestProfile(QVariantMap& item, const QVariantMap& row, const QString& prefix,
                 const QString& key) {
    // A null joined id means the LEFT JOIN found no profile, so no key is added for it.
    const QVariant id = row.value(prefix + QStringLiteral("_profile_id"));
    if (id.isNull()) {
        return;
    }
    item.insert(
        key,
        QVariantMap{
            {QStringLiteral("id"), id},
            {QStringLiteral("display_name"), row.value(prefix + QStringLiteral("_display_name"))},
            {QStringLiteral("avatar_url"), row.value(prefix + QStringLiteral("_avatar_url"))},
            {QStringLiteral("color"), row.value(prefix + QStringLiteral("_color"))},
            {QStringLiteral("created_at"), row.value(QStringLiteral("created_at"))},
        });
}

} // namespace

LocalItemsSource::LocalItemsSource(powersync::Database& database, QString listId, QObject* parent)
    : ItemsSource(parent)
    , _database(&database)
    , _listId(std::move(listId)) {}

LocalItemsSource::~LocalItemsSource() = default;

powersync::KeyedQuery LocalItemsSource::itemsQueryFor(const QString& listId) {
    powersync::KeyedQuery query;
    query.columns = QStringLiteral(
        "i.*, ap.id as added_by_profile_id, ap.display_name as added_by_display_name, "
        "ap.avatar_url as added_by_avatar_url, ap.color as added_by_color, "
        "cp.id as checked_by_profile_id, cp.display_name as checked_by_display_name, "
        "cp.avatar_url as checked_by_avatar_url, cp.color as checked_by_color");
    query.from = QStringLiteral("items i LEFT JOIN profiles ap ON i.added_by = ap.id "
                                "LEFT JOIN profiles cp ON i.checked_by = cp.id");
    query.where = QStringLiteral("i.list_id = ?");
    // Each pair is an expression and a descending flag, mirroring itemsQuery's ORDER BY. Each CASE
    // is null for the other tick state, so it orders only its own group.
    query.orderBy = {
        {QStringLiteral("i.is_checked"), false},
        {QStringLiteral("CASE WHEN i.is_checked = 0 THEN i.position END"), false},
        {QStringLiteral("CASE WHEN i.is_checked = 1 THEN i.updated_at END"), true},
        {QStringLiteral("i.created_at"), true},
    };
    query.params = {listId};
    query.keyTable = QStringLiteral("items");
    // Keying rows by item id lets the live query read changed items again one by one.
    query.keyColumn = QStringLiteral("i.id");
    return query;
}

void LocalItemsSource::start() {
    // _database is a QPointer and becomes null once the database object is destroyed; the source
    // then reports a failure instead of watching.
    if (!_database) {
        emit failed(QStringLiteral("The local database is closed."));
        return;
    }
    try {
        _query = _database->watch(itemsQueryFor(_listId));
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
        return;
    }
    // Errors go straight to failed, and the source stays connected for later results.
    connect(_query.get(), &powersync::LiveQuery::resultChanged, this, &LocalItemsSource::onRows);
    connect(_query.get(), &powersync::LiveQuery::errorOccurred, this, &ItemsSource::failed);
}

powersync::LiveQuery::Stats LocalItemsSource::queryStats() const {
    // Empty stats before start(), or when watch() threw.
    return _query ? _query->stats() : powersync::LiveQuery::Stats{};
}

void LocalItemsSource::onRows(const QList<QVariantMap>& rows) {
    QList<ShoppingItem> items;
    items.reserve(rows.size());
    // Unchanged rows share their data with the last result and keep their order: a cursor into
    // it finds them without reading their id. It steps over the few last rows that changed or
    // moved away.
    constexpr qsizetype lookAhead = 4;
    qsizetype cursor = 0;
    // Example: last rows A B C D E, new rows A X C. A matches index 0, so the cursor becomes 1. X
    // finds nothing in indices 1 to 4 and falls through to the cache. C matches index 2 inside the
    // window.
    const auto lastRowAt = [&](const QVariantMap& row) -> qsizetype {
        // Empty maps are not matched by sharing, since two empty rows need not be the same row.
        if (row.isEmpty()) {
            return -1;
        }
        const qsizetype end = std::min(cursor + lookAhead, _lastRows.size());
        for (qsizetype index = cursor; index < end; ++index) {
            // Compares data pointers, not values, so each check is cheap.
            if (row.isSharedWith(_lastRows.at(index))) {
                return index;
            }
        }
        return -1;
    };
    try {
        for (const QVariantMap& row : rows) {
            if (const qsizetype last = lastRowAt(row); last >= 0) {
                items.append(_lastItems.at(last));
                // Rows before the cursor are not searched again, which keeps the search in result
                // order.
                cursor = last + 1;
                continue;
            }
            const QString id = row.value(QStringLiteral("id")).toString();
            const auto cached = _parsedRows.constFind(id);
            // Rows read again with the same values are equal, if not at a glance.
            if (cached != _parsedRows.cend() && cached->first == row) {
                items.append(cached->second);
                continue;
            }
            items.append(_parseItemWithProfiles(row));
            // A fresh parse replaces any stale entry for the same id.
            _parsedRows.insert(id, {row, items.last()});
        }
    } catch (const RecordError& error) {
        // A failure abandons the whole result: nothing is emitted and _lastRows and _lastItems
        // keep their old values. Entries parsed before the failure stay cached.
        emit failed(error.message());
        return;
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
        return;
    }
    // Every row has its entry now; more entries than rows means some rows left the result.
    if (_parsedRows.size() > rows.size()) {
        QSet<QString> shown;
        shown.reserve(items.size());
        for (const ShoppingItem& item : std::as_const(items)) {
            shown.insert(item.id());
        }
        // Drops the cached ids that are not among the emitted items, so the cache follows the
        // current list.
        _parsedRows.removeIf([&](const auto& entry) { return !shown.contains(entry.key()); });
    }
    // These are saved only after success, so the next result's sharing checks compare against the
    // rows that were emitted.
    _lastRows = rows;
    _lastItems = items;
    emit itemsEmitted(items);
}

ShoppingItem LocalItemsSource::_parseItemWithProfiles(const QVariantMap& row) {
    // A copy of the row receives the nested profiles; the alias columns stay in the map alongside
    // them.
    QVariantMap item = row;
    nestProfile(item, row, QStringLiteral("added_by"), QStringLiteral("added_by_profile"));
    nestProfile(item, row, QStringLiteral("checked_by"), QStringLiteral("checked_by_profile"));
    return ShoppingItem::fromJson(item);
}

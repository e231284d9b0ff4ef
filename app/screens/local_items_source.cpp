/*
 * Feeds one list's items from the local database. start() opens a live query for the list id that
 * re-runs when the items or profiles tables change. onRows turns each result into ShoppingItem
 * values and emits them as one batch. A row equal to the previous batch's row with the same id
 * reuses that row's parsed item, so only changed rows are parsed again. A query or parse error
 * goes out through failed instead of a batch.
 */
#include "screens/local_items_source.h"

#include "models/record_error.h"
#include "platform/sync/database.h"
#include "platform/sync/live_query.h"

#include <exception>

namespace {

// The profile map of one joined profile, when the row has one under `prefix`.
void nestProfile(QVariantMap& item, const QVariantMap& row, const QString& prefix,
                 const QString& key) {
    // The joined columns carry the prefix: for "added_by" they are added_by_profile_id,
    // added_by_display_name and so on. A null id means the row joined no profile, so no nested map
    // is added and the key stays absent.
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

void LocalItemsSource::start() {
    // With no database the failure is reported at once and no query exists, so onRows never runs.
    if (!_database) {
        emit failed(QStringLiteral("The local database is closed."));
        return;
    }
    try {
        // The list id is the query's only bound parameter; the table names decide which writes
        // re-run it.
        _query = _database->watch(itemsQuery, {_listId},
                                  {QStringLiteral("items"), QStringLiteral("profiles")});
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
        return;
    }
    // Connected only after the watch succeeded. Query errors pass straight through as failed,
    // carrying the query's message.
    connect(_query.get(), &powersync::LiveQuery::resultChanged, this, &LocalItemsSource::onRows);
    connect(_query.get(), &powersync::LiveQuery::errorOccurred, this, &ItemsSource::failed);
}

void LocalItemsSource::onRows(const QList<QVariantMap>& rows) {
    QList<ShoppingItem> items;
    items.reserve(rows.size());
    // Built fresh for each result and kept only on success, so the cache holds exactly the rows of
    // the last emitted batch; ids that left the result drop out.
    QHash<QString, std::pair<QVariantMap, ShoppingItem>> parsedRows;
    parsedRows.reserve(rows.size());
    try {
        for (const QVariantMap& row : rows) {
            const QString id = row.value(QStringLiteral("id")).toString();
            const auto cached = _parsedRows.constFind(id);
            // Reuse needs the whole row map to be equal, not just the id, so any changed column,
            // including a joined profile field, forces a new parse.
            if (cached != _parsedRows.cend() && cached->first == row) {
                items.append(cached->second);
            } else {
                items.append(_parseItemWithProfiles(row));
            }
            parsedRows.insert(id, {row, items.last()});
        }
    } catch (const RecordError& error) {
        // On failure the batch is abandoned: nothing is emitted and the old cache stays, so the
        // next result is compared against the last good batch.
        emit failed(error.message());
        return;
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
        return;
    }
    _parsedRows = std::move(parsedRows);
    emit itemsEmitted(items);
}

ShoppingItem LocalItemsSource::_parseItemWithProfiles(const QVariantMap& row) {
    // The flat joined columns stay in the map next to the nested profile maps handed to fromJson.
    QVariantMap item = row;
    nestProfile(item, row, QStringLiteral("added_by"), QStringLiteral("added_by_profile"));
    nestProfile(item, row, QStringLiteral("checked_by"), QStringLiteral("checked_by_profile"));
    return ShoppingItem::fromJson(item);
}

#pragma once

#include "platform/sync/keyed_query.h"
#include "platform/sync/live_query.h"
#include "stores/items_source.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace powersync {
class Database;
} // namespace powersync

// The items of one list from the local database: the items query as a live query, brought up to
// date whenever the `items` or `profiles` table changes (by a local write or a download). Changed
// items are read again one by one and merged by the query's order; a change to profiles reads
// the whole list. A row that cannot be parsed turns that whole result into a failure.
class LocalItemsSource final : public ItemsSource {
    Q_OBJECT

public:
    // Unticked items first by position, then ticked items, last updated first; equal keys newest
    // created first. The authors' and tickers' local profiles are joined under alias columns.
    static inline const QString itemsQuery = QStringLiteral(
        "SELECT i.*, ap.id as added_by_profile_id, ap.display_name as added_by_display_name, "
        "ap.avatar_url as added_by_avatar_url, ap.color as added_by_color, "
        "cp.id as checked_by_profile_id, cp.display_name as checked_by_display_name, "
        "cp.avatar_url as checked_by_avatar_url, cp.color as checked_by_color "
        "FROM items i LEFT JOIN profiles ap ON i.added_by = ap.id "
        "LEFT JOIN profiles cp ON i.checked_by = cp.id "
        "WHERE i.list_id = ? "
        "ORDER BY i.is_checked ASC, CASE WHEN i.is_checked = 0 THEN i.position END ASC, "
        "CASE WHEN i.is_checked = 1 THEN i.updated_at END DESC, i.created_at DESC");

    // itemsQuery for one list, in the parts a keyed live query needs.
    [[nodiscard]] static powersync::KeyedQuery itemsQueryFor(const QString& listId);

    LocalItemsSource(powersync::Database& database, QString listId, QObject* parent = nullptr);
    ~LocalItemsSource() override;

    void start() override;

    // Which path the items query took so far (nothing before start()).
    [[nodiscard]] powersync::LiveQuery::Stats queryStats() const;

    // One row of the items query as an item, with the joined profiles nested under
    // "added_by_profile" and "checked_by_profile". Throws RecordError.
    [[nodiscard]] static ShoppingItem _parseItemWithProfiles(const QVariantMap& row);

private:
    void onRows(const QList<QVariantMap>& rows);

    QPointer<powersync::Database> _database;
    QString _listId;
    std::unique_ptr<powersync::LiveQuery> _query;
    // The rows of the last result with their items: a row that comes back unchanged is not
    // parsed again (parsing dates dominates a large list's refresh).
    QHash<QString, std::pair<QVariantMap, ShoppingItem>> _parsedRows;
    // The last rows emitted and their items, index by index.
    QList<QVariantMap> _lastRows;
    QList<ShoppingItem> _lastItems;
};

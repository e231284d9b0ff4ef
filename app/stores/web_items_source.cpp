/*
 * Polls one list's items from the backend. start() runs a fetch, and each completed fetch
 * schedules the next one through a single-shot timer after pollInterval, so only one request is in
 * flight at a time. A fetch loads the item rows, then the profiles of everyone who added or
 * checked them, attaches those profiles to the rows, and parses and sorts the result. A success
 * replaces the last good snapshot and a failure keeps it; either way that snapshot is emitted.
 * After close(), a fetch that is still awaiting finishes but emits nothing and schedules nothing.
 */
#include "stores/web_items_source.h"

#include "models/record_error.h"
#include "platform/supabase/client.h"
#include "services/error_text.h"
#include "utils/log.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>
#include <exception>

WebItemsSource::WebItemsSource(supabase::Client& client, QString listId, QObject* parent)
    : ItemsSource(parent)
    , _client(client)
    , _listId(std::move(listId)) {
    _waitTimer.setSingleShot(true);
    // Each timeout starts the next poll. The timer is single-shot, so polling continues only while
    // fetchOnce keeps restarting it.
    connect(&_waitTimer, &QTimer::timeout, this, [this] { fetchOnce(); });
}

void WebItemsSource::start() {
    fetchOnce();
}

void WebItemsSource::close() {
    _closed = true;
    // Stopping the timer cancels a scheduled poll, and _closed stops a fetch in flight from
    // emitting or rescheduling.
    _waitTimer.stop();
}

QCoro::Task<> WebItemsSource::fetchOnce() {
    // Calls made while a fetch is awaiting are ignored, so start() and timer ticks never overlap
    // requests.
    if (_closed || _fetching) {
        co_return;
    }
    _fetching = true;
    // The guard detects destruction during the await; members are touched only while it is
    // non-null.
    const QPointer<WebItemsSource> self(this);
    QList<ShoppingItem> items;
    bool fetched = false;
    try {
        QCoro::Task<QList<ShoppingItem>> fetch = fetchItems();
        items = co_await std::move(fetch);
        fetched = true;
    } catch (const std::exception& error) {
        if (self) {
            brelo::log(brelo::tags::webItemsStream,
                       QStringLiteral("Error fetching items: ") + errorText(error));
        }
    } catch (...) {
        if (self) {
            brelo::log(brelo::tags::webItemsStream,
                       QStringLiteral("Error fetching items: unknown error"));
        }
    }
    if (!self) {
        co_return;
    }
    _fetching = false;
    if (_closed) {
        co_return;
    }
    if (fetched) {
        _lastGood = items;
        emit fetchSucceeded();
    } else {
        emit fetchFailed();
    }
    // A listener may close or destroy the source from these signals.
    if (!self || _closed) {
        co_return;
    }
    // The last good snapshot is emitted even after a failure, so listeners keep seeing the
    // previous items.
    emit itemsEmitted(_lastGood);
    if (self && !_closed) {
        _waitTimer.start(pollInterval);
    }
}

QCoro::Task<QList<ShoppingItem>> WebItemsSource::fetchItems() {
    // The client outlives every screen; only the values are kept across the awaits.
    supabase::Client& client = _client;
    const QString listId = _listId;
    // Requests are built as named values: GCC 12 mishandles temporaries in co_await
    // expressions.
    const supabase::PostgrestBuilder itemsRequest =
        client.from(QStringLiteral("items"))
            .select(QStringLiteral("*"))
            .eq(QStringLiteral("list_id"), listId)
            .order(QStringLiteral("is_checked"), supabase::Descending, supabase::NullsLast)
            .order(QStringLiteral("position"), supabase::Descending, supabase::NullsLast)
            .order(QStringLiteral("updated_at"), supabase::Descending, supabase::NullsLast);
    QCoro::Task<QJsonValue> itemsReply = itemsRequest.execute();
    const QJsonValue rows = co_await std::move(itemsReply);
    const QJsonArray itemRows = rows.toArray();

    QList<supabase::FilterValue> userIds;
    QStringList seen;
    for (const QJsonValue& row : itemRows) {
        // Collects each distinct non-empty user id from both columns, in first-seen order, so the
        // profiles request names each user once.
        for (const QString& key : {QStringLiteral("added_by"), QStringLiteral("checked_by")}) {
            const QString userId = row.toObject().value(key).toString();
            if (!userId.isEmpty() && !seen.contains(userId)) {
                seen.append(userId);
                userIds.append(userId);
            }
        }
    }
    QJsonArray profiles;
    // The profiles request is skipped when no item names a user.
    if (!userIds.isEmpty()) {
        const supabase::PostgrestBuilder profilesRequest =
            client.from(QStringLiteral("profiles"))
                .select(QStringLiteral("id, display_name, avatar_url, color, created_at"))
                .in_(QStringLiteral("id"), userIds);
        QCoro::Task<QJsonValue> profilesReply = profilesRequest.execute();
        const QJsonValue profileRows = co_await std::move(profilesReply);
        profiles = profileRows.toArray();
    }
    QList<ShoppingItem> items = parseRows(itemRows, profiles);
    sortForDisplay(items);
    co_return items;
}

QList<ShoppingItem> WebItemsSource::parseRows(const QJsonArray& rows, const QJsonArray& profiles) {
    QHash<QString, QVariantMap> profilesById;
    for (const QJsonValue& profile : profiles) {
        const QString id = profile.toObject().value(QStringLiteral("id")).toString();
        // A profile without an id cannot be matched to any row, so it is dropped.
        if (!id.isEmpty()) {
            profilesById.insert(id, profile.toObject().toVariantMap());
        }
    }
    QList<ShoppingItem> items;
    items.reserve(rows.size());
    for (const QJsonValue& row : rows) {
        QVariantMap values = row.toObject().toVariantMap();
        const QString addedBy = values.value(QStringLiteral("added_by")).toString();
        const QString checkedBy = values.value(QStringLiteral("checked_by")).toString();
        // Only ids with a fetched profile get a *_profile entry. An empty id never matches,
        // because profilesById holds no empty key.
        if (profilesById.contains(addedBy)) {
            values.insert(QStringLiteral("added_by_profile"), profilesById.value(addedBy));
        }
        if (profilesById.contains(checkedBy)) {
            values.insert(QStringLiteral("checked_by_profile"), profilesById.value(checkedBy));
        }
        // A row that fails to parse is logged and left out, so one bad row does not fail the whole
        // fetch.
        try {
            items.append(ShoppingItem::fromJson(values));
        } catch (const std::exception& error) {
            brelo::log(brelo::tags::webItemsStream,
                       QStringLiteral("Skipping invalid row: ") + errorText(error));
        }
    }
    return items;
}

void WebItemsSource::sortForDisplay(QList<ShoppingItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const ShoppingItem& a, const ShoppingItem& b) {
        // Unchecked items come first, by ascending position; checked items follow, most recently
        // updated first. For example, unchecked items at positions 2 and -1 come out as -1, then
        // 2, followed by the checked ones.
        if (a.isChecked() != b.isChecked()) {
            return !a.isChecked();
        }
        if (!a.isChecked()) {
            return a.position() < b.position();
        }
        return a.updatedAt() > b.updatedAt();
    });
}

/*
 * Implements ListStore over plain in-memory lists, items, memberships and profiles that tests edit
 * directly. Each operation passes through _enter, which logs its name in calls, resumes from the
 * event loop, waits while its name is in held until release(), then throws the scripted failure if
 * one is set. Item changes emit itemsTouched and list changes, on a local store only, a deferred
 * listsChanged; InMemoryItemsSource turns these into coalesced emissions of shownItems.
 * Membership, invite and profile calls go to the backend store when one is set. InMemoryListStores
 * owns a backend store and an optional local one, and installInMemoryStores installs them in
 * AppServices with an offline signed-in client.
 */
#include "support/in_memory_list_store.h"

#include "services/app_services.h"
#include "services/service_error.h"
#include "stores/items_source.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <qcorosignal.h>
#include <qcorotimer.h>

namespace testing_support {

namespace {

// The items of one list of an in-memory store, emitted from the event loop like a live query:
// once after start(), then once after each burst of changes.
class InMemoryItemsSource final : public ItemsSource {
public:
    InMemoryItemsSource(InMemoryListStore& store, QString listId)
        : _store(&store)
        , _listId(std::move(listId)) {
        // Reacts only to changes in its own list.
        connect(&store, &InMemoryListStore::itemsTouched, this,
                [this](const QString& changedListId) {
                    if (changedListId == _listId) {
                        _schedule();
                    }
                });
        // Any profile change reschedules, since shown items carry resolved profiles.
        connect(&store, &InMemoryListStore::profilesTouched, this, [this] { _schedule(); });
    }

    void start() override { _schedule(); }
    void close() override { _closed = true; }

private:
    // _pending coalesces: any number of changes within one event-loop turn lead to a single
    // emission.
    void _schedule() {
        if (_pending || _closed) {
            return;
        }
        _pending = true;
        // With this as the context object, the timer does not fire once the source is destroyed.
        QTimer::singleShot(0, this, [this] {
            _pending = false;
            // _store is a QPointer, so a destroyed store produces no emission.
            if (!_closed && _store) {
                _emit();
            }
        });
    }

    void _emit() {
        // Counts every emission attempt, failed ones included.
        ++_store->emissions;
        const bool failing = _store->failures.contains(QStringLiteral("watchItems"));
        // The local source reports a failure with its message and emits no items for that round.
        if (_store->isLocal()) {
            if (failing) {
                emit failed(_store->failures.value(QStringLiteral("watchItems")));
            } else {
                emit itemsEmitted(_store->shownItems(_listId));
            }
            return;
        }
        // The polling source: a failed fetch shows the last good items again.
        if (failing) {
            emit fetchFailed();
        } else {
            _lastGood = _store->shownItems(_listId);
            emit fetchSucceeded();
        }
        // A handler of the signal above may have called close(); this check then suppresses the
        // items emission.
        if (!_closed) {
            emit itemsEmitted(_lastGood);
        }
    }

    QPointer<InMemoryListStore> _store;
    QString _listId;
    QList<ShoppingItem> _lastGood;
    bool _pending = false;
    bool _closed = false;
};

} // namespace

InMemoryListStore::InMemoryListStore(bool local, bool synced)
    : _local(local)
    , _synced(synced) {}

// Clears every hold at once; released() wakes every waiting operation, and each re-checks held.
void InMemoryListStore::release() {
    held.clear();
    emit released();
}

void InMemoryListStore::completeFirstSync() {
    if (!_synced) {
        // Copies the current activity so that its other fields stay as they were.
        SyncActivity synced = activity;
        synced.connected = true;
        synced.hasSynced = true;
        reportActivity(synced);
    }
}

void InMemoryListStore::reportActivity(const SyncActivity& next) {
    activity = next;
    // firstSyncCompleted fires only on the first report with hasSynced, and before
    // syncActivityChanged.
    if (!_synced && next.hasSynced) {
        _synced = true;
        emit firstSyncCompleted();
    }
    emit syncActivityChanged(next);
}

QCoro::Task<> InMemoryListStore::restartSync() {
    co_await _enter(QStringLiteral("restartSync"));
}

// The timeout is ignored: the result depends only on the hold and on syncCompletes.
QCoro::Task<bool> InMemoryListStore::waitForSync(std::chrono::milliseconds timeout) {
    Q_UNUSED(timeout);
    const QPointer<InMemoryListStore> self(this);
    calls.append(QStringLiteral("waitForSync"));
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (self && held.contains(QStringLiteral("waitForSync"))) {
        co_await qCoro(this, &InMemoryListStore::released);
    }
    // Yields false if the store was destroyed while waiting.
    co_return self&& syncCompletes;
}

void InMemoryListStore::listsChangedElsewhere() {
    _listsTouched();
}

void InMemoryListStore::itemsChanged(const QString& listId) {
    emit itemsTouched(listId);
}

ShoppingList& InMemoryListStore::addList(const QString& id, const QString& name,
                                         const QString& ownerId, qint64 position) {
    ShoppingList::Fields fields;
    fields.id = id;
    fields.name = name;
    fields.ownerId = ownerId;
    fields.position = position;
    // Each new list is created one second after the previous one (the third list gets now + 2 s),
    // giving _listsOf a strict tie-break order.
    fields.createdAt = QDateTime::currentDateTime().addSecs(lists.size());
    lists.append(ShoppingList(std::move(fields)));
    return lists.last();
}

ShoppingItem& InMemoryListStore::addItemRecord(const QString& id, const QString& listId,
                                               const QString& name, qint64 position, bool checked) {
    ShoppingItem::Fields fields;
    fields.id = id;
    fields.listId = listId;
    fields.name = name;
    fields.position = position;
    fields.isChecked = checked;
    // Every record made here is attributed to user-1.
    fields.addedBy = QStringLiteral("user-1");
    fields.createdAt = QDateTime::currentDateTime().addSecs(items.size());
    fields.updatedAt = fields.createdAt;
    items.append(ShoppingItem(std::move(fields)));
    return items.last();
}

// Points into items; any later change to items can leave the pointer dangling.
const ShoppingItem* InMemoryListStore::item(const QString& id) const {
    for (const ShoppingItem& candidate : items) {
        if (candidate.id() == id) {
            return &candidate;
        }
    }
    return nullptr;
}

QList<ShoppingItem> InMemoryListStore::shownItems(const QString& listId) const {
    // A local store resolves profiles from savedProfiles, which saveProfile fills; a remote one
    // from profiles.
    const QHash<QString, UserProfile>& known = _local ? savedProfiles : profiles;
    QList<ShoppingItem> shown;
    for (const ShoppingItem& candidate : items) {
        if (candidate.listId() != listId) {
            continue;
        }
        ShoppingItem::Fields fields = candidate.fields();
        if (fields.addedBy && known.contains(*fields.addedBy)) {
            fields.addedByProfile = known.value(*fields.addedBy);
        }
        if (fields.checkedBy && known.contains(*fields.checkedBy)) {
            fields.checkedByProfile = known.value(*fields.checkedBy);
        }
        // If the record and both resolved profiles are equal to those of the last call, the
        // previously built item is reused instead of a new one.
        const auto last = _shown.constFind(candidate.id());
        if (last != _shown.cend() && last->first == candidate &&
            last->second.addedByProfile() == fields.addedByProfile &&
            last->second.checkedByProfile() == fields.checkedByProfile) {
            shown.append(last->second);
            continue;
        }
        shown.append(ShoppingItem(std::move(fields)));
        _shown.insert(candidate.id(), {candidate, shown.last()});
    }
    // The items query's order: unticked by position, then ticked, last updated first; equal
    // keys newest created first.
    std::stable_sort(shown.begin(), shown.end(), [](const ShoppingItem& a, const ShoppingItem& b) {
        if (a.isChecked() != b.isChecked()) {
            return !a.isChecked();
        }
        if (!a.isChecked() && a.position() != b.position()) {
            return a.position() < b.position();
        }
        if (a.isChecked() && a.updatedAt() != b.updatedAt()) {
            return a.updatedAt() > b.updatedAt();
        }
        return a.createdAt() > b.createdAt();
    });
    return shown;
}

// The operation name is taken by value because the coroutine outlives the caller's argument.
QCoro::Task<> InMemoryListStore::_enter(QString operation) {
    const QPointer<InMemoryListStore> self(this);
    calls.append(operation);
    // Every operation completes from the event loop, as a statement or a request would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // self guards against the store being destroyed during the wait; the loop re-checks the hold
    // after each release.
    while (self && held.contains(operation)) {
        co_await qCoro(this, &InMemoryListStore::released);
    }
    // The failure entry is kept, so every later call of the same operation fails too.
    if (self && failures.contains(operation)) {
        throw ServiceError(failures.value(operation));
    }
}

void InMemoryListStore::_listsTouched() {
    // A remote store emits no listsChanged at all.
    if (_local) {
        // A change event arrives from the event loop, after the write.
        QTimer::singleShot(0, this, &ListStore::listsChanged);
    }
}

void InMemoryListStore::_replaceItem(const QString& id,
                                     const std::function<void(ShoppingItem::Fields&)>& change) {
    // An unknown id changes nothing and emits no signal.
    for (ShoppingItem& candidate : items) {
        if (candidate.id() == id) {
            ShoppingItem::Fields fields = candidate.fields();
            change(fields);
            candidate = ShoppingItem(std::move(fields));
            emit itemsTouched(candidate.listId());
            return;
        }
    }
}

QList<ShoppingList> InMemoryListStore::_listsOf(const QString& userId) const {
    QList<ShoppingList> found;
    for (const ShoppingList& list : lists) {
        const bool joined = members.contains({list.id(), userId});
        if (list.ownerId() == userId || joined) {
            found.append(list);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const ShoppingList& a, const ShoppingList& b) {
        if (a.position().value_or(0) != b.position().value_or(0)) {
            return a.position().value_or(0) < b.position().value_or(0);
        }
        return a.createdAt() < b.createdAt();
    });
    return found;
}

// ---- items ----

QCoro::Task<qint64> InMemoryListStore::addItem(NewItem item) {
    co_await _enter(QStringLiteral("addItem"));
    // A new item goes above every unticked item: with unticked positions 3 and 7 it gets 2; with
    // none it gets 0. Ticked items are ignored.
    std::optional<qint64> smallest;
    for (const ShoppingItem& candidate : std::as_const(items)) {
        if (candidate.listId() == item.listId && !candidate.isChecked()) {
            smallest = std::min(smallest.value_or(candidate.position()), candidate.position());
        }
    }
    const qint64 position = smallest ? *smallest - 1 : 0;
    ShoppingItem::Fields fields;
    fields.id = item.id;
    fields.listId = item.listId;
    fields.name = item.name;
    fields.quantity = item.quantity;
    fields.unit = item.unit;
    fields.addedBy = item.addedBy;
    fields.position = position;
    fields.createdAt = item.now.dateTime();
    fields.updatedAt = item.now.dateTime();
    items.append(ShoppingItem(std::move(fields)));
    emit itemsTouched(item.listId);
    co_return position;
}

QCoro::Task<> InMemoryListStore::updateItem(QString itemId, QString name,
                                            std::optional<qint64> quantity,
                                            std::optional<QString> unit, Timestamp now) {
    co_await _enter(QStringLiteral("updateItem"));
    _replaceItem(itemId, [&](ShoppingItem::Fields& fields) {
        fields.name = name;
        fields.quantity = quantity;
        fields.unit = unit;
        fields.updatedAt = now.dateTime();
    });
}

QCoro::Task<> InMemoryListStore::setItemChecked(QString itemId, bool checked,
                                                std::optional<QString> checkedBy, Timestamp now) {
    co_await _enter(QStringLiteral("setItemChecked"));
    _replaceItem(itemId, [&](ShoppingItem::Fields& fields) {
        fields.isChecked = checked;
        // Unticking clears checkedBy whatever is passed.
        fields.checkedBy = checked ? checkedBy : std::nullopt;
        fields.updatedAt = now.dateTime();
    });
}

QCoro::Task<> InMemoryListStore::deleteItem(QString itemId) {
    co_await _enter(QStringLiteral("deleteItem"));
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].id() == itemId) {
            const QString listId = items[i].listId();
            items.removeAt(i);
            emit itemsTouched(listId);
            // Only the first item with the id is removed; an unknown id emits no signal.
            co_return;
        }
    }
}

QCoro::Task<int> InMemoryListStore::deleteItems(QString listId, bool checkedOnly) {
    co_await _enter(QStringLiteral("deleteItems"));
    const auto doomed = [&](const ShoppingItem& candidate) {
        return candidate.listId() == listId && (!checkedOnly || candidate.isChecked());
    };
    // Counted before removal; itemsTouched is emitted even when nothing matched.
    const int count = int(std::count_if(items.cbegin(), items.cend(), doomed));
    items.removeIf(doomed);
    emit itemsTouched(listId);
    co_return count;
}

QCoro::Task<> InMemoryListStore::updateItemPositions(ItemPositions positions, Timestamp now) {
    co_await _enter(QStringLiteral("updateItemPositions"));
    // Each moved item emits its own itemsTouched.
    for (const auto& [itemId, position] : positions) {
        _replaceItem(itemId, [&](ShoppingItem::Fields& fields) {
            fields.position = position;
            fields.updatedAt = now.dateTime();
        });
    }
}

// ---- lists ----

QCoro::Task<QList<ShoppingList>> InMemoryListStore::userLists(QString userId) {
    co_await _enter(QStringLiteral("userLists"));
    co_return _listsOf(userId);
}

QCoro::Task<std::optional<ShoppingList>> InMemoryListStore::getOrCreateDefaultList(QString userId) {
    co_await _enter(QStringLiteral("getOrCreateDefaultList"));
    // A list the user owns wins, taken in the order of lists.
    for (const ShoppingList& list : std::as_const(lists)) {
        if (list.ownerId() == userId) {
            co_return list;
        }
    }
    // Before the first sync nothing is created: the first joined list is returned, or nullopt when
    // there is none.
    if (!_synced) {
        const QList<ShoppingList> joined = _listsOf(userId);
        co_return joined.isEmpty() ? std::nullopt : std::optional<ShoppingList>(joined.first());
    }
    const ShoppingList created =
        addList(QStringLiteral("default-%1").arg(lists.size()), defaultListName, userId, 0);
    _listsTouched();
    co_return created;
}

QCoro::Task<qint64> InMemoryListStore::createList(NewList list) {
    co_await _enter(QStringLiteral("createList"));
    qint64 position = 0;
    // One past the owner's highest position, a list without one counting as 0: positions 0 and 4
    // give 5, no lists give 0.
    for (const ShoppingList& existing : std::as_const(lists)) {
        if (existing.ownerId() == list.ownerId) {
            position = std::max(position, existing.position().value_or(0) + 1);
        }
    }
    addList(list.id, list.name, list.ownerId, position);
    _listsTouched();
    co_return position;
}

QCoro::Task<> InMemoryListStore::renameList(QString listId, QString name, Timestamp now) {
    co_await _enter(QStringLiteral("renameList"));
    for (ShoppingList& list : lists) {
        if (list.id() == listId) {
            // Every list with the id is renamed; listsChanged follows even when none matched.
            list = list.copyWith(name, now.dateTime());
        }
    }
    _listsTouched();
}

QCoro::Task<> InMemoryListStore::updateListPosition(QString listId, qint64 position,
                                                    Timestamp now) {
    co_await _enter(QStringLiteral("updateListPosition"));
    for (ShoppingList& list : lists) {
        if (list.id() == listId) {
            ShoppingList::Fields fields = list.fields();
            fields.position = position;
            fields.updatedAt = now.dateTime();
            list = ShoppingList(std::move(fields));
        }
    }
    _listsTouched();
}

QCoro::Task<> InMemoryListStore::deleteList(QString listId) {
    co_await _enter(QStringLiteral("deleteList"));
    items.removeIf([&](const ShoppingItem& item) { return item.listId() == listId; });
    members.removeIf([&](const auto& member) { return member.first == listId; });
    lists.removeIf([&](const ShoppingList& list) { return list.id() == listId; });
    // Sources watching the deleted list are told, and then emit an empty item list.
    emit itemsTouched(listId);
    _listsTouched();
}

// ---- memberships, invite codes and profiles ----

QCoro::Task<> InMemoryListStore::leaveList(QString listId, QString userId) {
    // With a backend set, the backend's own calls, holds and failures apply instead of this
    // store's.
    if (backend) {
        co_await backend->leaveList(listId, userId);
        co_return;
    }

    co_await _enter(QStringLiteral("leaveList"));
    // removeAll drops duplicate memberships too.
    members.removeAll({listId, userId});
}

QCoro::Task<std::optional<QString>> InMemoryListStore::inviteCode(QString listId) {
    if (backend) {
        co_return co_await backend->inviteCode(listId);
    }

    co_await _enter(QStringLiteral("inviteCode"));
    if (!inviteCodes.contains(listId)) {
        co_return std::nullopt;
    }
    co_return inviteCodes.value(listId);
}

QCoro::Task<std::optional<JoinedList>> InMemoryListStore::joinByInviteCode(QString code) {
    if (backend) {
        co_return co_await backend->joinByInviteCode(code);
    }

    co_await _enter(QStringLiteral("joinByInviteCode"));
    for (auto it = inviteCodes.cbegin(); it != inviteCodes.cend(); ++it) {
        // Codes match case-insensitively; a code whose list no longer exists lets the search go
        // on.
        if (it.value().compare(code, Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const ShoppingList& list : std::as_const(lists)) {
            if (list.id() != it.key()) {
                continue;
            }
            const std::pair<QString, QString> membership{list.id(), caller};
            // An owner or an existing member gets the list with false and no change is made.
            if (list.ownerId() == caller || members.contains(membership)) {
                co_return JoinedList{list, false};
            }
            members.append(membership);
            _listsTouched();
            co_return JoinedList{list, true};
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QList<UserProfile>> InMemoryListStore::listMembers(QString listId) {
    if (backend) {
        co_return co_await backend->listMembers(listId);
    }

    co_await _enter(QStringLiteral("listMembers"));
    QList<UserProfile> found;
    for (const auto& [memberList, userId] : std::as_const(members)) {
        if (memberList == listId) {
            if (!profiles.contains(userId)) {
                // Any member without a profile makes the whole call fail.
                throw ServiceError(QStringLiteral("List member %1 has no profile").arg(userId));
            }
            found.append(profiles.value(userId));
        }
    }
    co_return found;
}

QCoro::Task<UserProfile> InMemoryListStore::profile(QString userId) {
    if (backend) {
        co_return co_await backend->profile(userId);
    }

    co_await _enter(QStringLiteral("profile"));
    if (!profiles.contains(userId)) {
        throw ServiceError(QStringLiteral("No profile"));
    }
    co_return profiles.value(userId);
}

QCoro::Task<QList<QVariantMap>> InMemoryListStore::profilesInvolvedIn(QString listId) {
    if (backend) {
        co_return co_await backend->profilesInvolvedIn(listId);
    }

    co_await _enter(QStringLiteral("profilesInvolvedIn"));
    QStringList userIds;
    for (const ShoppingList& list : std::as_const(lists)) {
        if (list.id() == listId) {
            userIds.append(list.ownerId());
        }
    }
    for (const auto& [memberList, userId] : std::as_const(members)) {
        if (memberList == listId) {
            userIds.append(userId);
        }
    }
    for (const ShoppingItem& item : std::as_const(items)) {
        if (item.listId() == listId) {
            userIds.append(item.addedBy().value_or(QString()));
            userIds.append(item.checkedBy().value_or(QString()));
        }
    }
    // Order is owner, members, then adders and tickers of items; removeDuplicates keeps first
    // occurrences, so the rows follow that order.
    userIds.removeDuplicates();
    QList<QVariantMap> rows;
    for (const QString& userId : std::as_const(userIds)) {
        if (profiles.contains(userId)) {
            const UserProfile& found = profiles[userId];
            const QVariant displayName =
                found.displayName() ? QVariant(*found.displayName()) : QVariant();
            rows.append({{QStringLiteral("id"), found.id()},
                         {QStringLiteral("display_name"), displayName},
                         {QStringLiteral("color"), found.color()}});
        }
    }
    co_return rows;
}

QCoro::Task<> InMemoryListStore::saveProfile(UserProfile profile) {
    co_await _enter(QStringLiteral("saveProfile"));
    // A remote store still logs and can hold or fail the call, but stores nothing.
    if (_local) {
        savedProfiles.insert(profile.id(), profile);
        emit profilesTouched();
    }
}

std::unique_ptr<ItemsSource> InMemoryListStore::watchItems(const QString& listId) {
    // Not routed through _enter: it is logged only, and failures surface per emission from the
    // source.
    calls.append(QStringLiteral("watchItems"));
    return std::make_unique<InMemoryItemsSource>(*this, listId);
}

// ---- the stores of the process ----

std::unique_ptr<supabase::Client> offlineClientSignedInAs(const QString& userId) {
    auto store = std::make_shared<supabase::MemoryPreferenceStore>();
    supabase::ClientOptions options;
    // Automatic refresh is off, so the client never tries to refresh the session.
    options.autoRefresh = false;
    const QJsonObject session{
        {QStringLiteral("access_token"), QStringLiteral("access")},
        {QStringLiteral("refresh_token"), QStringLiteral("refresh")},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_at"), 4102444800LL},
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), userId}}},
    };
    // Storing the session under the client's storage key makes it start out signed in as userId.
    store->setValue(options.storageKey,
                    QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact)));
    // Port 9 (discard): nothing there answers, and nothing asks.
    return std::make_unique<supabase::Client>(QUrl(QStringLiteral("http://127.0.0.1:9")),
                                              QStringLiteral("anon"), store, options);
}

InMemoryListStores::InMemoryListStores()
    : backend(std::make_shared<InMemoryListStore>(false)) {}

InMemoryListStore& InMemoryListStores::openLocal(bool synced) {
    // Replaces any previous local store; the new one forwards membership calls to the shared
    // backend.
    local = std::make_shared<InMemoryListStore>(true, synced);
    local->backend = backend;
    emit storeChanged();
    return *local;
}

void InMemoryListStores::closeLocal() {
    local.reset();
    emit storeChanged();
}

std::shared_ptr<ListStore> InMemoryListStores::store() {
    // The local store, while open, takes precedence over the backend.
    if (local) {
        return local;
    }
    return backend;
}

InMemoryListStores& installInMemoryStores(const QString& userId) {
    auto provider = std::make_unique<InMemoryListStores>();
    // The reference is taken before ownership moves to AppServices, which keeps the provider alive
    // afterwards.
    InMemoryListStores& stores = *provider;
    AppServices::current().setListStores(std::move(provider));
    AppServices::current().installBackendClient(offlineClientSignedInAs(userId));
    return stores;
}

} // namespace testing_support

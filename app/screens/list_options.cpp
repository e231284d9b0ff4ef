/*
 * Fills the options sheet of one list from the screen's lists. openFor sets the list, ownership
 * and move flags at once and starts _loadProfiles, which fetches the members and splits them into
 * owner and contributors. The _opening counter ties each load to the opening that started it:
 * every openFor and close increments it, and a load whose number no longer matches drops its
 * result.
 */
#include "screens/list_options.h"

#include "screens/shopping_list_screen.h"
#include "services/shopping_list_service.h"
#include "utils/log.h"

#include <QPointer>

ListOptions::ListOptions(QObject* parent)
    : QObject(parent) {}

bool ListOptions::openFor(ShoppingListScreen* screen, const QString& listId) {
    // Returns false, leaving the previous state as it was, when there is no screen or the list is
    // not found.
    if (!screen) {
        return false;
    }
    const QList<ShoppingList>& lists = screen->lists();
    qsizetype index = -1;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (lists.at(i).id() == listId) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return false;
    }
    // Incremented before the new load starts, so an earlier load still running is ignored.
    ++_opening;
    _list = lists.at(index);
    const std::optional<QString> me = ShoppingListService::currentUserId();
    // Not the owner while no user is signed in.
    _isOwner = me && _list.ownerId() == *me;
    _canMoveLeft = index > 0;
    // With three lists, index 2 can move left but not right.
    _canMoveRight = index < lists.size() - 1;
    _isLoadingMembers = true;
    // Emptied while loading, so the previous list's members are not shown.
    _owner.setProfiles({}, {});
    _contributors.setProfiles({}, {});
    emit opened();
    emit membersChanged();
    // Runs on by itself; it catches everything it meets.
    [[maybe_unused]] QCoro::Task<> loading = _loadProfiles(_list, _opening);
    return true;
}

void ListOptions::close() {
    ++_opening;
}

QCoro::Task<> ListOptions::_loadProfiles(ShoppingList list, int opening) {
    const QPointer<ListOptions> self(this);
    std::optional<UserProfile> owner;
    QList<UserProfile> contributors;
    bool loaded = false;
    try {
        QCoro::Task<QList<UserProfile>> membersTask =
            ShoppingListService::getListMembers(list.id());
        const QList<UserProfile> members = co_await std::move(membersTask);
        for (const UserProfile& member : members) {
            if (member.id() == list.ownerId()) {
                owner = member;
            } else {
                contributors.append(member);
            }
        }
        // When the owner is not among the members, the signed-in user's profile is used only if it
        // is the owner's; otherwise the owner stays empty.
        if (!owner) {
            // The owner has no membership row of their own; it may be the signed-in user.
            QCoro::Task<std::optional<UserProfile>> meTask =
                ShoppingListService::getCurrentUserProfile();
            const std::optional<UserProfile> me = co_await std::move(meTask);
            if (me && me->id() == list.ownerId()) {
                owner = me;
            }
        }
        // Set only after both awaits completed without throwing.
        loaded = true;
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::shoppingListScreen, QStringLiteral("Loading the members failed: ") +
                                                        QString::fromUtf8(error.what()));
    } catch (...) {
        brelo::log(brelo::tags::shoppingListScreen, QStringLiteral("Loading the members failed"));
    }
    // The object is gone, or the sheet was reopened or closed since this load began.
    if (!self || opening != _opening) {
        co_return;
    }
    const QString me = ShoppingListService::currentUserId().value_or(QString());
    // After a failure, both lists stay empty from openFor; loading ends and membersChanged is
    // emitted either way.
    if (loaded) {
        _owner.setProfiles(owner ? QList<UserProfile>{*owner} : QList<UserProfile>{}, me);
        _contributors.setProfiles(contributors, me);
    }
    _isLoadingMembers = false;
    emit membersChanged();
}

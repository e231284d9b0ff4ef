/*
 * Implements the tab model. apply() works in three passes: it drops the tabs whose list is gone,
 * then fills each place in order by keeping, moving up or inserting the wanted list, and finally
 * signals every tab whose current mark flipped. Duplicate ids are dropped first, and the first
 * occurrence wins. A moved tab is always re-signalled, while a tab left in place is signalled only
 * when its record differs.
 */
#include "models/list_tabs_model.h"

#include <QSet>

int ListTabsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ListTabsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const ShoppingList& list = _lists.at(index.row());
    switch (role) {
    case ListIdRole:
        return list.id();
    case Qt::DisplayRole:
    case NameRole:
        return list.name();
    case IsCurrentRole:
        // An empty current id never marks a tab, not even a list whose id is empty.
        return !_currentListId.isEmpty() && list.id() == _currentListId;
    default:
        return {};
    }
}

QHash<int, QByteArray> ListTabsModel::roleNames() const {
    return {{ListIdRole, "listId"}, {NameRole, "name"}, {IsCurrentRole, "isCurrent"}};
}

// Searches only from `from` on, because the rows before it already hold their final lists.
int ListTabsModel::rowOf(const QString& listId, int from) const {
    for (int row = from; row < count(); ++row) {
        if (_lists.at(row).id() == listId) {
            return row;
        }
    }
    return -1;
}

void ListTabsModel::apply(const QList<ShoppingList>& lists, const QString& currentListId) {
    QList<ShoppingList> next;
    QSet<QString> nextIds;
    for (const ShoppingList& list : lists) {
        if (!nextIds.contains(list.id())) {
            nextIds.insert(list.id());
            next.append(list);
        }
    }
    const int countBefore = count();
    const QString previousCurrent = _currentListId;
    // Set before any row signals, so every data() read during the changes already sees the new
    // mark.
    _currentListId = currentListId;

    // Tabs whose list is gone leave first, from the end so that rows keep their places.
    for (int row = count() - 1; row >= 0; --row) {
        if (!nextIds.contains(_lists.at(row).id())) {
            beginRemoveRows({}, row, row);
            _lists.removeAt(row);
            endRemoveRows();
        }
    }
    // Then each place takes its list: moved up from further down, or inserted.
    for (int place = 0; place < next.size(); ++place) {
        const ShoppingList& wanted = next.at(place);
        // The rows before `place` are final, so the wanted list is either at `place`, further down
        // (moved up), or not present (-1, inserted).
        const int row = rowOf(wanted.id(), place);
        if (row == place) {
            if (!(_lists.at(place) == wanted)) {
                _lists[place] = wanted;
                emit dataChanged(index(place), index(place));
            }
            continue;
        }
        if (row > place) {
            beginMoveRows({}, row, row, {}, place);
            _lists.move(row, place);
            endMoveRows();
            // The record is replaced and signalled after every move, even when it did not change.
            _lists[place] = wanted;
            emit dataChanged(index(place), index(place));
            continue;
        }
        beginInsertRows({}, place, place);
        _lists.insert(place, wanted);
        endInsertRows();
    }
    // The current mark may have moved between tabs that stayed where they were.
    for (int row = 0; row < count(); ++row) {
        const QString& id = _lists.at(row).id();
        // Signals only the tabs whose mark flipped. Example: when the current list goes from a to
        // b, tab a goes from true to false and tab b from false to true.
        if ((id == previousCurrent) != (id == currentListId)) {
            emit dataChanged(index(row), index(row), {IsCurrentRole});
        }
    }
    if (count() != countBefore) {
        emit countChanged();
    }
}

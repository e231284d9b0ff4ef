#pragma once

#include "models/shopping_list.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The main screen's list tabs: one row per list of the user, in tab order, and which of them is
// current. New lists are applied as row removals, insertions, moves and changes matched by list
// id, so that a tab follows its list (a moved tab moves, a renamed tab changes in place).
class ListTabsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen owns its tabs.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ListIdRole = Qt::UserRole + 1,
        NameRole,
        // The tab of the current list.
        IsCurrentRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(_lists.size()); }
    [[nodiscard]] const QList<ShoppingList>& lists() const { return _lists; }
    [[nodiscard]] const QString& currentListId() const { return _currentListId; }

    // Makes the rows equal to `lists` (a later duplicate id is dropped) with the tab of
    // `currentListId` marked current (none when empty or not listed).
    void apply(const QList<ShoppingList>& lists, const QString& currentListId);

signals:
    void countChanged();

private:
    [[nodiscard]] int rowOf(const QString& listId, int from) const;

    QList<ShoppingList> _lists;
    QString _currentListId;
};

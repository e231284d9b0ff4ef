#pragma once

#include "models/shopping_item.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The rows of the current list's items as the main screen draws them: the unticked section
// first, then the ticked one, in display order. Each new list of items is applied as a minimal
// set of row removals, insertions, moves and changes matched by item id, so that a row's
// delegate (and its animation state) follows its item; the model is never reset.
//
// A row's index within its section is its model row for unticked rows and
// row - uncheckedCount for ticked rows.
class ItemsListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen owns its items model.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int uncheckedCount READ uncheckedCount NOTIFY sectionCountsChanged)
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY sectionCountsChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        NameRole,
        // The whole number, or undefined.
        QuantityRole,
        // The unit text, or undefined.
        UnitRole,
        // What stands beside the name: "2 kg", "3", or "" (a unit without a quantity is not
        // shown).
        QuantityTextRole,
        IsCheckedRole,
        // "unticked" or "ticked".
        SectionRole,
        PositionRole,
        // The user who added the item, from the local profiles: whether there is a profile,
        // its name ("Unknown" without display name and e-mail), initial, colour and picture.
        HasAddedByProfileRole,
        AddedByNameRole,
        AddedByInitialRole,
        AddedByColorRole,
        AddedByAvatarUrlRole,
        // The same for the user who ticked it.
        HasCheckedByProfileRole,
        CheckedByNameRole,
        CheckedByInitialRole,
        CheckedByColorRole,
        CheckedByAvatarUrlRole,
        // The person the row names: the ticker ("Bought") on a ticked item that has one,
        // otherwise the adder ("Added"); no person when neither applies.
        HasPersonRole,
        PersonLabelRole,
        PersonNameRole,
        PersonInitialRole,
        PersonColorRole,
        PersonAvatarUrlRole,
        // The whole ShoppingItem record.
        ItemRole,
    };
    Q_ENUM(Role)

    static inline const QString uncheckedSection = QStringLiteral("unticked");
    static inline const QString checkedSection = QStringLiteral("ticked");

    explicit ItemsListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(_items.size()); }
    [[nodiscard]] int uncheckedCount() const { return _uncheckedCount; }
    [[nodiscard]] int checkedCount() const { return count() - _uncheckedCount; }

    [[nodiscard]] const QList<ShoppingItem>& items() const { return _items; }
    // The unticked rows, in the order shown.
    [[nodiscard]] QList<ShoppingItem> uncheckedItems() const;
    // The row of the item, or -1.
    [[nodiscard]] Q_INVOKABLE int rowOf(const QString& itemId) const;
    // The record of a row (a ShoppingItem), or undefined outside the rows.
    [[nodiscard]] Q_INVOKABLE QVariant get(int row) const;

    // Makes the rows equal to `items` (in that order) with per-row signals. A later duplicate
    // of an id already seen is dropped.
    void applyItems(const QList<ShoppingItem>& items);

signals:
    void countChanged();
    void sectionCountsChanged();

private:
    // Arranges the rows like `next` when that takes at most one move of a row, every id
    // staying; false (nothing done) otherwise.
    [[nodiscard]] bool moveOneRowLike(const QList<ShoppingItem>& next);
    void removeRowsMissingFrom(const QHash<QString, qsizetype>& nextIndex);
    void arrangeRowsLike(const QList<ShoppingItem>& next,
                         const QHash<QString, qsizetype>& nextIndex);
    void updateChangedRows(const QList<ShoppingItem>& next);
    [[nodiscard]] int uncheckedRowCount() const;

    QList<ShoppingItem> _items;
    int _uncheckedCount = 0;
};

/*
 * Pure functions for drag-reordering the unticked items. dropIndex turns row heights and a drag
 * offset into a target index, and plan turns that drop into the new id order plus only the
 * positions that changed. displayOrder lays that pending order over the database's emissions, and
 * isEchoed tells when an emission already stands in it.
 */
#include "screens/item_reorder.h"

#include <QHash>
#include <QSet>
#include <algorithm>

std::optional<ItemReorder::Plan> ItemReorder::plan(const QList<ShoppingItem>& shownUnchecked,
                                                   int oldIndex, int newIndex) {
    const int count = static_cast<int>(shownUnchecked.size());
    // newIndex may equal count (a drop after the last row); oldIndex may not.
    if (oldIndex < 0 || oldIndex >= count || newIndex < 0 || newIndex > count) {
        return std::nullopt;
    }
    // newIndex is counted with the dragged row still in place. With four items, dragging row 1 to
    // 3 gives 2 once it is removed: a,b,c,d becomes a,c,b,d.
    if (newIndex > oldIndex) {
        newIndex -= 1;
    }
    // Old 1, new 2 becomes 1: the row stays put, so there is no plan.
    if (newIndex == oldIndex) {
        return std::nullopt;
    }
    QList<ShoppingItem> reordered = shownUnchecked;
    reordered.move(oldIndex, newIndex);
    Plan plan;
    for (qsizetype index = 0; index < reordered.size(); ++index) {
        const ShoppingItem& item = reordered.at(index);
        plan.order.append(item.id());
        // Compares stored positions with the new index. With positions 0..3 and b moved to 2, only
        // c (2 to 1) and b (1 to 2) are written.
        if (item.position() != index) {
            plan.positions.append({item.id(), index});
        }
    }
    return plan;
}

QList<ShoppingItem> ItemReorder::displayOrder(const QList<ShoppingItem>& emitted,
                                              const std::optional<QStringList>& pendingOrder) {
    // The local query gives the unticked items first already: the list is shared, not copied.
    const auto firstChecked =
        std::find_if(emitted.cbegin(), emitted.cend(),
                     [](const ShoppingItem& item) { return item.isChecked(); });
    // With no pending order and no unticked item after the first ticked one, the emitted list is
    // returned as it is.
    if (!pendingOrder && std::none_of(firstChecked, emitted.cend(),
                                      [](const ShoppingItem& item) { return !item.isChecked(); })) {
        return emitted;
    }
    QList<ShoppingItem> unchecked;
    QList<ShoppingItem> checked;
    for (const ShoppingItem& item : emitted) {
        (item.isChecked() ? checked : unchecked).append(item);
    }
    // Ticked items are out of place: unticked first, then ticked, each in emitted order.
    if (!pendingOrder) {
        unchecked.append(checked);
        return unchecked;
    }
    QHash<QString, qsizetype> uncheckedById;
    uncheckedById.reserve(unchecked.size());
    for (qsizetype i = 0; i < unchecked.size(); ++i) {
        uncheckedById.insert(unchecked[i].id(), i);
    }
    QList<ShoppingItem> shown;
    shown.reserve(emitted.size());
    QSet<QString> placed;
    // Ids that are not unticked (ticked or gone) are skipped; a duplicate id is placed once.
    for (const QString& id : *pendingOrder) {
        const auto found = uncheckedById.constFind(id);
        if (found != uncheckedById.cend() && !placed.contains(id)) {
            placed.insert(id);
            shown.append(unchecked[*found]);
        }
    }
    // Unticked items missing from the pending order, such as ones added since the drag, follow in
    // emitted order.
    for (const ShoppingItem& item : std::as_const(unchecked)) {
        if (!placed.contains(item.id())) {
            shown.append(item);
        }
    }
    shown.append(checked);
    return shown;
}

bool ItemReorder::isEchoed(const QList<ShoppingItem>& emitted, const QStringList& pendingOrder) {
    qsizetype next = 0;
    for (const ShoppingItem& item : emitted) {
        if (item.isChecked()) {
            continue;
        }
        // Unticked items must match the pending ids one by one; ticked items are skipped.
        if (next >= pendingOrder.size() || pendingOrder[next] != item.id()) {
            return false;
        }
        ++next;
    }
    // Also false when the pending order holds more ids than the emitted unticked items.
    return next == pendingOrder.size();
}

int ItemReorder::dropIndex(const QList<qreal>& rowHeights, int draggedRow, qreal offset) {
    if (draggedRow < 0 || draggedRow >= rowHeights.size()) {
        return -1;
    }
    qreal top = 0;
    qreal draggedMiddle = 0;
    QList<qreal> middles;
    middles.reserve(rowHeights.size());
    for (const qreal height : rowHeights) {
        // Heights 40, 60, 40 give middles 20, 70, 120.
        middles.append(top + height / 2);
        top += height;
    }
    draggedMiddle = middles.at(draggedRow) + offset;
    int index = 0;
    for (int row = 0; row < middles.size(); ++row) {
        // Dragging row 0 of those heights by 60 puts its middle at 80, past 70 only, so the index
        // is 1.
        if (row != draggedRow && middles.at(row) < draggedMiddle) {
            ++index;
        }
    }
    return index;
}

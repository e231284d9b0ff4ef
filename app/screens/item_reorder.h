#pragma once

#include "models/shopping_item.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Dragging the unticked items into a new order. The new order is shown at once and held
// (the pending order) until the database shows it; only the positions that change are written.
class ItemReorder {
public:
    ItemReorder() = delete;

    struct Plan {
        // The unticked ids in their new order.
        QStringList order;
        // Item id to new index, only where the stored position differs, in list order.
        QList<std::pair<QString, qint64>> positions;
    };

    // The drop of the row at `oldIndex` of the unticked items as shown on `newIndex`, which
    // the reorderable list counts before the dragged row is taken out. Nothing when the row
    // stays where it was or an index is outside the section.
    [[nodiscard]] static std::optional<Plan> plan(const QList<ShoppingItem>& shownUnchecked,
                                                  int oldIndex, int newIndex);

    // The items as shown: the unticked ones re-sorted by `pendingOrder` (ids in it first, in
    // its order, then the rest in emitted order), then the ticked ones in emitted order.
    [[nodiscard]] static QList<ShoppingItem>
    displayOrder(const QList<ShoppingItem>& emitted,
                 const std::optional<QStringList>& pendingOrder);

    // Where a dragged row lands. `rowHeights` are the heights of the unticked rows in the order
    // shown (stacked without gaps), `draggedRow` the row under the pointer and `offset` how far
    // it has been moved (down is positive). The answer is the index it takes in the section
    // once dropped: the rows whose middle it has passed give way. Rows of different heights are
    // measured as they are. -1 when `draggedRow` is outside the rows.
    [[nodiscard]] static int dropIndex(const QList<qreal>& rowHeights, int draggedRow,
                                       qreal offset);

    // Whether the emitted unticked items stand exactly in `pendingOrder`.
    [[nodiscard]] static bool isEchoed(const QList<ShoppingItem>& emitted,
                                       const QStringList& pendingOrder);
};

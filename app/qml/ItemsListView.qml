pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The current list's items: the unticked section (reorderable by the handles), a gap of 20
// when both sections hold rows, then the ticked section and 88 of free space under the
// floating buttons. Rows are made lazily and keyed by item id through the model. Pulling down
// past the top asks for a reload. The view forwards every gesture to `screen`.
//
// From the keyboard the list is one stop of the Tab chain: Up and Down (Home and End) move the
// focused row (kept in view), Space ticks or unticks it, Enter edits, Delete deletes, Ctrl+Up and
// Ctrl+Down move it one place, and the Menu key or Shift+F10 opens the row's menu, the same
// menu a right click opens.
ListView {
    id: list

    required property ShoppingListScreen screen
    readonly property ItemsListModel itemsModel: screen.items

    // The drag under way: the row, how far the pointer moved, the view's scroll when it
    // began, the dragged row's height and the row it would land on.
    property int draggedRow: -1
    property real pointerOffset: 0
    property real dragStartContentY: 0
    property real draggedHeight: 0
    property int dropRow: -1
    // The dragged row follows the pointer, also while the view scrolls under it.
    readonly property real dragOffset: draggedRow < 0 ? 0 : pointerOffset + contentY - dragStartContentY
    readonly property real pullThreshold: 64
    // Within this distance of the view's top or bottom edge a dragged row scrolls the view.
    readonly property real autoScrollEdge: 56

    model: itemsModel
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: false
    Accessible.role: Accessible.List
    Accessible.name: "Items"
    spacing: 0
    boundsBehavior: Flickable.DragAndOvershootBounds
    boundsMovement: Flickable.FollowBoundsBehavior
    reuseItems: false
    // Rows kept made around the view, so that a drag measures them as drawn.
    cacheBuffer: 2000
    // Free space under the floating buttons. (A footer component cannot be made by the view
    // in a file with bound components under Qt 6.4: it would be missing.)
    bottomMargin: 88

    onDragEnded: {
        if (list.verticalOvershoot < -list.pullThreshold && !list.screen.isRefreshing)
            list.screen.refresh()
    }

    // The pull-to-refresh indicator: primary on white, until the reload has ended.
    Rectangle {
        objectName: "refreshIndicator"
        parent: list
        z: 10
        visible: list.screen.isRefreshing || list.verticalOvershoot < -8
        width: 36
        height: 36
        radius: 18
        color: "white"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 12
        BusyIndicator {
            anchors.fill: parent
            anchors.margins: 4
            running: parent.visible
            palette.dark: BreloColors.primary
        }
    }

    // The rows' resting shadows, under every row (see AnimatedItemTile.shadowLayer).
    Item {
        id: shadowLayer
        objectName: "rowShadowLayer"
        z: -1
    }

    // ---- the keyboard ----

    // The focused row draws its ring only while the keyboard is in use, and the first arrow
    // after pointer work shows where the focus is rather than moving it.
    readonly property bool showsRowFocus: activeFocus && KeyboardFocus.visible
    property bool revealOnly: true
    Connections {
        target: KeyboardFocus
        function onVisibleChanged() {
            if (!KeyboardFocus.visible)
                list.revealOnly = true
        }
    }
    onActiveFocusChanged: {
        if (activeFocus && currentIndex < 0 && count > 0)
            currentIndex = 0
    }
    onCurrentIndexChanged: {
        if (activeFocus && currentIndex >= 0)
            positionViewAtIndex(currentIndex, ListView.Contain)
    }

    function stepFocus(step) {
        if (count === 0)
            return
        if (revealOnly || currentIndex < 0) {
            revealOnly = false
            currentIndex = Math.max(0, Math.min(count - 1, currentIndex))
            positionViewAtIndex(currentIndex, ListView.Contain)
            return
        }
        currentIndex = Math.max(0, Math.min(count - 1, currentIndex + step))
    }

    Keys.onPressed: event => {
        // Model changes reach the view once a frame; a key may come sooner.
        list.forceLayout()
        // The focused row's item (a ShoppingItem), or undefined.
        const focused = list.itemsModel.get(list.currentIndex)
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            const step = event.key === Qt.Key_Up ? -1 : 1
            if (ctrl) {
                if (focused && !list.revealOnly)
                    list.screen.moveItemBy(focused.id, step)
            } else {
                list.stepFocus(step)
            }
            event.accepted = true
            return
        }
        if (!focused || event.modifiers & ~(Qt.ShiftModifier | Qt.KeypadModifier))
            return
        list.revealOnly = false
        switch (event.key) {
        case Qt.Key_Home:
            list.currentIndex = 0
            break
        case Qt.Key_End:
            list.currentIndex = list.count - 1
            break
        case Qt.Key_Space:
            list.screen.toggleItem(focused.id, focused.isChecked)
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            list.screen.requestEditItem(focused.id)
            break
        case Qt.Key_Delete:
            list.screen.deleteItem(focused.id)
            break
        case Qt.Key_Menu:
            rowMenu.openFor(list.currentIndex, null)
            break
        case Qt.Key_F10:
            if (event.modifiers & Qt.ShiftModifier)
                rowMenu.openFor(list.currentIndex, null)
            else
                return
            break
        default:
            return
        }
        event.accepted = true
    }

    // What a long press, a tap and a swipe offer, for a right click or the menu key.
    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property string itemId: ""
        property bool isChecked: false

        // For the row at `rowIndex`: at the pointer for a click, else at the row's tick box
        // with its first entry current.
        function openFor(rowIndex, point) {
            const item = list.itemsModel.get(rowIndex)
            if (!item)
                return
            itemId = item.id
            isChecked = item.isChecked
            list.currentIndex = rowIndex
            const anchor = list.itemAtIndex(rowIndex)
            if (point) {
                popup(anchor, point.x, point.y)
            } else {
                popup(anchor, 24, anchor.height / 2)
                currentIndex = 0
            }
        }

        MenuItem {
            objectName: "editItemAction"
            text: "Edit"
            onTriggered: list.screen.requestEditItem(rowMenu.itemId)
        }
        MenuItem {
            objectName: "toggleItemAction"
            text: rowMenu.isChecked ? "Untick" : "Tick"
            onTriggered: list.screen.toggleItem(rowMenu.itemId, rowMenu.isChecked)
        }
        MenuItem {
            objectName: "deleteItemAction"
            text: "Delete"
            onTriggered: list.screen.deleteItem(rowMenu.itemId)
        }
    }

    delegate: Item {
        id: row

        required property int index
        required property string itemId
        required property bool isChecked

        required property string name
        required property string quantityText
        required property bool hasPerson
        required property string personLabel
        required property string personName
        required property string personInitial
        required property color personColor
        required property var personAvatarUrl

        readonly property int uncheckedCount: list.itemsModel.uncheckedCount
        readonly property bool firstTicked: isChecked && index === uncheckedCount && uncheckedCount > 0
        readonly property bool dragged: list.draggedRow === index

        objectName: "itemRow"
        width: list.width
        height: tile.implicitHeight + (firstTicked ? 20 : 0)
        z: dragged ? 5 : 0
        Accessible.role: Accessible.ListItem
        Accessible.name: name + (quantityText !== "" ? ", " + quantityText : "")
        Accessible.checkable: true
        Accessible.checked: isChecked
        Accessible.focusable: true
        Accessible.focused: ListView.isCurrentItem && list.activeFocus

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: eventPoint => rowMenu.openFor(row.index, eventPoint.position)
        }

        AnimatedItemTile {
            id: tile
            width: parent.width
            y: (row.firstTicked ? 20 : 0) + (row.dragged ? list.dragOffset : list.shiftFor(row.index, height))
            itemId: row.itemId
            name: row.name
            quantityText: row.quantityText
            isChecked: row.isChecked
            hasPerson: row.hasPerson
            personLabel: row.personLabel
            personName: row.personName
            personInitial: row.personInitial
            personColor: row.personColor
            personAvatarUrl: row.personAvatarUrl
            sectionIndex: row.isChecked ? row.index - row.uncheckedCount : row.index
            showDragHandle: !row.isChecked && row.uncheckedCount > 1
            dragIndex: row.isChecked ? -1 : row.index
            lift: row.dragged ? 1 : 0
            focusRing: row.ListView.isCurrentItem && list.showsRowFocus
            shadowLayer: shadowLayer
            shadowLayerOrigin: Qt.point(row.x + x, row.y + y)
            Behavior on lift { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

            onToggleRequested: {
                list.currentIndex = row.index
                list.screen.toggleItem(row.itemId, row.isChecked)
            }
            onDeleteRequested: list.screen.deleteItem(row.itemId)
            onEditRequested: {
                list.currentIndex = row.index
                list.screen.requestEditItem(row.itemId)
            }
            onDragMoved: dy => list.moveDrag(row.index, dy, height)
            onDragEnded: dy => list.endDrag(row.index, dy)
        }

        Connections {
            target: list.screen
            function onItemDeleteFailed(itemId) {
                if (itemId === row.itemId)
                    tile.restoreSwipe()
            }
        }
    }

    // Scrolls the view while a dragged row is held near its top or bottom edge, faster the
    // closer it is, so that rows out of sight can be reached.
    Timer {
        objectName: "autoScrollTimer"
        interval: 16
        repeat: true
        running: list.draggedRow >= 0
        onTriggered: {
            const row = list.itemAtIndex(list.draggedRow)
            if (!row)
                return
            const top = row.y + list.dragOffset - list.contentY
            const bottom = top + list.draggedHeight
            let step = 0
            if (top < list.autoScrollEdge)
                step = -Math.min(12, (list.autoScrollEdge - top) / 4 + 1)
            else if (bottom > list.height - list.autoScrollEdge)
                step = Math.min(12, (bottom - list.height + list.autoScrollEdge) / 4 + 1)
            if (step === 0)
                return
            const lowest = list.originY
            const highest = Math.max(lowest, list.originY + list.contentHeight - list.height)
            const next = Math.max(lowest, Math.min(highest, list.contentY + step))
            if (next !== list.contentY) {
                list.contentY = next
                list.dropRow = list.dropIndexNow()
            }
        }
    }

    // The heights of the unticked rows as drawn; rows not made yet count as high as the
    // dragged one.
    function uncheckedHeights() {
        const heights = []
        for (let i = 0; i < itemsModel.uncheckedCount; ++i) {
            const row = itemAtIndex(i)
            heights.push(row ? row.height : draggedHeight)
        }
        return heights
    }
    function dropIndexNow() {
        return screen.dropIndex(uncheckedHeights(), draggedRow, dragOffset)
    }

    // Rows between the dragged row and its drop place step aside by the dragged row's height.
    function shiftFor(rowIndex, rowHeight) {
        if (draggedRow < 0 || rowIndex === draggedRow)
            return 0
        if (draggedRow < dropRow && rowIndex > draggedRow && rowIndex <= dropRow)
            return -draggedHeight
        if (draggedRow > dropRow && rowIndex < draggedRow && rowIndex >= dropRow)
            return draggedHeight
        return 0
    }
    function moveDrag(rowIndex, dy, rowHeight) {
        if (draggedRow !== rowIndex) {
            draggedRow = rowIndex
            draggedHeight = rowHeight
            dragStartContentY = contentY
            interactive = false
        }
        pointerOffset = dy
        dropRow = dropIndexNow()
    }
    function endDrag(rowIndex, dy) {
        if (draggedRow !== rowIndex)
            return
        pointerOffset = dy
        const target = dropIndexNow()
        draggedRow = -1
        dropRow = -1
        pointerOffset = 0
        interactive = true
        // The state takes the target counted before the dragged row is taken out.
        if (target >= 0)
            screen.reorderItems(rowIndex, target > rowIndex ? target + 1 : target)
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The current list's items: the unticked section (reorderable by the handles), a gap of 20
// when both sections hold rows, then the ticked section and 88 of free space under the
// floating buttons. Rows are made lazily and keyed by item id through the model. Pulling down
// past the top asks for a reload. The view forwards every gesture to `screen`.
ListView {
    id: list

    required property QtObject screen
    readonly property ItemsListModel itemsModel: screen.items

    // The drag under way: the row, its offset and the row it would land on.
    property int draggedRow: -1
    property real dragOffset: 0
    property int dropRow: -1
    readonly property real pullThreshold: 64

    model: itemsModel
    clip: true
    spacing: 0
    boundsBehavior: Flickable.DragAndOvershootBounds
    boundsMovement: Flickable.FollowBoundsBehavior
    reuseItems: false
    footer: Item { width: list.width; height: 88 }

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

    delegate: Item {
        id: row

        required property int index
        required property string itemId
        required property string name
        required property string quantityText
        required property bool isChecked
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
            Behavior on lift { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

            onToggleRequested: list.screen.toggleItem(row.itemId, row.isChecked)
            onDeleteRequested: list.screen.deleteItem(row.itemId)
            onEditRequested: list.screen.requestEditItem(row.itemId)
            onDragMoved: dy => list.moveDrag(row.index, dy, height)
            onDragEnded: dy => list.endDrag(row.index, dy, height)
        }
    }

    // Rows between the dragged row and its drop place step aside by one row.
    function shiftFor(rowIndex, rowHeight) {
        if (draggedRow < 0 || rowIndex === draggedRow)
            return 0
        if (draggedRow < dropRow && rowIndex > draggedRow && rowIndex <= dropRow)
            return -rowHeight
        if (draggedRow > dropRow && rowIndex < draggedRow && rowIndex >= dropRow)
            return rowHeight
        return 0
    }
    function moveDrag(rowIndex, dy, rowHeight) {
        draggedRow = rowIndex
        dragOffset = dy
        const last = itemsModel.uncheckedCount - 1
        dropRow = Math.max(0, Math.min(last, rowIndex + Math.round(dy / rowHeight)))
        interactive = false
    }
    function endDrag(rowIndex, dy, rowHeight) {
        const last = itemsModel.uncheckedCount - 1
        const target = Math.max(0, Math.min(last, rowIndex + Math.round(dy / rowHeight)))
        draggedRow = -1
        dropRow = -1
        dragOffset = 0
        interactive = true
        // The state takes the target counted before the dragged row is taken out.
        screen.reorderItems(rowIndex, target > rowIndex ? target + 1 : target)
    }
}

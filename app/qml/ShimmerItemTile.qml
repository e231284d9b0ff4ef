import QtQuick
import Brelo

// One placeholder row shaped like an item row: a rounded card holding a circle for the tick
// box and two bars of different widths for the item's text. Rows alternate their bar widths
// so that a list of them looks like a list of different items.
Item {
    id: tile

    required property int index
    property bool showCard: true
    property bool showShapes: true
    // Between fill and border: a light neutral grey a little darker than the card.
    readonly property color placeholderGrey: "#E5E5EA"

    implicitWidth: 360
    implicitHeight: 64

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: BreloColors.fill
        visible: tile.showCard
    }

    Rectangle {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        radius: 12
        color: tile.placeholderGrey
        visible: tile.showShapes
    }

    Column {
        x: 56
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        visible: tile.showShapes

        Rectangle {
            objectName: "firstBar"
            width: 80 + (tile.index % 3) * 40
            height: 14
            radius: 7
            color: tile.placeholderGrey
        }
        Rectangle {
            objectName: "secondBar"
            width: tile.index % 2 === 0 ? 50 : 70
            height: 10
            radius: 5
            color: tile.placeholderGrey
            opacity: 0.6
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Brelo

// A non-scrolling list of placeholder rows under one sheen, shown while items load. The cards
// stay in their fill colour; the sheen runs over the circles and bars on them, so the rows
// keep their look of a list of items.
Item {
    id: list

    property int rowCount: 8
    property real spacing: 8

    implicitWidth: 360
    implicitHeight: rowCount > 0 ? rowCount * 64 + (rowCount - 1) * spacing : 0

    Column {
        width: list.width
        spacing: list.spacing

        Repeater {
            model: list.rowCount
            ShimmerItemTile {
                width: list.width
                showShapes: false
            }
        }
    }

    ShimmerLoading {
        anchors.fill: parent

        Column {
            width: list.width
            spacing: list.spacing

            Repeater {
                model: list.rowCount
                ShimmerItemTile {
                    objectName: "shimmerRow"
                    width: list.width
                    showCard: false
                }
            }
        }
    }
}

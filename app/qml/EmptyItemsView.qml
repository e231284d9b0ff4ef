import QtQuick
import Brelo

// The view of a list without items: the floating basket badge and two lines of text. Its
// entrance plays once, when it is first shown; the float runs only while it is active.
Item {
    id: empty

    property bool active: true
    property bool entered: false

    onActiveChanged: if (active && !entered) entered = true
    Component.onCompleted: if (active) entered = true

    Column {
        anchors.centerIn: parent
        spacing: 0

        Item {
            id: badge
            objectName: "emptyBadge"
            width: 80
            height: 80
            anchors.horizontalCenter: parent.horizontalCenter
            opacity: empty.entered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 800; easing.type: Easing.OutCubic } }
            property real rise: empty.entered ? 8 : 0
            Behavior on rise { NumberAnimation { duration: 800; easing.type: Easing.OutCubic } }
            property real bob
            SequentialAnimation on bob {
                running: empty.active && empty.visible
                loops: Animation.Infinite
                NumberAnimation { from: 0; to: 8; duration: 2000; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 8; to: 0; duration: 2000; easing.type: Easing.InOutQuad }
            }
            transform: Translate { y: -badge.rise - badge.bob }

            // A soft halo of the primary colour about 10 pixels wide all around the badge, from
            // the shared shadow pictures (no offscreen effect of its own).
            BoxShadows {
                anchors.fill: circle
                radius: 40
                shadows: [{
                    color: Qt.rgba(BreloColors.primary.r, BreloColors.primary.g, BreloColors.primary.b, 0.2),
                    offset: Qt.point(0, 0),
                    blurRadius: 10,
                    spreadRadius: 1
                }]
            }
            Rectangle {
                id: circle
                anchors.fill: parent
                radius: 40
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(BreloColors.primary.r, BreloColors.primary.g, BreloColors.primary.b, 0.2) }
                    GradientStop { position: 1; color: Qt.rgba(BreloColors.primary.r, BreloColors.primary.g, BreloColors.primary.b, 0.1) }
                }
            }
            VectorIcon {
                anchors.centerIn: parent
                width: 36
                height: 36
                name: "basket"
                color: BreloColors.primary
            }
        }
        Item { width: 1; height: 24 }
        Column {
            id: texts
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            opacity: empty.entered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
            property real drop: empty.entered ? 0 : 10
            Behavior on drop { NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
            transform: Translate { y: texts.drop }
            Text {
                text: "No items yet"
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: BreloColors.textSecondary
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                text: "Tap + to add your first item"
                font.pixelSize: 13
                color: BreloColors.textSecondary
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }
}

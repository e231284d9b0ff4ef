import QtQuick
import Brelo

// A thin indeterminate progress bar across its width.
Item {
    id: bar

    property color color: BreloColors.primary

    implicitHeight: 3
    clip: true

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(bar.color.r, bar.color.g, bar.color.b, 0.2)
    }
    Rectangle {
        id: runner
        width: bar.width * 0.35
        height: bar.height
        color: bar.color

        NumberAnimation on x {
            from: -runner.width
            to: bar.width
            duration: 1200
            easing.type: Easing.InOutQuad
            loops: Animation.Infinite
            running: bar.visible
        }
    }
}

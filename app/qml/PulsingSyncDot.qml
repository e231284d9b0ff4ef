import QtQuick
import Brelo

// The sync chip's dot: a filled circle 6 across in `color`; while `isPulsing`, a ring of the
// same colour grows from 1 to 1.8 times its size and fades from 0.6 to 0 behind it, every
// 1200 ms. A dot that stops pulsing returns its ring to the start.
Item {
    id: dot

    property color color: BreloColors.warning
    property bool isPulsing: false

    implicitWidth: 14
    implicitHeight: 14

    Rectangle {
        id: ring
        objectName: "pulseRing"
        anchors.centerIn: parent
        width: 6
        height: 6
        radius: 3
        color: "transparent"
        border.width: 1.5
        border.color: dot.color
        opacity: 0.6
        visible: dot.isPulsing
    }

    Rectangle {
        anchors.centerIn: parent
        width: 6
        height: 6
        radius: 3
        color: dot.color
    }

    ParallelAnimation {
        id: pulse
        running: dot.isPulsing && dot.visible
        loops: Animation.Infinite
        NumberAnimation {
            target: ring
            property: "opacity"
            from: 0.6
            to: 0
            duration: 1200
            easing.type: Easing.OutQuad
        }
        NumberAnimation {
            target: ring
            property: "scale"
            from: 1
            to: 1.8
            duration: 1200
            easing.type: Easing.OutQuad
        }
        onRunningChanged: {
            if (!running) {
                ring.opacity = 0.6
                ring.scale = 1
            }
        }
    }
}

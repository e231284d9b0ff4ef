import QtQuick
import Brelo

// An indeterminate circular progress indicator.
Item {
    id: spinner

    property color color: BreloColors.primary
    property real lineWidth: 2.5

    implicitWidth: 24
    implicitHeight: 24

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const radius = (Math.min(width, height) - spinner.lineWidth) / 2
            context.strokeStyle = spinner.color
            context.lineWidth = spinner.lineWidth
            context.lineCap = "round"
            context.beginPath()
            context.arc(width / 2, height / 2, radius, 0, Math.PI * 1.5)
            context.stroke()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: spinner
            function onColorChanged() { arc.requestPaint() }
        }
    }

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible
    }
}

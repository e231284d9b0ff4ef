import QtQuick
import Qt5Compat.GraphicalEffects

// Paints its content in a moving sheen: every painted pixel keeps its coverage, and its
// colour comes from a diagonal gradient (#E8E8ED, #F5F5F7, #E8E8ED) whose bright band sweeps
// across all of the content at once every 1.5 seconds.
Item {
    id: shimmer

    default property alias content: source.data
    // Runs from -2 to 2 on an ease-in-out sine curve, then starts again.
    property real sweep

    function clamped(position) { return Math.max(0, Math.min(1, position)) }
    // A corner of the box turned by sweep × 0.5 radians about its centre.
    function rotatedCorner(cornerX, cornerY) {
        const angle = sweep * 0.5
        const dx = cornerX - width / 2
        const dy = cornerY - height / 2
        return Qt.point(width / 2 + dx * Math.cos(angle) - dy * Math.sin(angle),
                        height / 2 + dx * Math.sin(angle) + dy * Math.cos(angle))
    }

    NumberAnimation on sweep {
        from: -2
        to: 2
        duration: 1500
        easing.type: Easing.InOutSine
        loops: Animation.Infinite
        running: shimmer.visible
    }

    Item {
        id: source
        anchors.fill: parent
        visible: false
    }

    LinearGradient {
        objectName: "sheen"
        anchors.fill: parent
        source: source
        start: shimmer.rotatedCorner(0, 0)
        end: shimmer.rotatedCorner(shimmer.width, shimmer.height)
        gradient: Gradient {
            GradientStop { position: shimmer.clamped(shimmer.sweep - 1); color: "#E8E8ED" }
            GradientStop { position: shimmer.clamped(shimmer.sweep); color: "#F5F5F7" }
            GradientStop { position: shimmer.clamped(shimmer.sweep + 1); color: "#E8E8ED" }
        }
    }
}

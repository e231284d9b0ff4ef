import QtQuick
import Qt5Compat.GraphicalEffects
import Brelo

// The shared glass surface: the content behind it blurred, the glass gradient over it, a light
// border, rounded corners and the xl shadow. `backdrop` is the item the panel stands on.
Item {
    id: panel

    property Item backdrop: null
    property real radius: 24
    property real borderWidth: 1
    property var shadows: BreloShadows.xl
    default property alias content: contentArea.data

    BoxShadows {
        anchors.fill: parent
        shadows: panel.shadows
        radius: panel.radius
    }

    // The backdrop's pixels under the panel, blurred (sigma 50) and cut to the panel's shape.
    Item {
        id: blurredBackdrop
        anchors.fill: parent
        visible: panel.backdrop !== null

        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            visible: false
            sourceItem: panel.backdrop
            sourceRect: panel.backdrop
                        ? Qt.rect(panel.x, panel.y, panel.width, panel.height) : Qt.rect(0, 0, 0, 0)
        }
        FastBlur {
            id: blur
            anchors.fill: parent
            visible: false
            source: behind
            radius: 64
            transparentBorder: false
        }
        OpacityMask {
            anchors.fill: parent
            source: blur
            maskSource: Rectangle {
                width: panel.width
                height: panel.height
                radius: panel.radius
                visible: false
            }
        }
    }

    GradientRectangle {
        anchors.fill: parent
        gradient: BreloColors.glassGradient
        radius: panel.radius
        borderColor: BreloColors.glassBorderLight
        borderWidth: panel.borderWidth
    }

    Item {
        id: contentArea
        anchors.fill: parent
    }
}

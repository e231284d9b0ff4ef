import QtQuick
import Brelo

// The shared glass surface: the backdrop behind it blurred, the glass gradient over it, a
// light border, rounded corners and the xl shadow. `backdrop` is the gradient the panel stands
// on; the panel's x and y are its place on it. The surface is a picture painted once for each
// size and place, not an effect redrawn with every frame.
Item {
    id: panel

    property GradientRectangle backdrop: null
    property real radius: 24
    property real borderWidth: 1
    property var shadows: BreloShadows.xl
    default property alias content: contentArea.data

    BoxShadows {
        anchors.fill: parent
        shadows: panel.shadows
        radius: panel.radius
        // Over a backdrop the glass is opaque inside its corners.
        hollow: panel.backdrop !== null
    }

    GlassSurface {
        anchors.fill: parent
        backdrop: panel.backdrop
        backdropRect: Qt.rect(panel.x, panel.y, panel.width, panel.height)
        // As a blur of radius 64 on the GPU.
        blurSigma: 50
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

import QtQuick
import Brelo

// The place of the main screen: the shared background until the main screen is built here.
Item {
    GradientRectangle {
        anchors.fill: parent
        gradient: BreloColors.backgroundGradient
    }
}

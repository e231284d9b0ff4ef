import QtQuick
import Brelo

// The product's mark: a rounded square in the brand gradient with the accent shadow and a
// white shopping cart.
Item {
    id: mark

    property real size: 88

    implicitWidth: size
    implicitHeight: size

    BoxShadows {
        anchors.fill: parent
        shadows: BreloShadows.accentList()
        radius: mark.size * 0.27
    }
    GradientRectangle {
        anchors.fill: parent
        gradient: BreloColors.brandGradient
        radius: mark.size * 0.27
    }
    VectorIcon {
        anchors.centerIn: parent
        width: mark.size * 0.5
        height: width
        name: "shopping_cart"
        color: "white"
    }
}

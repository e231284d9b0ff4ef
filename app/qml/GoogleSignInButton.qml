import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The "Sign in with Google" button: a white surface with a press ripple, the Google mark and
// the label.
AbstractButton {
    id: button

    text: "Sign in with Google"
    implicitHeight: 56
    hoverEnabled: true

    background: Rectangle {
        radius: 16
        color: "white"
        border.color: BreloColors.borderLight
        border.width: 1
        clip: true

        // The press ripple: a circle growing from where the press began.
        Rectangle {
            property real originX: button.pressX
            property real originY: button.pressY
            readonly property real reach: Math.hypot(Math.max(originX, button.width - originX),
                                                     Math.max(originY, button.height - originY))
            width: 2 * reach * growth
            height: width
            radius: width / 2
            x: originX - width / 2
            y: originY - height / 2
            color: Qt.rgba(0, 0, 0, 0.06)
            opacity: button.pressed ? 1 : 0
            property real growth: button.pressed ? 1 : 0
            Behavior on growth { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
            Behavior on opacity { NumberAnimation { duration: 250 } }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Qt.rgba(0, 0, 0, button.hovered && !button.pressed ? 0.02 : 0)
        }
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 12

            VectorIcon {
                objectName: "googleLogo"
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                name: "google_logo"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font.family: BreloTheme.fontFamily
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: BreloColors.textPrimary
            }
        }
    }
}

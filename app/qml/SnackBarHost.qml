pragma ComponentBehavior: Bound
import QtQuick
import Brelo

// Draws a screen's StyledSnackBar: the banner floats a little above the bottom edge of this
// item (which fills the screen). A new banner slides in while the one it replaces leaves; two
// banner slots take turns so that the leaving one can finish its exit.
Item {
    id: host

    property StyledSnackBar bar: null

    z: 1000

    component Banner: Rectangle {
        id: banner

        required property int slotIndex
        readonly property bool active: host.bar !== null && host.bar.shown
                                       && host.bar.serial % 2 === slotIndex
        property string message: ""
        property var config: null

        objectName: "snackBanner"
        width: Math.min(host.width - 32, 560)
        height: Math.max(52, textLabel.implicitHeight + 2 * 14)
        x: (host.width - width) / 2
        y: host.height - height - 24 + (active ? 0 : 16)
        radius: 14
        color: config ? config.backgroundColor : "transparent"
        opacity: active ? 1 : 0
        visible: opacity > 0

        Behavior on opacity { NumberAnimation { duration: banner.active ? 250 : 200 } }
        Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

        onActiveChanged: {
            if (active) {
                message = host.bar.message
                config = host.bar.config
            }
        }
        Connections {
            target: host.bar
            // The same slot comes round again while it is still leaving.
            function onBannerChanged() {
                if (banner.active) {
                    banner.message = host.bar.message
                    banner.config = host.bar.config
                }
            }
        }

        Rectangle {
            id: iconCircle
            objectName: "snackIconCircle"
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            radius: 15
            color: banner.config ? banner.config.iconBackgroundColor : "transparent"

            VectorIcon {
                objectName: "snackIcon"
                anchors.centerIn: parent
                width: 18
                height: 18
                name: banner.config ? banner.config.icon : ""
                color: banner.config ? banner.config.iconColor : "white"
            }
        }
        Text {
            id: textLabel
            objectName: "snackText"
            anchors.left: iconCircle.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: banner.message
            wrapMode: Text.Wrap
            color: "white"
            font.family: BreloTheme.fontFamily
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }

    Banner { slotIndex: 0 }
    Banner { slotIndex: 1 }
}

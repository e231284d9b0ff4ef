import QtQuick
import QtQuick.Controls.Basic
import Brelo

// What stands in place of the lists while the App Lock is closed: the background, and once the
// lock has decided, a card with the mark, what is going on and the "Unlock" button that asks
// the system to verify the user again. Enter or Space on the focused button does the same.
Item {
    id: screen

    required property AppLock lock

    readonly property bool deciding: lock.state === AppLock.Deciding

    GradientRectangle {
        id: background
        anchors.fill: parent
        gradient: BreloColors.backgroundGradient
    }

    // Swallows pointer input, so nothing behind the lock can be reached.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    GlassPanel {
        id: card
        objectName: "lockCard"

        visible: !screen.deciding
        backdrop: background
        radius: 28
        borderWidth: 1.5
        width: Math.min(400, screen.width - 48)
        height: column.implicitHeight + 2 * 40
        anchors.centerIn: parent

        Column {
            id: column
            x: 36
            y: 40
            width: parent.width - 2 * 36
            spacing: 0

            BrandMark {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 72
            }

            Item { width: 1; height: 24 }

            Text {
                objectName: "lockTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Brelo is locked"
                font.family: BreloTheme.fontFamily
                font.pixelSize: 24
                font.weight: Font.Bold
                color: BreloColors.textPrimary
            }

            Item { width: 1; height: 8 }

            Text {
                objectName: "lockMessage"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: screen.lock.authenticating
                      ? "Waiting for you to authenticate…"
                      : screen.lock.attemptFailed
                        ? "You were not verified. Your lists stay hidden until you are."
                        : "Authenticate to see your lists."
                font.family: BreloTheme.fontFamily
                font.pixelSize: 15
                color: screen.lock.attemptFailed && !screen.lock.authenticating
                       ? BreloColors.destructive : BreloColors.textSecondary
            }

            Item { width: 1; height: 32 }

            AbstractButton {
                id: unlockButton
                objectName: "unlockButton"

                width: parent.width
                height: 52
                text: screen.lock.attemptFailed ? "Try Again" : "Unlock"
                enabled: !screen.lock.authenticating
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: screen.lock.unlock()

                background: Item {
                    BoxShadows {
                        anchors.fill: parent
                        shadows: BreloShadows.accentList()
                        radius: 16
                        visible: unlockButton.enabled
                    }
                    GradientRectangle {
                        anchors.fill: parent
                        radius: 16
                        gradient: BreloColors.primaryGradient
                        opacity: unlockButton.enabled ? (unlockButton.pressed ? 0.85 : 1) : 0.5
                    }
                    // The keyboard focus ring.
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -4
                        radius: 20
                        color: "transparent"
                        border.color: BreloColors.primary
                        border.width: 2
                        visible: unlockButton.visualFocus
                    }
                }
                contentItem: Item {
                    Spinner {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        color: "white"
                        visible: screen.lock.authenticating
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: !screen.lock.authenticating
                        text: unlockButton.text
                        font.family: BreloTheme.fontFamily
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
            }
        }
    }

    Component.onCompleted: unlockButton.forceActiveFocus()
}

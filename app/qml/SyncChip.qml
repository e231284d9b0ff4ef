import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The header's sync chip: a pill tinted with the chip's colour at 10 %, the pulsing dot and the
// label. A tap retries the sync (ignored while a retry runs). While changes the server refused
// are set aside, a tap opens the "Changes not saved" panel instead, where they can be sent
// again or discarded.
AbstractButton {
    id: chip

    required property ShoppingListScreen screen
    // The signed-in user's set-aside changes.
    required property ChangesNotSaved notSaved

    readonly property bool opensSetAsideChanges: notSaved.count > 0

    objectName: "syncChip"
    implicitWidth: content.implicitWidth + 24
    implicitHeight: 30
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: "Sync status: " + screen.chipLabel
    Accessible.description: ToolTip.text
    Keys.onReturnPressed: chip.clicked()
    Keys.onEnterPressed: chip.clicked()

    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: (screen.syncIssueMessage.length > 0 ? screen.syncIssueMessage + "\n" : "")
                  + (opensSetAsideChanges ? "Show the changes the server did not accept"
                                          : "Sync again")

    onClicked: {
        if (chip.opensSetAsideChanges)
            chip.notSaved.openChangesNotSaved()
        else
            chip.screen.retrySync()
    }

    background: Item { // qmllint disable deferred-property-id
        BoxShadows {
            anchors.fill: parent
            radius: height / 2
            shadows: BreloShadows.subtle
        }
        Rectangle {
            id: pill
            anchors.fill: parent
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 1)
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Qt.rgba(chip.screen.chipColor.r, chip.screen.chipColor.g,
                               chip.screen.chipColor.b, chip.pressed ? 0.22 : chip.hovered ? 0.15 : 0.10)
            }
        }
        // The keyboard focus ring.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: BreloColors.primary
            visible: chip.visualFocus
        }
    }

    contentItem: Item { // qmllint disable deferred-property-id
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            PulsingSyncDot {
                objectName: "syncDot"
                anchors.verticalCenter: parent.verticalCenter
                color: chip.screen.chipColor
                isPulsing: chip.screen.chipPulsing
            }
            Label {
                objectName: "syncLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: chip.screen.chipLabel
                color: chip.screen.chipColor
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            VectorIcon {
                objectName: "setAsideMark"
                visible: chip.opensSetAsideChanges
                name: "warning"
                color: BreloColors.warning
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}

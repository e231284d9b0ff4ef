import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brelo

// A list's options, opened by a long press on its tab: its name, its owner and contributors,
// and the actions the signed-in user may take on it. Every action closes the sheet first;
// what it does goes to the screen by the list's id, which finds the list again (or does
// nothing when it is gone).
BottomSheet {
    id: sheet

    required property ShoppingListScreen screen

    signal renameRequested(string listId, string name)
    signal leaveRequested(string listId, string name)
    signal deleteRequested(string listId, string name)
    signal clearTickedRequested(string listId)
    signal clearAllRequested(string listId)

    objectName: "listOptionsSheet"

    function openFor(listId) {
        if (options.openFor(sheet.screen, listId))
            sheet.open()
    }
    onClosed: options.close()

    ListOptions {
        id: options
    }

    // Runs an action after the sheet has closed.
    function act(action) {
        sheet.close()
        action()
    }

    component Caption: Label {
        font.pixelSize: 11
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        color: BreloColors.textSecondary
        Layout.leftMargin: 20
        Layout.topMargin: 8
    }

    component MemberRow: RowLayout {
        id: member
        required property string name
        required property string initial
        required property color color
        required property string avatarUrl
        required property bool isYou
        objectName: "memberRow"
        spacing: 12
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.fillWidth: true
        ProfileCircle {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            color: member.color
            initial: member.initial
            avatarUrl: member.avatarUrl
            letterSize: 14
        }
        Label {
            Layout.fillWidth: !member.isYou
            Layout.maximumWidth: member.isYou ? implicitWidth : -1
            text: member.name
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 16
            color: BreloColors.textPrimary
        }
        Rectangle {
            visible: member.isYou
            implicitWidth: youLabel.implicitWidth + 16
            implicitHeight: youLabel.implicitHeight + 6
            radius: height / 2
            color: Qt.rgba(BreloColors.primary.r, BreloColors.primary.g, BreloColors.primary.b, 0.10)
            Label {
                id: youLabel
                anchors.centerIn: parent
                text: "You"
                color: BreloColors.primary
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
        Item { visible: member.isYou; Layout.fillWidth: true }
    }

    ColumnLayout {
        width: parent.width
        spacing: 8

        Label {
            objectName: "listOptionsTitle"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            text: options.listName
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 22
            font.weight: Font.Bold
            color: BreloColors.textPrimary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Spinner {
            objectName: "membersSpinner"
            visible: options.isLoadingMembers
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
        }

        ColumnLayout {
            objectName: "members"
            visible: !options.isLoadingMembers
            Layout.fillWidth: true
            spacing: 8
            Caption { text: "OWNER" }
            Repeater {
                model: options.owner
                delegate: MemberRow {}
            }
            Label {
                objectName: "unknownOwner"
                visible: options.owner.count === 0
                Layout.leftMargin: 20
                text: "Unknown owner"
                color: BreloColors.textSecondary
                font.pixelSize: 15
            }
            Caption {
                visible: options.contributors.count > 0
                text: "CONTRIBUTORS"
            }
            Repeater {
                model: options.contributors
                delegate: MemberRow {}
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.preferredHeight: 1
            color: BreloColors.separatorLight
        }

        ColumnLayout {
            objectName: "listActions"
            Layout.fillWidth: true
            spacing: 0
            SheetActionRow {
                objectName: "moveLeftAction"
                visible: options.canMoveLeft
                Layout.fillWidth: true
                text: "Move Left"
                accent: BreloColors.textSecondary
                iconName: "arrow_back"
                onClicked: { const id = options.listId; sheet.act(() => sheet.screen.moveListBy(id, -1)) }
            }
            SheetActionRow {
                objectName: "moveRightAction"
                visible: options.canMoveRight
                Layout.fillWidth: true
                text: "Move Right"
                accent: BreloColors.textSecondary
                iconName: "arrow_forward"
                onClicked: { const id = options.listId; sheet.act(() => sheet.screen.moveListBy(id, 1)) }
            }
            SheetActionRow {
                objectName: "renameAction"
                visible: options.isOwner
                Layout.fillWidth: true
                text: "Rename List"
                accent: BreloColors.primary
                iconName: "edit"
                onClicked: {
                    const id = options.listId
                    const name = options.listName
                    sheet.act(() => sheet.renameRequested(id, name))
                }
            }
            SheetActionRow {
                objectName: "shareAction"
                visible: options.isOwner
                Layout.fillWidth: true
                text: "Share List"
                accent: BreloColors.success
                iconName: "share"
                onClicked: { const id = options.listId; sheet.act(() => sheet.screen.requestShareCode(id)) }
            }
            SheetActionRow {
                objectName: "clearTickedAction"
                visible: options.isOwner
                Layout.fillWidth: true
                text: "Clear Ticked Items"
                accent: BreloColors.warning
                iconName: "check_circle_outline"
                onClicked: { const id = options.listId; sheet.act(() => sheet.clearTickedRequested(id)) }
            }
            SheetActionRow {
                objectName: "clearAllAction"
                visible: options.isOwner
                Layout.fillWidth: true
                text: "Clear All Items"
                accent: BreloColors.warning
                iconName: "clear_all"
                onClicked: { const id = options.listId; sheet.act(() => sheet.clearAllRequested(id)) }
            }
            SheetActionRow {
                objectName: "deleteAction"
                visible: options.isOwner
                Layout.fillWidth: true
                text: "Delete List"
                accent: BreloColors.destructive
                isDanger: true
                iconName: "delete_outline"
                onClicked: {
                    const id = options.listId
                    const name = options.listName
                    sheet.act(() => sheet.deleteRequested(id, name))
                }
            }
            SheetActionRow {
                objectName: "leaveAction"
                visible: !options.isOwner
                Layout.fillWidth: true
                text: "Leave List"
                accent: BreloColors.destructive
                isDanger: true
                iconName: "exit_to_app"
                onClicked: {
                    const id = options.listId
                    const name = options.listName
                    sheet.act(() => sheet.leaveRequested(id, name))
                }
            }
        }
    }
}

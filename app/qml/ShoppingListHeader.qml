import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brelo

// The top of the main screen's panel: the status row (sync chip; the user's avatar and the
// sign-out button) and, 12 below, the strip of list tabs. It opens the list sheets and the list
// dialogs itself; what they decide goes to the screen.
Item {
    id: header

    required property ShoppingListScreen screen
    // The signed-in user's set-aside changes, reached from the sync chip.
    required property ChangesNotSaved notSaved

    objectName: "shoppingListHeader"
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        RowLayout {
            objectName: "statusRow"
            Layout.fillWidth: true
            spacing: 0

            SyncChip {
                screen: header.screen
                notSaved: header.notSaved
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: avatarButton
                objectName: "avatarButton"
                implicitWidth: 32 + 4
                implicitHeight: 32
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Profile"
                Keys.onReturnPressed: avatarButton.clicked()
                Keys.onEnterPressed: avatarButton.clicked()
                ToolTip.visible: hovered
                ToolTip.text: "Profile"
                ToolTip.delay: 600
                onClicked: header.profileSheet().show(header.screen.userProfile)
                background: Rectangle {
                    x: 1
                    width: 34
                    height: 34
                    y: -1
                    radius: 17
                    color: "transparent"
                    border.width: avatarButton.visualFocus ? 2 : 0
                    border.color: BreloColors.primary
                }
                contentItem: Item {
                    BoxShadows {
                        // The avatar's glow: its colour at 25 %, offset (0, 2), blur 8.
                        width: 32
                        height: 32
                        radius: 16
                        shadows: [{ color: Qt.rgba(header.screen.avatarColor.r,
                                                   header.screen.avatarColor.g,
                                                   header.screen.avatarColor.b, 0.25),
                                    offset: Qt.point(0, 2), blurRadius: 8 }]
                    }
                    Rectangle {
                        width: 32
                        height: 32
                        radius: 16
                        color: "white"
                        ProfileCircle {
                            objectName: "currentUserAvatar"
                            anchors.fill: parent
                            anchors.margins: 2
                            color: header.screen.avatarColor
                            initial: header.screen.avatarInitial
                            avatarUrl: header.screen.avatarUrl
                            letterSize: 12
                        }
                    }
                }
            }
            ToolButton {
                id: signOutButton
                objectName: "signOutButton"
                implicitWidth: 36
                implicitHeight: 36
                focusPolicy: Qt.StrongFocus
                background: Rectangle {
                    radius: 18
                    color: signOutButton.down ? Qt.rgba(0, 0, 0, 0.08)
                           : signOutButton.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent"
                    border.width: signOutButton.visualFocus ? 2 : 0
                    border.color: BreloColors.primary
                }
                icon.source: "qrc:/Brelo/icons/logout.svg"
                icon.color: BreloColors.textTertiary
                icon.width: 20
                icon.height: 20
                Accessible.name: "Sign out"
                Keys.onReturnPressed: signOutButton.clicked()
                Keys.onEnterPressed: signOutButton.clicked()
                ToolTip.visible: hovered
                ToolTip.text: "Sign out"
                ToolTip.delay: 600
                onClicked: header.screen.signOut()
            }
        }

        ListTabStrip {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            screen: header.screen
            onOptionsRequested: listId => header.optionsSheet().openFor(listId)
            onAddListRequested: addListSheet.open()
        }
    }

    // The sheets and dialogs that only a tap opens are made then, not with the screen. The
    // add-list sheet and the list name dialogs stay, as the keyboard reaches them directly.
    function profileSheet(): ProfileSheet {
        profileSheetLoader.active = true
        return profileSheetLoader.item as ProfileSheet
    }
    function optionsSheet(): ListOptionsSheet {
        optionsSheetLoader.active = true
        return optionsSheetLoader.item as ListOptionsSheet
    }
    function shareDialog(): ShareCodeDialog {
        shareDialogLoader.active = true
        return shareDialogLoader.item as ShareCodeDialog
    }
    function confirmDialog(): ConfirmDialog {
        confirmDialogLoader.active = true
        return confirmDialogLoader.item as ConfirmDialog
    }
    Loader {
        id: profileSheetLoader
        active: false
        sourceComponent: Component {
            ProfileSheet {}
        }
    }
    Loader {
        id: optionsSheetLoader
        active: false
        sourceComponent: Component {
            ListOptionsSheet {
                screen: header.screen // qmllint disable unqualified
                onRenameRequested: (listId, name) => renameDialog.openFor(listId, name)
                onLeaveRequested: (listId, name) => header.confirmDialog().ask(
                    "Leave List?", "You will no longer have access to \"" + name + "\".", "Leave",
                    () => header.screen.leaveList(listId))
                onDeleteRequested: (listId, name) => header.confirmDialog().ask(
                    "Delete List?", "This will permanently delete \"" + name + "\" and all its items.",
                    "Delete", () => header.screen.deleteList(listId))
                onClearTickedRequested: listId => header.confirmDialog().ask(
                    "Clear Ticked Items?", "This will permanently delete all checked items.",
                    "Clear Ticked", () => header.screen.clearTickedItems(listId))
                onClearAllRequested: listId => header.confirmDialog().ask(
                    "Clear All Items?", "This will permanently delete all items in this list.",
                    "Delete All", () => header.screen.clearAllItems(listId))
            }
        }
    }
    AddListSheet {
        id: addListSheet
        onCreateRequested: createDialog.open()
        onJoinRequested: joinDialog.open()
    }
    CreateListDialog {
        id: createDialog
        screen: header.screen
    }
    JoinListDialog {
        id: joinDialog
        screen: header.screen
    }
    RenameListDialog {
        id: renameDialog
        screen: header.screen
    }
    Loader {
        id: shareDialogLoader
        // Reached through the loader: inside a dialog, `header` names the dialog's own header.
        readonly property ShoppingListScreen screen: header.screen
        active: false
        sourceComponent: Component {
            ShareCodeDialog {
                screen: shareDialogLoader.screen // qmllint disable unqualified
            }
        }
    }
    Loader {
        id: confirmDialogLoader
        active: false
        sourceComponent: Component {
            ConfirmDialog {}
        }
    }
    Connections {
        target: header.screen
        function onShareCodeReady(listName, code) {
            const dialog = header.shareDialog()
            dialog.code = code
            dialog.open()
        }
    }
}

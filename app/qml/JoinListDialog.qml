import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brelo

// "Join List": a six-character code in large spaced letters. A code of another length keeps
// the dialog open with a warning; the code is sent as typed (the server ignores its case).
BreloDialog {
    id: dialog

    required property ShoppingListScreen screen

    objectName: "joinListDialog"
    title: "Join List"
    onAboutToShow: codeField.text = ""
    onOpened: codeField.forceActiveFocus()
    onEnterPressed: joinButton.clicked()

    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 16
        Label {
            Layout.fillWidth: true
            text: "Enter the 6-character code shared with you:"
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: BreloColors.textPrimary
        }
        TextField {
            id: codeField
            objectName: "codeField"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            maximumLength: 6
            font.pixelSize: 28
            font.weight: Font.Bold
            font.letterSpacing: 6
            color: BreloColors.textPrimary
            placeholderText: "ABC123"
            placeholderTextColor: BreloColors.textTertiary
            Accessible.name: "Invite code"
            inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
            padding: 16
            background: Rectangle {
                radius: 12
                color: BreloColors.fill
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        alignment: Qt.AlignRight
        padding: 16
        DialogButton {
            objectName: "cancelButton"
            text: "Cancel"
            accent: BreloColors.textSecondary
            onClicked: dialog.close()
        }
        DialogButton {
            id: joinButton
            objectName: "confirmButton"
            text: "Join"
            filled: true
            onClicked: {
                if (dialog.screen.joinList(codeField.text))
                    dialog.close()
                else
                    codeField.forceActiveFocus()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Brelo

// A yes-or-no question before something that cannot be undone: "Cancel", or the confirm
// button filled in the destructive colour. Only the confirm button runs the action; closing
// the dialog any other way is a no.
BreloDialog {
    id: dialog

    property string message: ""
    property string confirmText: ""
    property var action: null

    objectName: "confirmDialog"
    onEnterPressed: confirmButton.clicked()

    function ask(title, message, confirmText, action) {
        dialog.title = title
        dialog.message = message
        dialog.confirmText = confirmText
        dialog.action = action
        dialog.open()
    }

    contentItem: Label {
        objectName: "confirmMessage"
        text: dialog.message
        wrapMode: Text.Wrap
        font.pixelSize: 17
        color: BreloColors.textPrimary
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
            id: confirmButton
            objectName: "confirmButton"
            text: dialog.confirmText
            filled: true
            accent: BreloColors.destructive
            onClicked: {
                const action = dialog.action
                dialog.action = null
                dialog.close()
                if (action)
                    action()
            }
        }
    }
}

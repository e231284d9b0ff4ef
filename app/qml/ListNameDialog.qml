import QtQuick
import QtQuick.Controls.Basic
import Brelo

// A dialog with one list-name field, "Cancel" and a filled confirm button. `submit` answers
// whether the name was taken (a name of blanks is not: the dialog stays open). Enter confirms
// like the filled button.
BreloDialog {
    id: dialog

    property string confirmText: "Save"
    property alias nameText: field.text
    // Returns true when the dialog may close.
    property var submit: function(name) { return true }

    onOpened: field.forceActiveFocus()
    onEnterPressed: confirmButton.clicked()

    contentItem: BreloTextField { // qmllint disable deferred-property-id
        id: field
        objectName: "listNameField"
        placeholderText: "List name"
        inputMethodHints: Qt.ImhNone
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
            onClicked: {
                if (dialog.submit(field.text)) // qmllint disable
                    dialog.close()
                else
                    field.forceActiveFocus()
            }
        }
    }
}

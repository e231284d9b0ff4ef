import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo

// "Edit Item": fields filled from the item at each opening. "Save" hands the texts to the
// screen, which refuses a blank name (the dialog stays open); otherwise the dialog closes and
// the update runs. Enter saves like "Save"; Escape cancels.
Dialog {
    id: dialog

    required property ShoppingListScreen screen
    property string itemId
    property alias nameText: nameField.text
    property alias quantityText: quantityField.text
    property alias unitText: unitField.text

    objectName: "editItemDialogPopup"
    title: "Edit Item"
    modal: true
    focus: true
    anchors.centerIn: T.Overlay.overlay
    width: 400 + leftPadding + rightPadding
    onOpened: nameField.forceActiveFocus()

    EnterShortcut {
        popup: dialog
        onConfirmed: dialog.save()
    }

    function save() {
        if (dialog.screen.saveEditedItem(itemId, nameField.text, quantityField.text, unitField.text))
            dialog.close()
    }

    // The fields' ids serve the dialog's own functions; the content is made at once.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        objectName: "editItemDialog"
        spacing: 12
        BreloTextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: "Item name"
        }
        RowLayout {
            spacing: 12
            BreloTextField {
                id: quantityField
                objectName: "quantityField"
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                placeholderText: "Qty"
                inputMethodHints: Qt.ImhDigitsOnly
            }
            BreloTextField {
                id: unitField
                objectName: "unitField"
                Layout.fillWidth: true
                Layout.preferredWidth: 3
                placeholderText: "Unit"
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelButton"
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "saveButton"
            text: "Save"
            palette.button: BreloColors.primary
            palette.buttonText: "white"
            onClicked: dialog.save()
        }
    }
}

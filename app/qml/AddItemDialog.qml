import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo

// "Add Item": three fields bound to the screen's add fields, so their text outlives the dialog
// until an add succeeds. "Add" and Enter ask the screen to add; the screen names this dialog
// when the add ends, and only a success closes it. Escape cancels.
Dialog {
    id: dialog

    required property ShoppingListScreen screen

    objectName: "addItemDialogPopup"
    title: "Add Item"
    modal: true
    focus: true
    anchors.centerIn: T.Overlay.overlay
    width: 400 + leftPadding + rightPadding
    onOpened: nameField.forceActiveFocus()

    EnterShortcut {
        popup: dialog
        onConfirmed: dialog.submit()
    }

    Connections {
        target: dialog.screen
        function onAddItemFinished(which, succeeded) {
            if (which === dialog && succeeded)
                dialog.close()
        }
    }

    function submit() {
        dialog.screen.addItem(dialog)
    }

    // The fields' ids serve the dialog's own functions; the content is made at once.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        objectName: "addItemDialog"
        spacing: 12
        BreloTextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: "Item name"
            text: dialog.screen.itemNameText
            onTextEdited: dialog.screen.itemNameText = text
            inputMethodHints: Qt.ImhNone
            // While the window is not the active one its shortcuts are off; Enter in the
            // field still adds (the shortcut takes Enter first whenever it is on).
            onAccepted: dialog.submit()
        }
        RowLayout {
            spacing: 12
            BreloTextField {
                objectName: "quantityField"
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                placeholderText: "Qty"
                inputMethodHints: Qt.ImhDigitsOnly
                text: dialog.screen.itemQuantityText
                onTextEdited: dialog.screen.itemQuantityText = text
            }
            BreloTextField {
                objectName: "unitField"
                Layout.fillWidth: true
                Layout.preferredWidth: 3
                placeholderText: "Unit (bottle, pack...)"
                text: dialog.screen.itemUnitText
                onTextEdited: dialog.screen.itemUnitText = text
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
            objectName: "addButton"
            text: "Add"
            palette.button: BreloColors.primary
            palette.buttonText: "white"
            onClicked: dialog.submit()
        }
    }
}

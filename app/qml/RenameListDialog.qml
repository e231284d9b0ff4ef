import QtQuick
import Brelo

// "Rename List", starting with the list's name; a blank name keeps the dialog open.
ListNameDialog {
    id: dialog

    required property ShoppingListScreen screen
    property string listId: ""

    objectName: "renameListDialog"
    title: "Rename List"
    confirmText: "Save"
    submit: name => dialog.screen.renameList(dialog.listId, name)

    function openFor(id, name) {
        dialog.listId = id
        dialog.nameText = name
        dialog.open()
    }
}

import QtQuick
import Brelo

// "New List": the name is trimmed; a blank name keeps the dialog open. The list is created
// after the dialog has closed and becomes current.
ListNameDialog {
    id: dialog

    required property ShoppingListScreen screen

    objectName: "createListDialog"
    title: "New List"
    confirmText: "Create"
    submit: name => dialog.screen.createList(name)
    onAboutToShow: nameText = ""
}

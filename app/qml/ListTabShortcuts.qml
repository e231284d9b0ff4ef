pragma ComponentBehavior: Bound
import QtQuick
import QtQml.Models
import Brelo

// Ctrl+1 to Ctrl+9: the lists of the first nine tabs, while `enabled`.
Item {
    id: shortcuts

    required property ShoppingListScreen screen

    Instantiator {
        model: 9
        delegate: Shortcut {
            required property int index
            sequence: "Ctrl+" + (index + 1)
            enabled: shortcuts.enabled
            onActivated: shortcuts.screen.switchToListAt(index)
        }
    }
}

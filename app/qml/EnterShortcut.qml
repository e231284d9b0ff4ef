import QtQuick
import QtQuick.Templates as T

// Enter (or Return) in an open dialog: a focused button is pressed, as a click would; anywhere
// else, a text field included, the dialog's own confirm action runs (`confirmed`).
Shortcut {
    id: shortcut

    required property T.Popup popup

    signal confirmed()

    sequences: ["Return", "Enter"]
    enabled: popup.opened
    onActivated: {
        const focused = popup.contentItem ? popup.contentItem.Window.activeFocusItem : null
        if (focused instanceof T.AbstractButton && focused.enabled)
            focused.clicked()
        else
            shortcut.confirmed()
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Brelo

// The application's modal dialog: white, corners rounded by 20, centred over the window, the
// title in 20 semibold. Escape closes it; Enter presses the focused button, or else asks the
// dialog to confirm (`enterPressed`), which each dialog answers with its filled button.
Dialog {
    id: dialog

    signal enterPressed()

    modal: true
    focus: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(420, T.Overlay.overlay ? T.Overlay.overlay.width - 32 : 420)
    padding: 24
    topPadding: 8

    EnterShortcut {
        popup: dialog
        onConfirmed: dialog.enterPressed()
    }

    background: Rectangle {
        radius: 20
        color: "white"
    }
    header: Label {
        text: dialog.title
        visible: dialog.title.length > 0
        padding: 24
        bottomPadding: 8
        font.pixelSize: 20
        font.weight: Font.DemiBold
        color: BreloColors.textPrimary
        wrapMode: Text.Wrap
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Brelo

// A small button that shows while some changes were refused by the server and opens the
// "Changes not saved" panel. Drawn in the warning colour until the user has seen them.
Item {
    id: notice

    // The state behind the button and its panel: the signed-in user's set-aside changes.
    property ChangesNotSaved notSaved: ChangesNotSaved {}

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight
    visible: notice.notSaved.count > 0

    Button {
        id: button
        objectName: "changesNotSavedButton"
        text: notice.notSaved.count === 1 ? "1 change not saved"
                                       : notice.notSaved.count + " changes not saved"
        icon.source: "qrc:/Brelo/icons/warning.svg"
        icon.color: notice.notSaved.hasUnseen ? "white" : BreloColors.warning
        palette.buttonText: notice.notSaved.hasUnseen ? "white" : BreloColors.textPrimary
        leftPadding: 14
        rightPadding: 16
        background: Rectangle {
            implicitHeight: 40
            radius: height / 2
            color: notice.notSaved.hasUnseen ? BreloColors.warning : BreloColors.glassWhite90
            border.width: notice.notSaved.hasUnseen ? 0 : 1
            border.color: BreloColors.borderLight
            opacity: button.down ? 0.8 : 1
        }
        onClicked: notice.notSaved.openChangesNotSaved()
    }

    // Made when first opened.
    Loader {
        id: panel
        active: false
        sourceComponent: Component {
            ChangesNotSavedPanel {
                notSaved: notice.notSaved // qmllint disable unqualified
            }
        }
    }

    Connections {
        target: notice.notSaved
        function onOpenRequested() {
            panel.active = true
            const dialog = panel.item as ChangesNotSavedPanel
            dialog.open()
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo

// "Changes not saved": the changes the server refused for good, each with why, when, and its
// two actions. "Try again" sends the change again; "Discard" forgets it (the server's version
// stays). Closes by itself when the last change is gone.
Dialog {
    id: dialog

    required property ChangesNotSaved notSaved

    objectName: "changesNotSavedDialog"
    title: "Changes not saved"
    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(520, T.Overlay.overlay ? T.Overlay.overlay.width - 32 : 520)
    height: Math.min(implicitHeight, T.Overlay.overlay ? T.Overlay.overlay.height - 64 : 640)
    standardButtons: Dialog.Close
    focus: true

    // Enter closes, as the dialog's one closing button does, unless a button has the focus.
    EnterShortcut {
        popup: dialog
        onConfirmed: dialog.close()
    }

    Connections {
        target: dialog.notSaved
        function onCountChanged() {
            if (dialog.notSaved.count === 0)
                dialog.close()
        }
    }

    // One listed change: what, where, why and when, with its two actions.
    component ChangeRow: Rectangle {
        id: row

        required property var queueId
        required property string title
        required property string operationText
        required property string tableName
        required property string listName
        required property string reason
        required property string time

        objectName: "changeRow"
        width: ListView.view.width
        height: rowLayout.implicitHeight + 24
        radius: 12
        color: BreloColors.fill

        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: "changeTitle"
                    text: row.operationText + ": " + row.title
                    font.weight: Font.DemiBold
                    color: BreloColors.textPrimary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    visible: row.tableName === "items" && row.listName.length > 0
                    text: "in " + row.listName
                    color: BreloColors.textSecondary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "changeReason"
                    text: row.reason
                    color: BreloColors.textPrimary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: row.time
                    color: BreloColors.textTertiary
                    font.pixelSize: 12
                }
            }
            ColumnLayout {
                spacing: 6
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 120
                Layout.maximumWidth: 120
                Button {
                    objectName: "tryAgainButton"
                    text: "Try again"
                    palette.button: BreloColors.primary
                    palette.buttonText: "white"
                    Layout.fillWidth: true
                    onClicked: dialog.notSaved.retry(row.queueId)
                }
                Button {
                    objectName: "discardButton"
                    text: "Discard"
                    flat: true
                    palette.windowText: BreloColors.destructive
                    Layout.fillWidth: true
                    onClicked: dialog.notSaved.discard(row.queueId)
                }
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            text: "The server refused these changes. Send them again, or discard them to keep what the server has."
            wrapMode: Text.Wrap
            color: BreloColors.textSecondary
            Layout.fillWidth: true
        }

        Label {
            objectName: "changesNotSavedError"
            visible: text.length > 0
            text: dialog.notSaved.errorText
            color: BreloColors.destructive
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        ListView {
            objectName: "changesNotSavedList"
            model: dialog.notSaved.changes
            clip: true
            spacing: 8
            implicitHeight: contentHeight
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(contentHeight, 420)
            ScrollBar.vertical: ScrollBar {}

            delegate: ChangeRow {}
        }
    }
}

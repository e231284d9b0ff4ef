import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brelo

// "Share Code": the list's invite code in large type, to be read out or copied. "Copy" puts it
// on the clipboard and keeps the dialog open; "Done" closes it.
BreloDialog {
    id: dialog

    required property ShoppingListScreen screen
    property string code: ""

    objectName: "shareCodeDialog"
    title: "Share Code"
    onEnterPressed: dialog.close()

    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 0
        Label {
            Layout.fillWidth: true
            text: "Share this code with others to let them join:"
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: BreloColors.textPrimary
        }
        Rectangle {
            Layout.topMargin: 20
            Layout.fillWidth: true
            implicitHeight: codeLabel.implicitHeight + 32
            radius: 16
            color: Qt.rgba(BreloColors.primary.r, BreloColors.primary.g, BreloColors.primary.b, 0.08)
            border.width: 1
            border.color: Qt.rgba(BreloColors.primary.r, BreloColors.primary.g, BreloColors.primary.b, 0.2)
            Label {
                id: codeLabel
                objectName: "shareCode"
                anchors.centerIn: parent
                text: dialog.code
                font.pixelSize: 32
                font.weight: Font.ExtraBold
                font.letterSpacing: 6
                color: BreloColors.primary
            }
        }
        RowLayout {
            Layout.topMargin: 12
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            VectorIcon {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: "all_inclusive"
                color: BreloColors.textSecondary
            }
            Label {
                text: "This code never expires"
                font.pixelSize: 13
                color: BreloColors.textSecondary
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        alignment: Qt.AlignRight
        padding: 16
        DialogButton {
            objectName: "copyButton"
            text: "Copy"
            icon.source: "qrc:/Brelo/icons/content_copy.svg"
            icon.color: BreloColors.primary
            icon.width: 18
            icon.height: 18
            onClicked: dialog.screen.copyShareCode(dialog.code)
        }
        DialogButton {
            objectName: "doneButton"
            text: "Done"
            filled: true
            onClicked: dialog.close()
        }
    }
}

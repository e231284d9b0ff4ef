import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brelo

// One row of a sheet: a rounded square of 36 tinted with `accent` at 12 % holding the icon in
// `accent`, then the title (17, semibold), in the destructive colour for a dangerous action.
// From the keyboard Enter picks it like Space, and Up and Down move to the row above or below.
ItemDelegate {
    id: row

    property color accent: BreloColors.primary
    property string iconName: ""
    property bool isDanger: false

    implicitHeight: 56
    leftPadding: 20
    rightPadding: 20
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onUpPressed: row.nextItemInFocusChain(false).forceActiveFocus(Qt.TabFocusReason)
    Keys.onDownPressed: row.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    background: Rectangle {
        color: row.pressed ? Qt.rgba(0, 0, 0, 0.06)
               : row.hovered || row.visualFocus ? Qt.rgba(0, 0, 0, 0.03) : "transparent"
        // The keyboard focus ring.
        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 12
            color: "transparent"
            border.width: 2
            border.color: BreloColors.primary
            visible: row.visualFocus
        }
    }
    contentItem: RowLayout {
        spacing: 14
        Rectangle {
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
            radius: 8
            color: Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.12)
            VectorIcon {
                anchors.centerIn: parent
                width: 20
                height: 20
                name: row.iconName
                color: row.accent
            }
        }
        Label {
            Layout.fillWidth: true
            text: row.text
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: row.isDanger ? BreloColors.destructive : BreloColors.textPrimary
            elide: Text.ElideRight
        }
    }
}

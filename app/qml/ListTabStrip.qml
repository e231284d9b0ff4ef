import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The strip of list tabs, 40 high and scrolling sideways: one tab per list in the user's
// order, then the "+" button. A tap on a tab makes its list current; a long press (or a right
// click, the Menu key or Shift+F10) asks for the options of that tab's list; "+" asks for the
// add-list sheet. From the keyboard Tab reaches each tab; Space or Enter shows its list. The
// footer is made outside this file's context, so its components are not bound to it.
ListView {
    id: strip

    required property ShoppingListScreen screen

    signal optionsRequested(string listId)
    signal addListRequested()

    objectName: "listTabStrip"
    orientation: ListView.Horizontal
    implicitHeight: 40
    spacing: 8
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: screen.listTabs

    // Tabs may be wider than the strip: the current one scrolls into view.
    function showCurrent() {
        for (let row = 0; row < count; ++row) {
            const tab = itemAtIndex(row)
            if (tab && tab.isCurrent) {
                positionViewAtIndex(row, ListView.Contain)
                return
            }
        }
    }

    delegate: AbstractButton {
        id: tab

        required property int index
        required property string listId
        required property string name
        required property bool isCurrent

        objectName: "listTab"
        height: strip.height // qmllint disable unqualified
        width: label.width + 32
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        onIsCurrentChanged: if (isCurrent) Qt.callLater(strip.showCurrent) // qmllint disable

        Accessible.role: Accessible.PageTab
        Accessible.name: tab.name
        Accessible.selected: tab.isCurrent
        onActiveFocusChanged: if (activeFocus) tab.ListView.view.positionViewAtIndex(tab.index, ListView.Contain)

        onClicked: strip.screen.switchToList(tab.listId) // qmllint disable unqualified
        onPressAndHold: strip.optionsRequested(tab.listId) // qmllint disable unqualified
        Keys.onMenuPressed: strip.optionsRequested(tab.listId) // qmllint disable unqualified
        Keys.onReturnPressed: tab.clicked()
        Keys.onEnterPressed: tab.clicked()
        Keys.onPressed: event => {
            if (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier) {
                strip.optionsRequested(tab.listId) // qmllint disable unqualified
                event.accepted = true
            }
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: strip.optionsRequested(tab.listId) // qmllint disable unqualified
        }

        ToolTip.visible: hovered && label.truncated
        ToolTip.text: tab.name
        ToolTip.delay: 600

        background: Item {
            BoxShadows {
                anchors.fill: parent
                radius: 20
                shadows: BreloShadows.subtle
                opacity: tab.isCurrent ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
            Rectangle {
                anchors.fill: parent
                radius: 20
                color: tab.isCurrent ? "white" : (tab.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent")
                border.width: tab.isCurrent ? 0.5 : 0
                border.color: BreloColors.borderLight
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
            Rectangle {
                anchors.fill: parent
                radius: 20
                color: "transparent"
                border.width: tab.visualFocus ? 2 : 0
                border.color: BreloColors.primary
            }
        }
        contentItem: Item { // qmllint disable deferred-property-id
            Label {
                id: label
                objectName: "tabLabel"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, 120)
                text: tab.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 17
                font.letterSpacing: -0.2
                font.weight: tab.isCurrent ? Font.Bold : Font.Medium
                color: tab.isCurrent ? BreloColors.textPrimary : BreloColors.textSecondary
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
        }
    }

    footer: Item {
        width: addButton.width + strip.spacing // qmllint disable unqualified
        height: strip.height // qmllint disable unqualified
        AbstractButton {
            id: addButton
            objectName: "addListButton"
            x: strip.count > 0 ? strip.spacing : 0 // qmllint disable unqualified
            width: 40
            height: strip.height // qmllint disable unqualified
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.name: "New list or join one"
            Keys.onReturnPressed: addButton.clicked()
            Keys.onEnterPressed: addButton.clicked()
            onClicked: strip.addListRequested() // qmllint disable unqualified
            ToolTip.visible: hovered
            ToolTip.text: "New list or join one"
            ToolTip.delay: 600
            background: Item {
                BoxShadows {
                    anchors.fill: parent
                    radius: 20
                    shadows: BreloShadows.subtle
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 20
                    color: Qt.rgba(BreloColors.primary.r, BreloColors.primary.g, BreloColors.primary.b,
                                   addButton.pressed ? 0.16 : addButton.hovered ? 0.12 : 0.08)
                    border.width: addButton.visualFocus ? 2 : 0.5
                    border.color: addButton.visualFocus ? BreloColors.primary
                                  : Qt.rgba(BreloColors.primary.r, BreloColors.primary.g,
                                            BreloColors.primary.b, 0.15)
                }
            }
            contentItem: Item {
                VectorIcon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    name: "add"
                    color: BreloColors.primary
                }
            }
        }
    }
}

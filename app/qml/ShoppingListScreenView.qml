import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brelo

// The main screen's body over its state object `screen`: the placeholder panel while the
// first load runs, the error view with "Retry" after a failed load, else the glass panel with
// the header slot, the items (or the empty view) and the floating button row.
Item {
    id: view

    required property ShoppingListScreen screen
    // Filled by the header of the main screen; empty until then.
    property Component header: null
    // Filled by the voice button; empty until then.
    property Component voiceButton: null
    // The changes the server refused for good, shared by the sync chip and the notice.
    property ChangesNotSaved notSaved: ChangesNotSaved {}

    // The panel's maximum width for the window's width (strict comparisons).
    function responsiveMaxWidth(windowWidth) {
        if (windowWidth > 1200)
            return 1100
        if (windowWidth > 600)
            return 800
        return 500
    }
    readonly property real panelWidth: Math.min(width - 32, responsiveMaxWidth(width))
    readonly property string shownView: screen.isLoading ? "placeholder"
                                       : screen.hasLoadError ? "error" : "live"

    GradientRectangle {
        id: background
        anchors.fill: parent
        gradient: BreloColors.backgroundGradient
    }

    // ---- the placeholder panel ----
    Rectangle {
        objectName: "placeholderPanel"
        visible: view.shownView === "placeholder"
        width: view.panelWidth
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 16
        radius: 32
        color: BreloColors.glassWhite90
        Row {
            id: headerSkeleton
            x: 20
            y: 20
            spacing: 12
            Rectangle { width: 40; height: 40; radius: 20; color: BreloColors.fill }
            Rectangle {
                width: 160; height: 20; radius: 6; color: BreloColors.fill
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        // Made only while the first load runs: its sheen draws through offscreen pictures
        // that would otherwise stay allocated for the life of the screen.
        Loader {
            active: view.shownView === "placeholder"
            anchors.top: headerSkeleton.bottom
            anchors.topMargin: 20
            x: 16
            width: parent.width - 32
            sourceComponent: ShimmerItemList {
                objectName: "shimmerItemList"
                rowCount: 8
            }
        }
    }

    // ---- the error view ----
    ColumnLayout {
        objectName: "errorView"
        visible: view.shownView === "error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        VectorIcon {
            name: "cloud_off"
            color: BreloColors.textTertiary
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Something went wrong"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: BreloColors.textPrimary
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "errorText"
            text: view.screen.loadError
            color: BreloColors.textSecondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Button {
            objectName: "retryButton"
            text: "Retry"
            icon.source: "qrc:/Brelo/icons/refresh.svg"
            icon.color: "white"
            palette.button: BreloColors.primary
            palette.buttonText: "white"
            Layout.alignment: Qt.AlignHCenter
            onClicked: view.screen.retry()
        }
    }

    // ---- the live view ----
    GlassPanel {
        id: panel
        objectName: "contentPanel"
        visible: view.shownView === "live"
        backdrop: background
        radius: 32
        width: view.panelWidth
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 16

        Loader {
            id: headerSlot
            width: parent.width
            sourceComponent: view.header
        }

        Item {
            id: body
            anchors.top: headerSlot.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true

            ItemsListView {
                id: itemsList
                objectName: "itemsList"
                screen: view.screen
                anchors.fill: parent
                anchors.margins: 12
                visible: view.screen.items.count > 0
            }

            EmptyItemsView {
                objectName: "emptyView"
                anchors.fill: parent
                visible: view.screen.items.count === 0
                active: visible && view.shownView === "live"
            }
        }

        Row {
            objectName: "buttonRow"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            spacing: 16
            Loader {
                sourceComponent: view.voiceButton
                anchors.verticalCenter: parent.verticalCenter
            }
            AddItemButton {
                Accessible.name: "Add item"
                onClicked: view.screen.onAddButtonTap()
            }
        }

        // Shown only while the server has refused some changes; opens their panel.
        ChangesNotSavedNotice {
            objectName: "changesNotSavedNotice"
            notSaved: view.notSaved
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 16
        }
    }

    SnackBarHost {
        anchors.fill: parent
        bar: view.screen.snackBar
    }

    // ---- the keyboard ----
    // Ctrl+N adds an item, F5 syncs again (or, after a failed load, loads again), and Ctrl+1
    // to Ctrl+9 show the lists of the first nine tabs. None of them reaches past an open dialog
    // or sheet, and none works while the screen is hidden (the App Lock is closed).
    Shortcut {
        objectName: "addItemShortcut"
        sequence: "Ctrl+N"
        enabled: view.visible && view.shownView === "live"
        onActivated: view.screen.onAddButtonTap()
    }
    Shortcut {
        objectName: "syncShortcut"
        sequence: "F5"
        enabled: view.visible && view.shownView !== "placeholder"
        onActivated: {
            if (view.shownView === "error")
                view.screen.retry()
            else
                view.screen.retrySync()
        }
    }
    ListTabShortcuts {
        screen: view.screen
        enabled: view.visible && view.shownView === "live"
    }
    // The items take the keyboard whenever nothing else has it (the screen came up, a dialog
    // closed), so the arrows work at once.
    function focusItemsIfIdle() {
        const focused = view.Window.activeFocusItem
        if (view.visible && view.shownView === "live" && itemsList.visible
                && (!focused || focused === view.Window.contentItem))
            itemsList.forceActiveFocus()
    }
    // Looks once the current event is done.
    Timer {
        id: idleFocus
        interval: 0
        onTriggered: view.focusItemsIfIdle()
    }
    onShownViewChanged: idleFocus.restart()
    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() {
            idleFocus.restart()
        }
    }
    Connections {
        target: view.screen.items
        function onCountChanged() {
            idleFocus.restart()
        }
    }

    // The dialogs are made when first opened, not with the screen.
    Loader {
        id: addDialog
        active: false
        sourceComponent: Component {
            AddItemDialog {
                screen: view.screen // qmllint disable unqualified
            }
        }
    }
    Loader {
        id: editDialog
        active: false
        sourceComponent: Component {
            EditItemDialog {
                screen: view.screen // qmllint disable unqualified
            }
        }
    }
    Connections {
        target: view.screen
        function onAddItemDialogRequested() {
            addDialog.active = true
            const dialog = addDialog.item as AddItemDialog
            dialog.open()
        }
        function onEditItemDialogRequested(itemId, name, quantityText, unitText) {
            editDialog.active = true
            const dialog = editDialog.item as EditItemDialog
            dialog.itemId = itemId
            dialog.nameText = name
            dialog.quantityText = quantityText
            dialog.unitText = unitText
            dialog.open()
        }
    }
}

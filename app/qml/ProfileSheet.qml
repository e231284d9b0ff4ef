import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import Brelo

// The profile settings sheet: who is signed in, the "App Lock" switch where the device can
// verify its user, and "Sign Out". A white sheet with rounded top corners that slides up from
// the bottom of the window; dragging it down, a press outside it, Escape or a completed sign-out
// close it. The header opens it with show(profile), the main screen's current UserProfile;
// without one it does not open.
T.Popup {
    id: sheet

    readonly property ProfileSettingsSheet sheetState: ProfileSettingsSheet {}
    // How far the sheet is pulled down from its place (dragging, entering, leaving).
    property real dragOffset: 0

    function show(profile) {
        return sheetState.open(profile)
    }

    objectName: "profileSheetPopup"
    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: parent ? Math.min(640, parent.width) : 640
    height: parent ? Math.min(implicitHeight, parent.height - 24) : implicitHeight
    x: parent ? (parent.width - width) / 2 : 0
    y: (parent ? parent.height - height : 0) + dragOffset
    implicitHeight: content.implicitHeight
    padding: 0

    onClosed: sheetState.close()
    onOpened: (switchRow.visible ? lockSwitch : signOutButton).forceActiveFocus()

    Connections {
        target: sheet.sheetState
        function onShownChanged() {
            if (sheet.sheetState.shown)
                sheet.open()
            else
                sheet.close()
        }
    }

    enter: Transition {
        NumberAnimation {
            property: "dragOffset"
            from: sheet.height
            to: 0
            duration: 250
            easing.type: Easing.OutCubic
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "dragOffset"
            to: sheet.height
            duration: 200
            easing.type: Easing.InCubic
        }
    }

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.32)
    }

    background: Item {
        BoxShadows {
            anchors.fill: parent
            shadows: BreloShadows.xl
            radius: 24
        }
        Rectangle {
            anchors.fill: parent
            radius: 24
            color: "white"
        }
        // Square bottom corners: the sheet stands on the window's bottom edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 24
            color: "white"
        }
    }

    contentItem: Item { // qmllint disable deferred-property-id
        implicitHeight: content.implicitHeight

        // Dragging anywhere on the sheet pulls it down; let go past a third of its height and
        // it closes, otherwise it springs back.
        DragHandler {
            id: pull
            target: null
            xAxis.enabled: false
            onTranslationChanged: sheet.dragOffset = Math.max(0, translation.y)
            onActiveChanged: {
                if (active)
                    return
                if (sheet.dragOffset > sheet.height / 3)
                    sheet.sheetState.close()
                else
                    springBack.start()
            }
        }
        NumberAnimation {
            id: springBack
            target: sheet
            property: "dragOffset"
            to: 0
            duration: 200
            easing.type: Easing.OutCubic
        }

        ColumnLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            spacing: 0

            // The grab handle.
            Rectangle {
                objectName: "grabHandle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                implicitWidth: 40
                implicitHeight: 4
                radius: 2
                color: BreloColors.border
                opacity: 0.5
            }

            RowLayout {
                objectName: "identityRow"
                Layout.fillWidth: true
                Layout.topMargin: 24
                spacing: 16

                Item {
                    id: avatar
                    objectName: "profileAvatar"
                    implicitWidth: 56
                    implicitHeight: 56

                    Rectangle {
                        id: avatarCircle
                        anchors.fill: parent
                        radius: width / 2
                        color: sheet.sheetState.color
                    }
                    Text {
                        objectName: "profileInitial"
                        anchors.centerIn: parent
                        visible: String(sheet.sheetState.avatarUrl) === ""
                        text: sheet.sheetState.initial
                        font.family: BreloTheme.fontFamily
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    // The picture, cut to the circle; one that cannot be loaded leaves the
                    // coloured circle alone.
                    Image {
                        id: picture
                        objectName: "profilePicture"
                        anchors.fill: parent
                        visible: false
                        source: sheet.sheetState.avatarUrl
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 112
                        sourceSize.height: 112
                        asynchronous: true
                        cache: true
                    }
                    OpacityMask {
                        anchors.fill: parent
                        visible: picture.status === Image.Ready
                        source: picture
                        maskSource: avatarCircle
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        objectName: "profileName"
                        Layout.fillWidth: true
                        text: sheet.sheetState.displayName
                        elide: Text.ElideRight
                        font.family: BreloTheme.fontFamily
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: BreloColors.textPrimary
                    }
                    Text {
                        objectName: "profileEmail"
                        Layout.fillWidth: true
                        text: sheet.sheetState.email
                        elide: Text.ElideRight
                        font.family: BreloTheme.fontFamily
                        font.pixelSize: 14
                        color: BreloColors.textSecondary
                        // An empty line keeps its place.
                        Layout.preferredHeight: fontMetrics.height
                        FontMetrics {
                            id: fontMetrics
                            font.family: BreloTheme.fontFamily
                            font.pixelSize: 14
                        }
                    }
                }
            }

            Text {
                objectName: "settingsHeading"
                Layout.topMargin: 28
                text: "Settings"
                font.family: BreloTheme.fontFamily
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: BreloColors.textPrimary
            }

            // Shown once the device is known to verify its user.
            Item {
                id: switchRow
                objectName: "appLockRow"
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: 64
                visible: sheet.sheetState.biometricsAvailable

                MouseArea {
                    anchors.fill: parent
                    onClicked: lockSwitch.toggle()
                }
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: lockSwitch.left
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Text {
                        text: "App Lock"
                        font.family: BreloTheme.fontFamily
                        font.pixelSize: 16
                        color: BreloColors.textPrimary
                    }
                    Text {
                        text: "Require Face ID / Fingerprint"
                        font.family: BreloTheme.fontFamily
                        font.pixelSize: 14
                        color: BreloColors.textSecondary
                    }
                }
                Switch {
                    id: lockSwitch
                    objectName: "appLockSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: sheet.sheetState.biometricsEnabled
                    enabled: !sheet.sheetState.busy
                    Accessible.name: "App Lock"
                    Keys.onReturnPressed: lockSwitch.flip()
                    Keys.onEnterPressed: lockSwitch.flip()
                    function flip() {
                        lockSwitch.toggle()
                        lockSwitch.toggled()
                    }
                    // The state decides: the switch shows the stored choice, not the gesture.
                    onToggled: {
                        sheet.sheetState.toggleBiometrics(checked)
                        checked = Qt.binding(() => sheet.sheetState.biometricsEnabled)
                    }

                    indicator: Rectangle {
                        implicitWidth: 52
                        implicitHeight: 32
                        x: lockSwitch.leftPadding
                        y: (lockSwitch.height - height) / 2
                        radius: height / 2
                        color: lockSwitch.checked ? BreloColors.primary : BreloColors.fill
                        border.color: lockSwitch.checked ? BreloColors.primary : BreloColors.border
                        border.width: 1.5
                        opacity: lockSwitch.enabled ? 1 : 0.6

                        Rectangle {
                            x: lockSwitch.checked ? parent.width - width - 4 : 4
                            anchors.verticalCenter: parent.verticalCenter
                            width: 24
                            height: 24
                            radius: 12
                            color: "white"
                            border.color: lockSwitch.checked ? "transparent" : BreloColors.border
                            Behavior on x { NumberAnimation { duration: 150 } }
                        }
                        // The keyboard focus ring.
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -4
                            radius: height / 2
                            color: "transparent"
                            border.color: BreloColors.primary
                            border.width: 2
                            visible: lockSwitch.visualFocus
                        }
                    }
                }
            }

            AbstractButton {
                id: signOutButton
                objectName: "signOutButton"
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.bottomMargin: 32
                implicitHeight: 52
                text: "Sign Out"
                enabled: !sheet.sheetState.busy
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: sheet.sheetState.signOut()

                background: Rectangle {
                    radius: 14
                    color: signOutButton.pressed ? Qt.rgba(1.0, 0.231, 0.188, 0.08) : "white"
                    border.color: BreloColors.destructive
                    border.width: signOutButton.visualFocus ? 2.5 : 1.5
                    opacity: signOutButton.enabled ? 1 : 0.5
                }
                contentItem: Text {
                    text: signOutButton.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: BreloTheme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: BreloColors.destructive
                }
            }
        }
    }
}

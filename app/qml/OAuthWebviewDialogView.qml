pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import Brelo

// The modal sign-in dialog: a header with the page's title and a close button, a thin progress
// bar while a page loads, and the embedded web view (a spinner until it is ready). A click
// outside does not close it; the close button and Escape cancel.
Popup {
    id: popup

    required property DesktopOAuthDialogState dialog

    Connections {
        target: popup.dialog
        function onClosed() { popup.close() }
    }

    anchors.centerIn: T.Overlay.overlay
    width: 480
    height: 640
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    visible: true

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.4)
    }

    background: Rectangle {
        radius: 16
        color: BreloTheme.colorScheme.surface
    }

    // The header and the page refer to the content by id; it is made at once.
    contentItem: Item { // qmllint disable deferred-property-id
        id: content

        focus: true

        // Escape cancels wherever the focus is, the sign-in page included: a shortcut is taken
        // before the page sees the key.
        Shortcut {
            objectName: "cancelShortcut"
            sequence: "Escape"
            enabled: popup.opened
            onActivated: popup.dialog.cancel()
        }

        // Everything inside is cut to the dialog's rounded shape.
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: content.width
                height: content.height
                radius: 16
            }
        }

        Rectangle {
            id: header
            objectName: "dialogHeader"
            width: parent.width
            height: 56
            color: BreloTheme.colorScheme.surface

            Text {
                objectName: "dialogTitle"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: closeButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: popup.dialog ? popup.dialog.pageTitle : ""
                elide: Text.ElideRight
                font.family: BreloTheme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
                color: BreloTheme.colorScheme.onSurface
            }

            ToolButton {
                id: closeButton
                objectName: "cancelButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                onClicked: popup.dialog.cancel()
                ToolTip.visible: hovered
                ToolTip.text: "Cancel"
                Accessible.name: "Cancel"
                background: Rectangle {
                    radius: 20
                    color: closeButton.pressed ? Qt.rgba(0, 0, 0, 0.08)
                                               : closeButton.hovered ? Qt.rgba(0, 0, 0, 0.04)
                                                                     : "transparent"
                }
                contentItem: Item {
                    VectorIcon {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        name: "close"
                        color: BreloTheme.colorScheme.onSurfaceVariant
                    }
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: BreloTheme.colorScheme.outlineVariant
            }
        }

        ThinProgressBar {
            objectName: "pageProgress"
            anchors.top: header.bottom
            width: parent.width
            visible: popup.dialog !== null && popup.dialog.pageLoading
            z: 1
        }

        Item {
            id: pageArea
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width

            SignInWebView {
                objectName: "signInWebView"
                anchors.fill: parent
                webView: popup.dialog ? popup.dialog.webView as QuickOAuthWebView : null
                visible: popup.dialog !== null && popup.dialog.webviewReady
            }
            Spinner {
                objectName: "webviewSpinner"
                anchors.centerIn: parent
                width: 32
                height: 32
                visible: popup.dialog !== null && !popup.dialog.webviewReady
            }
        }
    }
}

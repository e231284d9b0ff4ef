import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The signed-out screen: one glass card with the mark, the name, the tagline, the failure of
// the last sign-in attempt and the "Sign in with Google" button.
Item {
    id: screen

    readonly property LoginScreen screenState: loginState

    LoginScreen {
        id: loginState
        // Each sign-in dialog is drawn over this screen while it is open.
        onSignInDialogChanged: if (loginState.signInDialog) screen.openSignInDialog()
    }

    // The dialog's view is made from its file when a sign-in first opens, so that the browser
    // engine under it is loaded then and not with this screen.
    function openSignInDialog() {
        const dialog = loginState.signInDialog
        const component = Qt.createComponent("qrc:/Brelo/OAuthWebviewDialogView.qml")
        const view = component.status === Component.Ready
            ? component.createObject(screen, { dialog: dialog }) as OAuthWebviewDialogView
            : null
        if (!view) {
            console.error("The sign-in page cannot be shown:", component.errorString())
            dialog.cancel()
            return
        }
        // The view goes once its sign-in has its answer, or when it closes.
        view.dialogChanged.connect(() => { if (!view.dialog) view.destroy() })
        view.closed.connect(() => view.destroy())
    }

    GradientRectangle {
        id: background
        anchors.fill: parent
        gradient: BreloColors.backgroundGradient
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.height + 48)
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds

        GlassPanel {
            id: card
            objectName: "loginCard"

            backdrop: background
            radius: 28
            borderWidth: 1.5
            width: Math.min(400, screen.width - 48)
            height: column.implicitHeight + 2 * 40
            anchors.centerIn: parent

            // The entry animation's starting point; see entryAnimation.
            opacity: 0
            transform: [
                Scale {
                    id: cardScale
                    origin.x: card.width / 2
                    origin.y: card.height / 2
                    xScale: 0.8
                    yScale: xScale
                },
                Translate {
                    id: cardSlide
                    property real fraction: 0.3
                    y: fraction * card.height
                }
            ]

            Column {
                id: column
                x: 36
                y: 40
                width: parent.width - 2 * 36

                BrandMark {
                    id: mark
                    objectName: "brandMark"
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 88
                    scale: 0
                }

                Item { width: 1; height: 24 }

                GradientText {
                    objectName: "productName"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Brelo"
                    font.family: BreloTheme.fontFamily
                    font.pixelSize: 40
                    font.weight: Font.Bold
                    colors: [BreloColors.textPrimary, BreloColors.primary, BreloColors.textPrimary]
                }

                Item { width: 1; height: 6 }

                Text {
                    objectName: "tagline"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Shared shopping lists for families"
                    font.family: BreloTheme.fontFamily
                    font.pixelSize: 16
                    color: BreloColors.textSecondary
                }

                // Grows and shrinks with the failure text; takes no space without one.
                Item {
                    id: errorBox
                    objectName: "errorBox"

                    property string shownMessage: ""

                    width: parent.width
                    height: loginState.hasErrorMessage ? errorContent.height + 24 : 0
                    clip: true
                    Behavior on height {
                        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
                    }

                    Connections {
                        target: loginState
                        function onStateChanged() {
                            if (loginState.hasErrorMessage)
                                errorBox.shownMessage = loginState.errorMessage
                        }
                    }

                    Rectangle {
                        id: errorContent
                        y: 24
                        width: parent.width
                        height: errorRow.implicitHeight + 2 * 12
                        radius: 12
                        color: Qt.rgba(1.0, 0.231, 0.188, 0.08)
                        border.color: Qt.rgba(1.0, 0.231, 0.188, 0.25)
                        border.width: 1

                        Row {
                            id: errorRow
                            x: 12
                            y: 12
                            width: parent.width - 2 * 12
                            spacing: 10

                            VectorIcon {
                                width: 20
                                height: 20
                                name: "error_outline"
                                color: BreloColors.destructive
                            }
                            Text {
                                objectName: "errorText"
                                width: parent.width - 20 - parent.spacing
                                text: errorBox.shownMessage
                                wrapMode: Text.Wrap
                                font.family: BreloTheme.fontFamily
                                font.pixelSize: 14
                                color: BreloColors.destructive
                            }
                        }
                    }
                }

                Item { width: 1; height: 32 }

                Item {
                    id: buttonSlot
                    width: parent.width
                    height: 56

                    GoogleSignInButton {
                        objectName: "signInButton"
                        anchors.fill: parent
                        visible: !loginState.isSigningIn
                        enabled: !loginState.isSigningIn
                        onClicked: loginState.signInWithGoogle()
                    }
                    Rectangle {
                        objectName: "signingInBox"
                        anchors.fill: parent
                        visible: loginState.isSigningIn
                        radius: 16
                        color: "white"
                        border.color: BreloColors.borderLight
                        border.width: 1

                        Spinner {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            color: BreloColors.primary
                        }
                    }
                }

                Item { width: 1; height: 24 }

                Row {
                    objectName: "footer"
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6

                    VectorIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        name: "sync"
                        color: BreloColors.textTertiary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Sync across all your devices"
                        font.family: BreloTheme.fontFamily
                        font.pixelSize: 13
                        color: BreloColors.textTertiary
                    }
                }
            }
        }
    }

    // The card fades in, rises from 0.3 of its height below and grows from 0.8 to full size
    // within the first 480 ms of its 800 ms entry; the mark springs in over one second.
    ParallelAnimation {
        id: entryAnimation
        running: true

        NumberAnimation {
            target: card
            property: "opacity"
            from: 0
            to: 1
            duration: 480
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
        }
        NumberAnimation {
            target: cardSlide
            property: "fraction"
            from: 0.3
            to: 0
            duration: 480
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: cardScale
            property: "xScale"
            from: 0.8
            to: 1
            duration: 480
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1.0, 1.0]
        }
        NumberAnimation {
            target: mark
            property: "scale"
            from: 0
            to: 1
            duration: 1000
            easing.type: Easing.OutElastic
            easing.amplitude: 1.0
            easing.period: 0.4
        }
    }
}

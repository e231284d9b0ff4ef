pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The voice button of the main screen's button row, with its status beside it: hold to record
// (the button turns red), let go to have the recording turned into items. While the microphone
// records, the status shows the sound level and the recorded time; while the model works, it
// shows progress and a cancel. With the keyboard, holding Space or Enter on the focused button
// records the same way.
Row {
    id: voice

    required property ShoppingListScreen screen
    // How long a press must last to count as held.
    readonly property int holdDelay: 500

    spacing: 12

    VoiceButtonState {
        id: voiceState
        screen: voice.screen
    }

    // ---- the status beside the button ----
    Rectangle {
        id: status
        objectName: "voiceStatus"
        anchors.verticalCenter: parent.verticalCenter
        visible: voiceState.isRecording || voiceState.isProcessing
        height: 40
        width: statusRow.implicitWidth + 24
        radius: 20
        color: "white"
        border.width: 1
        border.color: BreloColors.glassBorderLight

        BoxShadows {
            z: -1
            anchors.fill: parent
            shadows: BreloShadows.subtle
            radius: status.radius
        }

        Row {
            id: statusRow
            anchors.centerIn: parent
            spacing: 8

            // Recording: a red dot, the level and the time.
            Row {
                objectName: "recordingStatus"
                visible: voiceState.isRecording
                spacing: 8
                anchors.verticalCenter: parent.verticalCenter

                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: "#FF3B30"
                    anchors.verticalCenter: parent.verticalCenter
                    opacity: voiceState.isCapturing ? 1 : 0.35
                }
                Row {
                    objectName: "levelMeter"
                    spacing: 3
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: 5
                        Rectangle {
                            id: bar
                            required property int index
                            // Louder sound lights more bars; the middle bars reach highest.
                            readonly property real reach: [0.55, 0.8, 1, 0.8, 0.55][bar.index]
                            width: 3
                            radius: 1.5
                            height: 4 + 16 * bar.reach * Math.min(1, voiceState.level * 2.5)
                            color: voiceState.level * 5 > bar.index ? "#FF3B30" : BreloColors.border
                            anchors.verticalCenter: parent.verticalCenter
                            Behavior on height { NumberAnimation { duration: 80 } }
                        }
                    }
                }
                Label {
                    id: elapsedTime
                    objectName: "elapsedTime"
                    text: voiceState.isCapturing ? voiceState.elapsedText : "Starting…"
                    font.pixelSize: 14
                    // As wide as the widest time, so that the status does not jitter.
                    width: Math.max(implicitWidth, widestTime.advanceWidth)
                    color: BreloColors.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                    TextMetrics {
                        id: widestTime
                        font: elapsedTime.font
                        text: "00:00"
                    }
                }
            }

            // Processing: progress and a cancel.
            Row {
                objectName: "processingStatus"
                visible: !voiceState.isRecording && voiceState.isProcessing
                spacing: 8
                anchors.verticalCenter: parent.verticalCenter

                Spinner {
                    width: 20
                    height: 20
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    text: "Processing"
                    font.pixelSize: 14
                    color: BreloColors.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
                RoundButton {
                    objectName: "cancelVoiceButton"
                    width: 28
                    height: 28
                    padding: 4
                    anchors.verticalCenter: parent.verticalCenter
                    icon.source: "qrc:/Brelo/icons/close.svg"
                    icon.width: 16
                    icon.height: 16
                    icon.color: BreloColors.textSecondary
                    flat: true
                    Accessible.name: "Cancel voice processing"
                    ToolTip.visible: hovered
                    ToolTip.text: "Cancel"
                    onClicked: voiceState.cancelProcessing()
                }
            }
        }
    }

    // ---- the button ----
    Item {
        id: button
        objectName: "voiceButton"
        width: 56
        height: 56
        anchors.verticalCenter: parent.verticalCenter
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: voiceState.isRecording ? "Stop recording" : "Hold to speak"

        // A hold that has started recording and waits for its release.
        property bool held: false
        // The release of a hold, delivered unless the gesture turns out to be cancelled.
        property bool releasePending: false

        function finishHold() {
            if (releasePending) {
                releasePending = false
                voiceState.onLongPressEnd()
            }
        }

        BoxShadows {
            anchors.fill: parent
            shadows: BreloShadows.subtle
            radius: 16
        }
        Rectangle {
            objectName: "voiceButtonFace"
            anchors.fill: parent
            radius: 16
            color: voiceState.isRecording ? "#FF3B30" : "white"
            border.width: button.activeFocus ? 2 : 1
            border.color: button.activeFocus ? BreloColors.primary : BreloColors.glassBorderLight

            VectorIcon {
                anchors.centerIn: parent
                width: 28
                height: 28
                name: voiceState.isRecording ? "mic_off" : "mic"
                color: voiceState.isRecording ? "white" : "#1C1C1E"
            }
        }

        TapHandler {
            longPressThreshold: voice.holdDelay / 1000
            onLongPressed: {
                button.held = true
                voiceState.onLongPressStart()
            }
            onTapped: voiceState.onTap()
            onPressedChanged: {
                if (!pressed && button.held) {
                    button.held = false
                    // A cancelled press ends without a release: that comes right after this.
                    button.releasePending = true
                    Qt.callLater(button.finishHold) // qmllint disable
                }
            }
            onCanceled: button.releasePending = false
        }

        // Space or Enter held on the focused button records like a held press.
        Timer {
            id: keyHold
            interval: voice.holdDelay
            onTriggered: {
                button.held = true
                voiceState.onLongPressStart()
            }
        }
        Keys.onPressed: event => {
            if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return
                    && event.key !== Qt.Key_Enter)
                return
            event.accepted = true
            if (!event.isAutoRepeat && !button.held)
                keyHold.start()
        }
        Keys.onReleased: event => {
            if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return
                    && event.key !== Qt.Key_Enter)
                return
            event.accepted = true
            if (event.isAutoRepeat)
                return
            if (button.held) {
                button.held = false
                voiceState.onLongPressEnd()
            } else if (keyHold.running) {
                keyHold.stop()
                voiceState.onTap()
            }
        }
    }
}

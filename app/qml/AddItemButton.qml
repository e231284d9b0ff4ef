import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import Brelo

// The floating add button: a rounded square filled with the primary gradient, carrying the
// strong accent shadow, with a white "+" and a ripple that spreads from where it was pressed.
AbstractButton {
    id: button

    objectName: "addButton"
    implicitWidth: 56
    implicitHeight: 56
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: "Add item (Ctrl+N)"

    background: Item { // qmllint disable deferred-property-id
        BoxShadows {
            anchors.fill: parent
            radius: 18
            shadows: BreloShadows.accentStrongList()
        }
        GradientRectangle {
            id: face
            anchors.fill: parent
            radius: 18
            gradient: BreloColors.primaryGradient
        }
        Item {
            id: rippleArea
            anchors.fill: parent
            visible: false
            Rectangle {
                id: ripple
                property real centreX: width / 2
                property real centreY: height / 2
                property real progress: 0
                width: 2 * Math.hypot(button.width, button.height) * progress
                height: width
                radius: width / 2
                x: centreX - width / 2
                y: centreY - height / 2
                color: "white"
                opacity: 0.25 * (1 - fade.progress)
            }
        }
        OpacityMask {
            anchors.fill: parent
            // Its two offscreen pictures exist only while a ripple plays.
            visible: rippleAnimation.running
            source: rippleArea
            maskSource: Rectangle {
                width: button.width
                height: button.height
                radius: 18
                visible: false
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 18
            color: "white"
            opacity: button.hovered && !button.pressed ? 0.08 : 0
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: 21
            color: "transparent"
            border.width: button.visualFocus ? 2 : 0
            border.color: BreloColors.primary
        }
        QtObject {
            id: fade
            property real progress: 0
        }
    }

    contentItem: Item {
        VectorIcon {
            anchors.centerIn: parent
            width: 28
            height: 28
            name: "add"
            color: "white"
        }
    }

    onPressed: {
        ripple.centreX = pressX
        ripple.centreY = pressY
        rippleAnimation.restart()
    }

    SequentialAnimation {
        id: rippleAnimation
        PropertyAction { target: fade; property: "progress"; value: 0 }
        NumberAnimation { target: ripple; property: "progress"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { target: fade; property: "progress"; from: 0; to: 1; duration: 250 }
    }
}

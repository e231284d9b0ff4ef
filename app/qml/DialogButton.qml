import QtQuick
import QtQuick.Controls.Basic
import Brelo

// A dialog action: flat text in `accent`, or, when `filled`, white text on `accent`.
Button {
    id: button

    property color accent: BreloColors.primary
    property bool filled: false

    flat: !filled
    leftPadding: 18
    rightPadding: 18
    font.weight: Font.DemiBold
    palette.buttonText: filled ? "white" : accent
    palette.windowText: filled ? "white" : accent
    background: Rectangle {
        implicitHeight: 40
        implicitWidth: 72
        radius: 20
        color: button.filled ? (button.down ? Qt.darker(button.accent, 1.15) : button.accent)
               : (button.down ? Qt.rgba(0, 0, 0, 0.08) : button.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent")
        border.width: button.visualFocus ? 2 : 0
        border.color: button.filled ? Qt.darker(button.accent, 1.4) : button.accent
    }
}

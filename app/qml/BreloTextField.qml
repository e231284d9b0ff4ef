import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The theme's text field: filled, no border line, rounded corners of 12, padding 16.
TextField {
    id: field

    padding: BreloTheme.textFieldPadding
    font: BreloTheme.bodyFont
    color: BreloColors.textPrimary
    placeholderTextColor: BreloColors.textTertiary
    selectionColor: field.palette.highlight
    selectedTextColor: field.palette.highlightedText

    background: Rectangle {
        radius: BreloTheme.textFieldRadius
        color: BreloColors.fill
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The theme's text field: filled, rounded corners of 12, padding 16; a line in the primary
// colour while it has the focus. Its hint names it for assistive tools.
TextField {
    id: field

    padding: BreloTheme.textFieldPadding
    font: BreloTheme.bodyFont
    color: BreloColors.textPrimary
    placeholderTextColor: BreloColors.textTertiary
    selectionColor: field.palette.highlight
    selectedTextColor: field.palette.highlightedText
    Accessible.name: placeholderText

    background: Rectangle {
        radius: BreloTheme.textFieldRadius
        color: BreloColors.fill
        border.width: field.activeFocus ? 2 : 0
        border.color: BreloColors.primary
    }
}

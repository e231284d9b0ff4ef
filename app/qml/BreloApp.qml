import QtQuick
import QtQuick.Controls.Basic
import Brelo

// The root of the user interface: the theme for everything below it and the auth gate as the
// home screen. Light only: the system's dark mode does not reach the palette set here.
Control {
    id: root

    readonly property AuthGateView authGate: contentItem as AuthGateView
    readonly property var scheme: BreloTheme.colorScheme

    anchors.fill: parent
    font: BreloTheme.bodyFont
    // The linter of Qt 6.4 knows no QLocale type.
    locale: BreloTheme.locale // qmllint disable type

    palette {
        window: root.scheme.surface
        windowText: root.scheme.onSurface
        base: root.scheme.surface
        alternateBase: root.scheme.surfaceVariant
        text: root.scheme.onSurface
        button: root.scheme.surfaceVariant
        buttonText: root.scheme.onSurface
        brightText: root.scheme.onPrimary
        highlight: root.scheme.primary
        highlightedText: root.scheme.onPrimary
        link: root.scheme.primary
        linkVisited: root.scheme.secondary
        placeholderText: root.scheme.onSurfaceVariant
        toolTipBase: root.scheme.onSurface
        toolTipText: root.scheme.surface
        light: root.scheme.surface
        midlight: root.scheme.surfaceVariant
        mid: root.scheme.outlineVariant
        dark: root.scheme.outline
        shadow: "black"
    }

    contentItem: AuthGateView {}
}

pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects

// Paints a list of BreloShadow values behind a rounded box of this item's size, in order.
Item {
    id: shadows

    property var shadows: []
    property real radius: 0

    Repeater {
        model: shadows.shadows

        RectangularGlow {
            required property var modelData

            // A box shadow's blur falls off on both sides of the box's edge; the glow starts
            // at its item's edge, so it starts a little inside the box.
            readonly property real inset: Math.min(modelData.blurRadius / 4,
                                                   Math.min(shadows.width, shadows.height) / 4)
            x: modelData.offset.x + inset
            y: modelData.offset.y + inset
            width: shadows.width - 2 * inset
            height: shadows.height - 2 * inset
            glowRadius: modelData.blurRadius * 0.75
            spread: 0
            color: modelData.color
            cornerRadius: Math.max(0, shadows.radius - inset) + glowRadius
        }
    }
}

import QtQuick
import Qt5Compat.GraphicalEffects
import Brelo

// One item of the current list as a card: the round tick box, the name with its quantity, and
// who added or bought it. A tap ticks or unticks, a swipe to the left past 30 % of the width
// deletes, a long press on the name edits, and the handle drags the row. The tile holds
// animation state only; every change goes out through its signals.
Item {
    id: tile

    required property string itemId
    required property string name
    required property string quantityText
    required property bool isChecked
    required property bool hasPerson
    required property string personLabel
    required property string personName
    required property string personInitial
    required property color personColor
    required property var personAvatarUrl
    // The row's index within its section: sets the length of the entry animation.
    property int sectionIndex: 0
    property bool showDragHandle: false
    // The row's index in the reorderable section, or -1: the handle is drawn but inert.
    property int dragIndex: -1
    // Set by the list while this row is lifted by a drag (0 to 1).
    property real lift: 0
    // The row has the keyboard focus: a ring is drawn around the card.
    property bool focusRing: false
    // Where the card's resting shadows are drawn, with the tile's top left corner at
    // `shadowLayerOrigin` in it: an item under every row of the list, so that the rows' own
    // drawing (which the shadows of the next row would overlap) batches together across rows.
    // Without a layer, or while the tile moves on its own, they are drawn in the tile.
    property Item shadowLayer: null
    property point shadowLayerOrigin: Qt.point(0, 0)

    readonly property bool isDragging: handleArea.pressed

    signal toggleRequested
    signal deleteRequested
    signal editRequested
    // The handle: a drag of the row began, moved by `dy`, or ended.
    signal dragMoved(real dy)
    signal dragEnded(real dy)

    implicitHeight: card.implicitHeight + 8
    implicitWidth: 360

    // The delete of a swiped-away row failed: the card comes back.
    function restoreSwipe() {
        swipeArea.x = 0
    }

    // 0 before the entry animation, 1 in place.
    property real entry: 1
    readonly property bool playedEntry: entryAnimation.duration > 0

    Component.onCompleted: {
        if (AnimatedItemMemory.claimEntryAnimation(itemId)) {
            entry = 0
            entryAnimation.duration = AnimatedItemMemory.entryDurationMs(sectionIndex)
            entryAnimation.start()
        }
    }

    NumberAnimation {
        id: entryAnimation
        target: tile
        property: "entry"
        from: 0
        to: 1
        duration: 0
        easing.type: Easing.Linear
    }

    // Entry: fade (ease-out cubic) and slide from 15 % of the width (ease-out quartic).
    opacity: 1 - Math.pow(1 - entry, 3)
    transform: Translate {
        x: Math.pow(1 - tile.entry, 4) * 0.15 * tile.width
    }

    // The delete background revealed by the swipe.
    Rectangle {
        id: deleteBackground
        objectName: "deleteBackground"
        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        radius: 16
        visible: swipeArea.x < 0
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#FF6B6B" }
            GradientStop { position: 1; color: "#FF3B30" }
        }
        VectorIcon {
            name: "delete"
            color: "white"
            width: 24
            height: 24
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Item {
        id: swipeArea
        width: tile.width
        height: tile.height
        scale: (1 - 0.025 * tile.pressProgress) * (1 + 0.02 * tile.lift)

        Behavior on x {
            enabled: !swipeHandler.active
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }

        DragHandler {
            id: swipeHandler
            yAxis.enabled: false
            xAxis.minimum: -tile.width
            xAxis.maximum: 0
            onActiveChanged: {
                if (active)
                    return
                if (-swipeArea.x > 0.3 * tile.width) {
                    swipeArea.x = -tile.width
                    tile.deleteRequested()
                } else {
                    swipeArea.x = 0
                }
            }
        }

        // The lift of a dragged row: its shadows grow with the lift value.
        BoxShadows {
            objectName: "liftShadows"
            anchors.fill: card
            radius: 16
            hollow: true
            visible: tile.lift > 0
            shadows: tile.liftShadows(tile.lift)
        }
        // Shadows of the card: the tile's own while resting, the lifted ones while the handle
        // is held.
        BoxShadows {
            id: cardShadows
            objectName: "cardShadows"
            // In the layer only while the card sits still where the tile is (no entry, swipe,
            // press, lift or tick under way). The picture then holds the card's rounded rim as
            // well, and the card itself draws only its opaque inside: nothing of a row but
            // its contents is blended over the rows before it.
            readonly property bool inLayer: tile.shadowLayer !== null && tile.entry === 1
                                            && swipeArea.x === 0 && tile.pressProgress === 0
                                            && tile.lift === 0 && !tile.isDragging
                                            && (tile.checkedLook === 0 || tile.checkedLook === 1)
            parent: inLayer ? tile.shadowLayer : swipeArea
            x: (inLayer ? tile.shadowLayerOrigin.x : 0) + card.x
            y: (inLayer ? tile.shadowLayerOrigin.y : 0) + card.y
            width: card.width
            height: card.height
            radius: card.radius
            hollow: true
            boxColor: inLayer ? tile.cardTop : "transparent"
            boxBottomColor: inLayer ? tile.cardBottom : "transparent"
            boxBorderColor: card.border.color
            boxBorderWidth: inLayer ? tile.cardBorderWidth : 0
            opacity: inLayer || tile.isDragging ? 1 : 1 - tile.checkedLook
            visible: opacity > 0
            shadows: tile.isDragging ? tile.liftShadows(1)
                                     : tile.checkedLook === 1 ? [] : BreloShadows.tile
        }

        Rectangle {
            id: card
            objectName: "card"
            x: 0
            y: 4
            width: parent.width
            implicitHeight: Math.max(28, textColumn.implicitHeight) + 28
            height: implicitHeight
            radius: 16
            // Drawn here only while its rim is not drawn with the shadows.
            color: cardShadows.inLayer ? "transparent" : "white"
            border.width: cardShadows.inLayer ? 0 : tile.cardBorderWidth
            border.color: "#E8E8ED"
            gradient: cardShadows.inLayer ? null : cardFill
            Gradient {
                id: cardFill
                GradientStop { position: 0; color: tile.cardTop }
                GradientStop { position: 1; color: tile.cardBottom }
            }

            // The card's inside again, as two square rectangles without antialiasing (a cross
            // short of the rounded corners by the radius, and of the edges by a pixel): opaque,
            // which the renderer draws first and under which it skips every pixel of the panel,
            // its blur and the shadows (the rounded rim is blended).
            Rectangle {
                x: card.radius
                y: 1
                width: card.width - 2 * card.radius
                height: card.height - 2
                antialiasing: false
                gradient: cardFill
            }
            Rectangle {
                x: 1
                y: card.radius
                width: card.width - 2
                height: card.height - 2 * card.radius
                antialiasing: false
                gradient: Gradient {
                    GradientStop { position: 0; color: tile.cardColorAt(card.radius) }
                    GradientStop { position: 1; color: tile.cardColorAt(card.height - card.radius) }
                }
            }

            TapHandler {
                id: cardTap
                // Set by a long press, so that its release does not tick a second time.
                property bool longPressHandled: false
                onPressedChanged: if (pressed) longPressHandled = false
                onTapped: {
                    if (!longPressHandled)
                        tile.toggleRequested()
                }
                // A long press ticks too, except on the name, where it edits.
                onLongPressed: {
                    longPressHandled = true
                    const at = card.mapToItem(nameText, cardTap.point.pressPosition.x,
                                              cardTap.point.pressPosition.y)
                    if (!nameText.contains(at))
                        tile.toggleRequested()
                }
            }

            Row {
                id: contentRow
                x: 16
                y: 14
                width: parent.width - 32
                spacing: 14

                // The tick box.
                Item {
                    id: tickBox
                    objectName: "tickBox"
                    width: 28
                    height: 28
                    anchors.verticalCenter: parent.verticalCenter

                    // The green glow of a ticked box: a shared pre-rendered image.
                    BoxShadows {
                        anchors.fill: parent
                        radius: 14
                        visible: tile.tick > 0.5
                        shadows: visible ? [
                            { color: Qt.rgba(0x34 / 255, 0xC7 / 255, 0x59 / 255, 0.45 * tile.tick),
                              offset: Qt.point(0, 3), blurRadius: 14 * tile.tick },
                            { color: Qt.rgba(0x34 / 255, 0xC7 / 255, 0x59 / 255, 0.15 * tile.tick),
                              offset: Qt.point(0, 1), blurRadius: 4 * tile.tick } ] : []
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        visible: tile.tick > 0.5
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "#30D158" }
                            GradientStop { position: 1; color: "#34C759" }
                        }
                    }
                    // The empty box: light in the middle, a shade darker to its rim (a plain
                    // gradient, no shader).
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        visible: tile.tick <= 0.5
                        gradient: Gradient {
                            GradientStop { position: 0; color: "#F8F8FA" }
                            GradientStop { position: 0.5; color: "#FCFCFE" }
                            GradientStop { position: 1; color: "#F0F0F4" }
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: "transparent"
                        visible: tile.tick < 0.5
                        border.color: "#D1D1D6"
                        border.width: 2.5
                    }
                    VectorIcon {
                        name: "check"
                        color: "white"
                        width: 17
                        height: 17
                        anchors.centerIn: parent
                        visible: tile.tick > 0
                        scale: Math.max(0, tile.tick)
                    }
                }

                Column {
                    id: textColumn
                    width: contentRow.width - 28 - 14 - (tile.showDragHandle ? handleArea.width + 8 : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Row {
                        id: nameRow
                        width: parent.width
                        spacing: 8
                        Text {
                            id: nameText
                            objectName: "nameText"
                            width: Math.min(implicitWidth, nameRow.width - (quantityLabel.visible ? quantityLabel.implicitWidth + 8 : 0))
                            text: tile.name
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            font.pixelSize: 16
                            font.weight: Font.Medium
                            font.letterSpacing: -0.1
                            color: tile.isChecked ? "#AEAEB2" : "#1C1C1E"
                            Behavior on color { ColorAnimation { duration: 200 } }
                            TapHandler {
                                // A tap falls through to the card's handler.
                                onLongPressed: tile.editRequested()
                            }
                        }
                        Text {
                            id: quantityLabel
                            objectName: "quantityText"
                            visible: tile.quantityText !== ""
                            text: tile.quantityText
                            font.pixelSize: 15
                            font.letterSpacing: -0.1
                            color: tile.isChecked ? "#AEAEB2" : "#8E8E93"
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                    }

                    Row {
                        id: userRow
                        objectName: "userRow"
                        visible: tile.hasPerson
                        spacing: 0
                        opacity: tile.isChecked ? 0.5 : 1
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                        readonly property color textColor: tile.isChecked ? "#AEAEB2" : "#8E8E93"

                        Text {
                            text: tile.personLabel + ": "
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: userRow.textColor
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Item {
                            width: 18
                            height: 18
                            anchors.verticalCenter: parent.verticalCenter
                            // Drawn after the texts beside it, which its shadow's margin
                            // overlaps, so that the texts of all rows batch together.
                            z: 1
                            // The circle and its shadow: one shared picture.
                            BoxShadows {
                                anchors.fill: parent
                                radius: 9
                                boxColor: tile.personColor
                                boxBottomColor: tile.personColor
                                shadows: [{ color: Qt.rgba(tile.personColor.r, tile.personColor.g, tile.personColor.b, 0.25),
                                            offset: Qt.point(0, 1), blurRadius: 3 }]
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: avatar.status !== Image.Ready
                                text: tile.personInitial
                                color: "white"
                                font.pixelSize: 10
                                font.bold: true
                            }
                            Image {
                                id: avatar
                                anchors.fill: parent
                                source: tile.personAvatarUrl ? tile.personAvatarUrl : ""
                                sourceSize.width: 36
                                sourceSize.height: 36
                                asynchronous: true
                                // The round mask is made only once there is a picture to cut.
                                layer.enabled: status === Image.Ready
                                layer.effect: OpacityMask {
                                    maskSource: Rectangle { width: 18; height: 18; radius: 9; visible: false }
                                }
                            }
                        }
                        Item { width: 5; height: 1 }
                        Text {
                            text: tile.personName
                            elide: Text.ElideRight
                            width: Math.min(implicitWidth, textColumn.width - 80)
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: userRow.textColor
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }

                // The drag handle: all of its padding is the grab area.
                Item {
                    id: handleArea
                    objectName: "dragHandle"
                    visible: tile.showDragHandle
                    readonly property bool active: tile.dragIndex >= 0
                    readonly property bool pressed: handleDrag.active || handlePoint.active
                    width: active ? 20 + 16 + 4 : 20
                    height: active ? 20 + 24 : 20
                    anchors.verticalCenter: parent.verticalCenter
                    VectorIcon {
                        name: "drag_handle"
                        x: handleArea.active ? 16 : 0
                        width: 20
                        height: 20
                        anchors.verticalCenter: parent.verticalCenter
                        color: handleArea.pressed ? "#8E8E93" : Qt.rgba(0xAE / 255, 0xAE / 255, 0xB2 / 255, 0.6)
                    }
                    PointHandler {
                        id: handlePoint
                        enabled: handleArea.active
                    }
                    DragHandler {
                        id: handleDrag
                        enabled: handleArea.active
                        target: null
                        xAxis.enabled: false
                        dragThreshold: 0
                        onTranslationChanged: if (active) tile.dragMoved(translation.y)
                        onActiveChanged: if (!active) tile.dragEnded(translation.y)
                    }
                }
            }
        }

        // ---- the keyboard focus ring ----
        Rectangle {
            objectName: "focusRing"
            visible: tile.focusRing
            // Drawn on the card's edge: the list clips what lies outside its rows.
            x: card.x
            y: card.y
            width: card.width
            height: card.height
            radius: 16
            color: "transparent"
            border.width: 2.5
            border.color: BreloColors.primary
        }
    }

    // ---- animation state ----

    // Press: 100 ms towards 1 while pressed, back to 0 on release.
    property real pressProgress: cardTap.pressed ? 1 : 0
    Behavior on pressProgress { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    // The tick box's value: starts at 0, so a ticked item plays its tick once.
    property real tick: 0
    Behavior on tick { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }
    onIsCheckedChanged: tick = isChecked ? 1 : 0
    Timer {
        running: true
        interval: 0
        onTriggered: tile.tick = tile.isChecked ? 1 : 0
    }

    // 0: the unticked look, 1: the ticked look, moved over 300 ms.
    property real checkedLook: isChecked ? 1 : 0
    Behavior on checkedLook { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }

    // The card's fill from top to bottom (white, a flat grey once ticked) and its border.
    readonly property color cardTop: Qt.tint("#FFFFFF", Qt.rgba(248 / 255, 248 / 255, 250 / 255, checkedLook))
    readonly property color cardBottom: Qt.tint("#F9F9FB", Qt.rgba(248 / 255, 248 / 255, 250 / 255, checkedLook))
    readonly property real cardBorderWidth: 0.5 * (1 - checkedLook)
    // The fill's colour `y` from the card's top.
    function cardColorAt(y) {
        const t = card.height > 0 ? Math.max(0, Math.min(1, y / card.height)) : 0
        return Qt.rgba(cardTop.r + (cardBottom.r - cardTop.r) * t,
                       cardTop.g + (cardBottom.g - cardTop.g) * t,
                       cardTop.b + (cardBottom.b - cardTop.b) * t, 1)
    }

    // The two black shadows of a lifted row at lift value t (0 to 1).
    function liftShadows(t) {
        return [
            { color: Qt.rgba(0, 0, 0, 0.18 * t), offset: Qt.point(0, 8 * t), blurRadius: 24 * t },
            { color: Qt.rgba(0, 0, 0, 0.08 * t), offset: Qt.point(0, 2 * t), blurRadius: 6 * t }
        ]
    }
}

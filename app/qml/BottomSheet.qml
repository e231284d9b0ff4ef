import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Brelo

// A modal sheet that rises from the bottom of the window: white, top corners rounded by 32,
// with a grab handle, at most 75 % of the window's height (its content scrolls inside when
// taller). It closes on a tap outside or Escape. From the keyboard its first row takes the
// focus when it opens; the arrows and Tab move between the rows, Enter or Space picks one.
Popup {
    id: sheet

    default property alias content: body.data
    // How far the sheet is still below its place while it rises or leaves.
    property real slide: 0

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width : 600, 640)
    height: Math.min(flick.contentHeight + handle.height + 20, (parent ? parent.height : 800) * 0.75)
    x: parent ? (parent.width - width) / 2 : 0
    y: (parent ? parent.height - height : 0) + slide
    padding: 0

    onOpened: {
        const first = body.nextItemInFocusChain(true)
        let inside = first
        while (inside && inside !== body)
            inside = inside.parent
        if (inside)
            first.forceActiveFocus(KeyboardFocus.visible ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    enter: Transition {
        NumberAnimation { property: "slide"; from: sheet.height; to: 0; duration: 250; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "slide"; from: 0; to: sheet.height; duration: 200; easing.type: Easing.InCubic }
    }

    background: Rectangle {
        color: "white"
        radius: 32
        // Only the top corners are rounded.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: "white"
        }
    }

    contentItem: Item { // qmllint disable deferred-property-id
        Rectangle {
            id: handle
            objectName: "sheetHandle"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: 36
            height: 5
            radius: 2.5
            color: Qt.rgba(BreloColors.border.r, BreloColors.border.g, BreloColors.border.b, 0.5)
        }
        Flickable {
            id: flick
            anchors.top: handle.bottom
            anchors.topMargin: 10
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentHeight: body.childrenRect.height + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Item {
                id: body
                width: flick.width
                height: childrenRect.height
            }
        }
    }
}

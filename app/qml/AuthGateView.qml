import QtQuick
import QtQuick.Templates as T
import Brelo

// Shows the login screen while nobody is signed in and the home screen while a user is. A
// change plays a 600 ms transition: the incoming screen fades in while rising from 4 % of its
// height below its place, the outgoing one fades out and sinks the same way; both stay
// stacked until it ends. The first screen appears without a transition. While the App Lock is
// closed, the home screen and every popup over it are neither drawn nor reachable: the lock
// screen stands in their place, and the home screen keeps its state behind it.
Item {
    id: view

    property Component loginScreen: Component { LoginScreenView {} }
    property Component homeScreen: Component { MainScreen {} }
    readonly property AuthGate gate: authGate
    readonly property AppLock appLock: authGate.appLock
    // Dialogs and sheets live in the window's overlay, outside the screen slots.
    readonly property Item popupLayer: T.Overlay.overlay
    // The slot of the screen that is shown (or coming in).
    property ScreenSlot currentSlot: null

    readonly property int transitionDuration: 600

    AuthGate {
        id: authGate
        onSignedInChanged: view.showScreen(screenIdentity, true)
    }

    Binding {
        target: view.appLock
        property: "window"
        value: view.Window.window
    }

    Binding {
        target: view.popupLayer
        property: "opacity"
        value: 0
        when: view.appLock.locked
    }
    Binding {
        target: view.popupLayer
        property: "enabled"
        value: false
        when: view.appLock.locked
    }

    component ScreenSlot: Item {
        id: slot

        property string identity
        property int duration
        // 0: out of sight, 1: in its place.
        property real progress: 1

        anchors.fill: parent
        opacity: progress
        visible: identity !== "home" || !view.appLock.locked // qmllint disable unqualified
        transform: Translate {
            // The slide follows an ease-out cubic curve of the progress.
            y: Math.pow(1 - slot.progress, 3) * 0.04 * slot.height
        }

        function enter() {
            leaving.stop()
            entering.from = progress
            entering.start()
        }
        function leave() {
            entering.stop()
            leaving.from = progress
            leaving.start()
        }

        NumberAnimation {
            id: entering
            target: slot
            property: "progress"
            to: 1
            duration: slot.duration
            easing.type: Easing.OutCubic
        }
        // From 1 to 0 this OutCubic easing gives (1 - t)³: an ease-in cubic curve played
        // backwards, as the outgoing screen's progress runs.
        NumberAnimation {
            id: leaving
            target: slot
            property: "progress"
            to: 0
            duration: slot.duration
            easing.type: Easing.OutCubic
            onFinished: slot.destroy()
        }
    }

    Component {
        id: slotComponent
        ScreenSlot { duration: view.transitionDuration } // qmllint disable unqualified
    }

    function showScreen(identity, animated) {
        if (currentSlot && currentSlot.identity === identity)
            return
        const screen = identity === "home" ? homeScreen : loginScreen
        const slot = slotComponent.createObject(view, {
            objectName: "screenSlot",
            identity: identity,
            progress: animated ? 0 : 1
        })
        const content = screen.createObject(slot) as Item
        content.anchors.fill = slot
        const previous = currentSlot
        currentSlot = slot
        if (previous) {
            if (animated)
                previous.leave()
            else
                previous.destroy()
        }
        if (animated)
            slot.enter()
    }

    Loader {
        objectName: "lockScreenLoader"
        anchors.fill: parent
        z: 1
        active: view.appLock.locked
        sourceComponent: LockScreenView {
            lock: view.appLock // qmllint disable unqualified
        }
    }

    Component.onCompleted: showScreen(authGate.screenIdentity, false)
}

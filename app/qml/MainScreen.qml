pragma ComponentBehavior: Bound
import QtQuick
import Brelo

// The screen a signed-in user works in: the main screen's state and the view that draws it.
// The state starts when it is made here and is disposed of with the screen.
ShoppingListScreenView {
    id: mainScreen
    objectName: "mainScreen"
    screen: ShoppingListScreen {}
    header: Component {
        ShoppingListHeader {
            screen: mainScreen.screen
            notSaved: mainScreen.notSaved
        }
    }
    voiceButton: Component {
        VoiceButton {
            screen: mainScreen.screen
        }
    }
}

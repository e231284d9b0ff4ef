import QtQuick
import Brelo

// The screen a signed-in user works in: the main screen's state and the view that draws it.
// The state starts when it is made here and is disposed of with the screen. The header and the
// voice button are made by the view's loaders, outside this file's context, so their components
// cannot be bound to it; they reach the screen through its id.
ShoppingListScreenView {
    id: mainScreen
    objectName: "mainScreen"
    screen: ShoppingListScreen {}
    header: Component {
        ShoppingListHeader {
            screen: mainScreen.screen // qmllint disable unqualified
            notSaved: mainScreen.notSaved // qmllint disable unqualified
        }
    }
    voiceButton: Component {
        VoiceButton {
            screen: mainScreen.screen // qmllint disable unqualified
        }
    }
}

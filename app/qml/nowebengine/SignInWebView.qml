import QtQuick
import Brelo

// Stands in for the embedded browser in a build without one: the dialog closes at once.
Item {
    required property OAuthWebviewDialog dialog

    Component.onCompleted: dialog.webviewFailed("this build has no embedded web view")
}

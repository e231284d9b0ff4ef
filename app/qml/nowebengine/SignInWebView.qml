import QtQuick
import Brelo

// Stands in for the embedded browser in a build without one: the dialog ends at once.
Item {
    required property QuickOAuthWebView webView

    Component.onCompleted: webView.viewFailed("this build has no embedded web view")
}

import QtQuick
import QtWebEngine
import Brelo

// The embedded browser of the sign-in dialog: reports every navigation, title and loading
// state to the dialog's web view object and loads what it asks for.
WebEngineView {
    id: view

    required property QuickOAuthWebView webView

    onUrlChanged: webView.reportUrl(url)
    onTitleChanged: webView.reportTitle(title)
    onLoadingChanged: webView.reportLoading(loading)

    Connections {
        target: view.webView
        function onLoadRequested(url) { view.url = url }
    }

    Component.onCompleted: webView.viewCreated()
}

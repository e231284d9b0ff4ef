import QtQuick
import QtWebEngine
import Brelo

// The embedded browser of the sign-in dialog; forwards every navigation, title and loading
// state to the dialog.
WebEngineView {
    id: webView

    required property OAuthWebviewDialog dialog

    onUrlChanged: dialog.urlChanged(url.toString())
    onTitleChanged: dialog.titleChanged(title)
    onLoadingChanged: dialog.loadingChanged(loading)
    onRenderProcessTerminated: (status, exitCode) => {
        if (!dialog.webviewReady)
            dialog.webviewFailed("the web view's renderer ended (" + exitCode + ")")
    }

    Component.onCompleted: {
        const first = dialog.webviewInitialized()
        if (first.toString() === "")
            return
        url = first
        dialog.firstPageRequested()
    }
}

/*
 * Drives the sign-in dialog's state. showDesktopOAuthDialog makes a web view from the installed
 * factory, wraps it in a dialog state, lets the presenter show it, starts it and waits for closed.
 * _initWebview initialises the web view, hooks its URL, title and loading signals, and loads the
 * auth page. Each URL goes through _checkForCallback, which closes with the parsed parameters once
 * a code arrives. close sets _closed and the result before emitting, so later handlers and the
 * waiting caller see the final state.
 */
#include "signin/desktop_oauth_dialog_state.h"

#include "services/app_services.h"
#include "utils/log.h"

#include <QUrlQuery>
#include <qcorosignal.h>

namespace {

// name=value pairs joined by "&", form-decoded ("+" is a space).
QVariantMap parseParameters(QString text) {
    // Replacing "+" before QUrlQuery decodes keeps form encoding: "x=a+b%2Bc" gives x = "a b+c",
    // because the encoded plus is decoded only afterwards.
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    QVariantMap parameters;
    const QUrlQuery query(text);
    // A repeated name keeps its last value, since insert overwrites the earlier one.
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        parameters.insert(name, value);
    }
    return parameters;
}

} // namespace

void setOAuthWebViewFactory(OAuthWebViewFactory factory) {
    AppServices::current().setWebViewFactory(std::move(factory));
}

void setOAuthDialogPresenter(OAuthDialogPresenter presenter) {
    AppServices::current().setDialogPresenter(std::move(presenter));
}

DesktopOAuthDialogState::DesktopOAuthDialogState(QUrl authUrl, QString callbackUrlPrefix,
                                                 std::unique_ptr<OAuthWebView> webView,
                                                 QObject* parent)
    : QObject(parent)
    , _authUrl(std::move(authUrl))
    , _callbackUrlPrefix(std::move(callbackUrlPrefix))
    , _webView(std::move(webView)) {}

// The web view is disposed with the dialog.
DesktopOAuthDialogState::~DesktopOAuthDialogState() = default;

void DesktopOAuthDialogState::start() {
    // The task is not awaited; the QPointer checks inside it stop it if the dialog is deleted
    // while a step is pending.
    QCoro::Task<> init = _initWebview(); // runs on by itself; every step checks the dialog
    Q_UNUSED(init);
}

QCoro::Task<> DesktopOAuthDialogState::_initWebview() {
    const QPointer<DesktopOAuthDialogState> self(this);
    try {
        if (!_webView) {
            throw std::runtime_error("no web view is available");
        }
        co_await _webView->initialize();
        // The dialog can be deleted during the await; returning here keeps the code below from
        // touching its members afterwards.
        if (!self) {
            co_return;
        }
        // Subscribed before the first load, so that its first navigation is seen too.
        connect(_webView.get(), &OAuthWebView::urlChanged, this,
                &DesktopOAuthDialogState::onUrlChanged);
        connect(_webView.get(), &OAuthWebView::titleChanged, this, [this](const QString& title) {
            if (!_closed && !title.isEmpty() && title != _pageTitle) {
                _pageTitle = title;
                emit pageTitleChanged();
            }
        });
        connect(_webView.get(), &OAuthWebView::loadingChanged, this, [this](bool loading) {
            if (!_closed && loading != _pageLoading) {
                _pageLoading = loading;
                emit pageLoadingChanged();
            }
        });
        co_await _webView->loadUrl(_authUrl);
        if (!self) {
            co_return;
        }
        // Cancel may have come during the load; a closed dialog does not become ready.
        if (!_closed) {
            _webviewReady = true;
            emit webviewReadyChanged();
        }
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        brelo::log(brelo::tags::desktopAuth,
                   QStringLiteral("Webview init error: ") + QString::fromUtf8(error.what()));
        if (!_closed) {
            // A failure closes with nothing, which ends the caller's wait with no result.
            close(std::nullopt);
        }
    }
}

QString DesktopOAuthDialogState::urlForLog(const QUrl& url) {
    const QString text =
        url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    return text.left(100) + QStringLiteral("...");
}

void DesktopOAuthDialogState::onUrlChanged(const QUrl& url) {
    brelo::log(brelo::tags::desktopAuth, QStringLiteral("URL changed: ") + urlForLog(url));
    _checkForCallback(url);
}

void DesktopOAuthDialogState::_checkForCallback(const QUrl& url) {
    if (_callbackHandled || _closed) {
        return;
    }
    // The prefix is matched against the fully encoded URL, so it must be given in encoded form.
    if (!url.toString(QUrl::FullyEncoded).startsWith(_callbackUrlPrefix)) {
        return;
    }
    brelo::log(brelo::tags::desktopAuth, QStringLiteral("Callback URL detected!"));
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    // Parameters come from the fragment when it is present, otherwise from the query.
    const QVariantMap parameters =
        parseParameters(fragment.isEmpty() ? url.query(QUrl::FullyEncoded) : fragment);
    // Only the one-time code of the PKCE flow ends the dialog; tokens in a URL are not trusted.
    if (parameters.value(QStringLiteral("code")).toString().isEmpty()) {
        return;
    }
    brelo::log(brelo::tags::desktopAuth, QStringLiteral("Authorization code found in callback"));
    // Set before closing, so a later navigation to the callback is ignored.
    _callbackHandled = true;
    close(parameters);
}

void DesktopOAuthDialogState::cancel() {
    if (!_closed) {
        close(std::nullopt);
    }
}

void DesktopOAuthDialogState::close(std::optional<QVariantMap> result) {
    _closed = true;
    _result = std::move(result);
    emit closed();
}

QCoro::Task<std::optional<QVariantMap>> showDesktopOAuthDialog(QObject* context, QUrl authUrl,
                                                               QString callbackUrlPrefix) {
    std::unique_ptr<OAuthWebView> webView;
    if (const OAuthWebViewFactory& factory = AppServices::current().webViewFactory()) {
        webView = factory();
    }
    // deleteLater: the dialog may still be inside one of its own handlers when it closes.
    std::unique_ptr<DesktopOAuthDialogState, void (*)(DesktopOAuthDialogState*)> dialog(
        new DesktopOAuthDialogState(std::move(authUrl), std::move(callbackUrlPrefix),
                                    std::move(webView)),
        [](DesktopOAuthDialogState* state) { state->deleteLater(); });
    if (const OAuthDialogPresenter& present = AppServices::current().dialogPresenter()) {
        present(context, dialog.get());
    }
    dialog->start();
    // start can close the dialog before it returns (a missing web view throws before the first
    // await), so waiting only while it is still open avoids waiting for a signal already emitted.
    if (!dialog->isClosed()) {
        co_await qCoro(dialog.get(), &DesktopOAuthDialogState::closed);
    }
    // The result is copied out before the dialog's deleter schedules its deletion.
    co_return std::optional<QVariantMap>(dialog->result());
}

#pragma once

// The logic of the sign-in dialog: an embedded web view shows the backend's sign-in pages,
// and the dialog watches every URL it reaches. When the loopback callback arrives with an
// authorization code, the dialog closes with the callback's parameters; Cancel or a web view
// that cannot start closes it with nothing. Tokens that merely appear in a callback URL are
// not accepted: the code is exchanged, with the stored verifier, by the sign-in service.

#include "services/app_services.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

// The embedded browser as the dialog uses it. The application's implementation wraps the
// platform web engine; tests use a scripted one.
class OAuthWebView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the platform's web view")

public:
    using QObject::QObject;

    [[nodiscard]] virtual QCoro::Task<> initialize() = 0;
    // Completes when the page has been requested (not necessarily loaded).
    [[nodiscard]] virtual QCoro::Task<> loadUrl(const QUrl& url) = 0;

signals:
    void urlChanged(const QUrl& url);
    void titleChanged(const QString& title);
    void loadingChanged(bool loading);
};

class DesktopOAuthDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by showDesktopOAuthDialog")
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY pageTitleChanged)
    Q_PROPERTY(bool pageLoading READ pageLoading NOTIFY pageLoadingChanged)
    Q_PROPERTY(bool webviewReady READ webviewReady NOTIFY webviewReadyChanged)
    Q_PROPERTY(OAuthWebView* webView READ webView CONSTANT)

public:
    DesktopOAuthDialogState(QUrl authUrl, QString callbackUrlPrefix,
                            std::unique_ptr<OAuthWebView> webView, QObject* parent = nullptr);
    ~DesktopOAuthDialogState() override;

    [[nodiscard]] const QString& pageTitle() const { return _pageTitle; }
    [[nodiscard]] bool pageLoading() const { return _pageLoading; }
    [[nodiscard]] bool webviewReady() const { return _webviewReady; }
    [[nodiscard]] OAuthWebView* webView() const { return _webView.get(); }
    [[nodiscard]] bool isClosed() const { return _closed; }
    // The callback's parameters, or nothing (cancelled, failed, or still open).
    [[nodiscard]] const std::optional<QVariantMap>& result() const { return _result; }

    // Starts the web view and loads the sign-in page (the dialog's first setup).
    void start();
    // The close button: closes with nothing, at any time.
    Q_INVOKABLE void cancel();

    // Accepts `url` when it is the loopback callback carrying an authorization code.
    void _checkForCallback(const QUrl& url);

    // The "URL changed" log line: no query or fragment (they carry codes), at most 100 characters.
    [[nodiscard]] static QString urlForLog(const QUrl& url);

signals:
    void pageTitleChanged();
    void pageLoadingChanged();
    void webviewReadyChanged();
    // Emitted once, with result() set.
    void closed();

private:
    [[nodiscard]] QCoro::Task<> _initWebview();
    void onUrlChanged(const QUrl& url);
    void close(std::optional<QVariantMap> result);

    QUrl _authUrl;
    QString _callbackUrlPrefix;
    std::unique_ptr<OAuthWebView> _webView;
    bool _webviewReady = false;
    bool _pageLoading = true;
    bool _callbackHandled = false;
    bool _closed = false;
    QString _pageTitle = QStringLiteral("Sign in with Google");
    std::optional<QVariantMap> _result;
};

// Installs the maker of each new dialog's web view (AppServices holds it).
void setOAuthWebViewFactory(OAuthWebViewFactory factory);

// Installs what shows a dialog's state over its screen (the UI layer installs this); without one
// the dialog runs unseen, which is how tests drive it.
void setOAuthDialogPresenter(OAuthDialogPresenter presenter);

// Opens the dialog and completes with the callback's parameters, or nothing.
[[nodiscard]] QCoro::Task<std::optional<QVariantMap>>
showDesktopOAuthDialog(QObject* context, QUrl authUrl, QString callbackUrlPrefix);

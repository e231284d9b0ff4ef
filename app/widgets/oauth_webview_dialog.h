#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcorotask.h>

class QQuickItem;

using CallbackParameters = QMap<QString, QString>;

// The state of the modal sign-in dialog: an embedded web view that shows the backend's sign-in
// pages and watches every URL it reaches. When one is the loopback callback and carries the
// tokens, the dialog closes with the callback's parameters. It knows nothing about sessions.
// The QML view (OAuthWebviewDialogView) draws it and forwards the web view's notifications.
class OAuthWebviewDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString authUrl READ authUrl WRITE setAuthUrl NOTIFY authUrlChanged)
    Q_PROPERTY(QString callbackUrlPrefix READ callbackUrlPrefix WRITE setCallbackUrlPrefix NOTIFY
                   callbackUrlPrefixChanged)
    Q_PROPERTY(bool webviewReady READ webviewReady NOTIFY stateChanged)
    Q_PROPERTY(bool pageLoading READ pageLoading NOTIFY stateChanged)
    Q_PROPERTY(bool callbackHandled READ callbackHandled NOTIFY stateChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY stateChanged)
    Q_PROPERTY(bool closed READ isClosed NOTIFY stateChanged)

public:
    explicit OAuthWebviewDialog(QObject* parent = nullptr);

    [[nodiscard]] QString authUrl() const { return m_authUrl; }
    void setAuthUrl(const QString& url);
    [[nodiscard]] QString callbackUrlPrefix() const { return m_callbackUrlPrefix; }
    void setCallbackUrlPrefix(const QString& prefix);

    [[nodiscard]] bool webviewReady() const { return _webviewReady; }
    [[nodiscard]] bool pageLoading() const { return _pageLoading; }
    [[nodiscard]] bool callbackHandled() const { return _callbackHandled; }
    [[nodiscard]] QString pageTitle() const { return _pageTitle; }
    [[nodiscard]] bool isClosed() const { return m_closed; }
    // What the dialog closed with: the callback's parameters, or nothing.
    [[nodiscard]] std::optional<CallbackParameters> result() const { return m_result; }

    // The web view is initialised and subscribed to; returns the URL it must load first, or an
    // empty URL after closing the dialog when that URL cannot be loaded.
    Q_INVOKABLE QUrl webviewInitialized();
    // The first page was requested: the spinner gives way to the web view.
    Q_INVOKABLE void firstPageRequested();
    // The web view could not be made or could not load the first page.
    Q_INVOKABLE void webviewFailed(const QString& error);
    Q_INVOKABLE void urlChanged(const QString& url);
    Q_INVOKABLE void titleChanged(const QString& title);
    Q_INVOKABLE void loadingChanged(bool loading);
    // The close button (also Escape): closes with nothing, at any time.
    Q_INVOKABLE void cancel();

    void _checkForCallback(const QString& url);

    // The URL as the diagnostics show it: at most 100 characters, then "...". Parameter values
    // are replaced by "***", since sign-in URLs carry codes and tokens.
    [[nodiscard]] static QString loggedUrl(const QString& url);
    // A callback's parameters: the fragment read as a query when it is not empty, otherwise
    // the query; names and values decoded as form text.
    [[nodiscard]] static CallbackParameters callbackParameters(const QUrl& url);

signals:
    void authUrlChanged();
    void callbackUrlPrefixChanged();
    void stateChanged();
    // Emitted once, when the dialog closes.
    void finished();

private:
    void close(std::optional<CallbackParameters> result);

    QString m_authUrl;
    QString m_callbackUrlPrefix;
    bool _webviewReady = false;
    bool _pageLoading = true;
    bool _callbackHandled = false;
    QString _pageTitle = QStringLiteral("Sign in with Google");
    bool m_closed = false;
    std::optional<CallbackParameters> m_result;
};

// Opens the sign-in dialog over the screen `context` as a modal dialog that a click outside
// does not close, and completes with what it closed with: the callback's parameters, or
// nothing (cancelled, or the web view failed).
[[nodiscard]] QCoro::Task<std::optional<CallbackParameters>>
showDesktopOAuthDialog(QQuickItem* context, QString authUrl, QString callbackUrlPrefix);

/*
 * Holds the sign-in dialog's state and the coroutine that opens it. The QML view asks
 * webviewInitialized for the first URL, then reports the web view through firstPageRequested,
 * urlChanged, titleChanged and loadingChanged, each of which updates a field and emits
 * stateChanged. Every reported URL is checked against the callback prefix, and the first match
 * carrying access_token closes the dialog with its parameters; cancel and webviewFailed close it
 * with nothing. close acts once and emits finished, which showDesktopOAuthDialog awaits.
 */
#include "widgets/oauth_webview_dialog.h"

#include <QDebug>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <memory>
#include <qcorosignal.h>
#include <stdexcept>

namespace {

void log(const QString& line) {
    qDebug().noquote() << QStringLiteral("[DesktopAuth] ") + line;
}

QString decodeFormText(QString text) {
    // '+' becomes a space before percent-decoding, so an encoded plus survives: "a+b%2Bc" gives "a
    // b+c".
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// "a=1&b=2" with every value replaced by "***".
QString redactValues(QStringView pairs) {
    QStringList redacted;
    for (const QStringView pair : pairs.split(QLatin1Char('&'))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        // A pair with no '=' is kept whole: "code=x&state" gives "code=***&state".
        redacted.append(equals < 0 ? pair.toString()
                                   : pair.left(equals).toString() + QStringLiteral("=***"));
    }
    return redacted.join(QLatin1Char('&'));
}

// Lets a unique_ptr release a QObject through deleteLater, so the deletion waits for the event
// loop instead of happening at scope exit.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

OAuthWebviewDialog::OAuthWebviewDialog(QObject* parent)
    : QObject(parent) {}

void OAuthWebviewDialog::setAuthUrl(const QString& url) {
    if (url == m_authUrl) {
        return;
    }
    m_authUrl = url;
    emit authUrlChanged();
}

void OAuthWebviewDialog::setCallbackUrlPrefix(const QString& prefix) {
    if (prefix == m_callbackUrlPrefix) {
        return;
    }
    m_callbackUrlPrefix = prefix;
    emit callbackUrlPrefixChanged();
}

QUrl OAuthWebviewDialog::webviewInitialized() {
    if (m_closed) {
        return {};
    }
    // StrictMode rejects malformed URLs; these, and any scheme but http or https, close the dialog
    // with nothing and hand the view an empty URL.
    const QUrl url(m_authUrl, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        webviewFailed(QStringLiteral("Invalid sign-in page URL"));
        return {};
    }
    return url;
}

void OAuthWebviewDialog::firstPageRequested() {
    if (m_closed || _webviewReady) {
        return;
    }
    _webviewReady = true;
    emit stateChanged();
}

void OAuthWebviewDialog::webviewFailed(const QString& error) {
    log(QStringLiteral("Webview init error: ") + error);
    close(std::nullopt);
}

void OAuthWebviewDialog::urlChanged(const QString& url) {
    log(QStringLiteral("URL changed: ") + loggedUrl(url));
    _checkForCallback(url);
}

void OAuthWebviewDialog::titleChanged(const QString& title) {
    // Empty titles are ignored, so the default title stays until a page gives its own.
    if (m_closed || title.isEmpty() || title == _pageTitle) {
        return;
    }
    _pageTitle = title;
    emit stateChanged();
}

void OAuthWebviewDialog::loadingChanged(bool loading) {
    if (m_closed || loading == _pageLoading) {
        return;
    }
    _pageLoading = loading;
    emit stateChanged();
}

void OAuthWebviewDialog::cancel() {
    close(std::nullopt);
}

void OAuthWebviewDialog::_checkForCallback(const QString& url) {
    if (_callbackHandled || m_closed) {
        return;
    }
    // An empty prefix would take every page for the callback.
    if (m_callbackUrlPrefix.isEmpty() || !url.startsWith(m_callbackUrlPrefix, Qt::CaseSensitive)) {
        return;
    }
    log(QStringLiteral("Callback URL detected!"));
    CallbackParameters parameters = callbackParameters(QUrl(url));
    // A matching URL without access_token leaves the dialog open, and a later URL can still
    // complete it.
    if (!parameters.contains(QStringLiteral("access_token"))) {
        return;
    }
    log(QStringLiteral("Tokens found in callback"));
    _callbackHandled = true;
    close(std::move(parameters));
}

QString OAuthWebviewDialog::loggedUrl(const QString& url) {
    QString shown = url;
    const qsizetype parametersAt = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (parametersAt >= 0) {
        shown = url.left(parametersAt);
        qsizetype at = parametersAt;
        while (at < url.size()) {
            const QChar separator = url.at(at);
            qsizetype next =
                separator == QLatin1Char('?') ? url.indexOf(QLatin1Char('#'), at + 1) : url.size();
            if (next < 0) {
                next = url.size();
            }
            shown += separator + redactValues(QStringView(url).mid(at + 1, next - at - 1));
            at = next;
        }
    }
    return shown.left(100) + QStringLiteral("...");
}

CallbackParameters OAuthWebviewDialog::callbackParameters(const QUrl& url) {
    // Parts stay fully encoded until split, so an encoded '&' inside a value does not split it:
    // "access_token=a%26b&x" gives access_token "a&b" and x "". Empty parts and empty names are
    // dropped; a repeated name keeps its last value.
    QString pairs = url.fragment(QUrl::FullyEncoded);
    if (pairs.isEmpty()) {
        pairs = url.query(QUrl::FullyEncoded);
    }
    CallbackParameters parameters;
    for (const QString& pair : pairs.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString name = decodeFormText(equals < 0 ? pair : pair.left(equals));
        const QString value = equals < 0 ? QString() : decodeFormText(pair.mid(equals + 1));
        if (!name.isEmpty()) {
            parameters.insert(name, value);
        }
    }
    return parameters;
}

void OAuthWebviewDialog::close(std::optional<CallbackParameters> result) {
    if (m_closed) {
        return;
    }
    m_closed = true;
    // The result is stored before both signals, so their handlers can read it.
    m_result = std::move(result);
    emit stateChanged();
    emit finished();
}

QCoro::Task<std::optional<CallbackParameters>>
showDesktopOAuthDialog(QQuickItem* context, QString authUrl, QString callbackUrlPrefix) {
    QQmlEngine* engine = context ? qmlEngine(context) : nullptr;
    if (!engine) {
        throw std::runtime_error("No screen to open the sign-in dialog over");
    }
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Brelo/OAuthWebviewDialogView.qml")));
    // The popup is released through deleteLater when the coroutine ends, whether it returns or
    // throws.
    const std::unique_ptr<QObject, DeleteLater> popup(component.createWithInitialProperties(
        {{QStringLiteral("parent"), QVariant::fromValue(context)},
         {QStringLiteral("authUrl"), authUrl},
         {QStringLiteral("callbackUrlPrefix"), callbackUrlPrefix}}));
    auto* dialog = popup ? popup->property("dialog").value<OAuthWebviewDialog*>() : nullptr;
    if (!dialog) {
        throw std::runtime_error(QStringLiteral("The sign-in dialog cannot be shown: %1")
                                     .arg(component.errorString())
                                     .toStdString());
    }
    // The screen going away takes the sign-in with it.
    QObject::connect(context, &QObject::destroyed, dialog, &OAuthWebviewDialog::cancel);
    // Once the dialog is closed, finished has been emitted and will not come again, so waiting for
    // it would never end.
    if (!dialog->isClosed()) {
        co_await qCoro(dialog, &OAuthWebviewDialog::finished);
    }
    co_return dialog->result();
}

#pragma once

// A web view for sign-in tests that does over plain HTTP what a person does in the real one:
// it loads the backend's authorize page, picks an account on it, follows the redirects and
// reports every URL, title and loading state as the real web view would.

#include "signin/desktop_oauth_dialog_state.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <stdexcept>

namespace testing_support {

struct WebViewScript {
    QString accountEmail; // chosen on the account page; empty: stay on the page
    bool failInitialize = false;
    QUrl firstUrlOverride; // when set, loaded instead of the sign-in URL (a forged callback)
};

class ScriptedWebView : public OAuthWebView {
public:
    explicit ScriptedWebView(WebViewScript script)
        : m_script(std::move(script)) {}

    QCoro::Task<> initialize() override {
        if (m_script.failInitialize) {
            throw std::runtime_error("the web engine could not start");
        }
        co_return;
    }

    QCoro::Task<> loadUrl(const QUrl& url) override {
        // The page loads after the call returns, as in a real web view.
        const QUrl first = m_script.firstUrlOverride.isEmpty() ? url : m_script.firstUrlOverride;
        QTimer::singleShot(0, this, [this, first] { navigate(first, 0); });
        co_return;
    }

private:
    void navigate(const QUrl& url, int depth) {
        if (depth > 10) {
            return;
        }
        emit loadingChanged(true);
        emit urlChanged(url);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, depth] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            emit loadingChanged(false);
            if (status >= 300 && status < 400) {
                navigate(url.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location")))),
                         depth + 1);
                return;
            }
            const auto title = QRegularExpression(QStringLiteral("<title>([^<]*)</title>"))
                                   .match(QString::fromUtf8(body));
            if (title.hasMatch()) {
                emit titleChanged(title.captured(1));
            }
            // The account chooser posts back to the authorize page with the chosen e-mail.
            if (!m_script.accountEmail.isEmpty() && !m_chosen &&
                url.path().endsWith(QStringLiteral("/auth/v1/authorize"))) {
                m_chosen = true;
                QUrl choose = url;
                QUrlQuery query(choose);
                query.addQueryItem(QStringLiteral("email"), m_script.accountEmail);
                query.addQueryItem(QStringLiteral("name"), QStringLiteral("Scripted User"));
                choose.setQuery(query);
                navigate(choose, depth + 1);
            }
        });
    }

    WebViewScript m_script;
    QNetworkAccessManager m_network;
    bool m_chosen = false;
};

} // namespace testing_support

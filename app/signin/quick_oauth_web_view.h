#pragma once

#include "signin/desktop_oauth_dialog_state.h"

#include <QString>
#include <QUrl>

// The sign-in dialog's web view as drawn by its QML view (SignInWebView, an embedded
// WebEngineView): the view reports that it exists, every navigation, title and loading state,
// and loads what it is asked to.
class QuickOAuthWebView : public OAuthWebView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for each sign-in dialog")

public:
    using OAuthWebView::OAuthWebView;

    // Completes once the view exists; fails when it cannot be made.
    [[nodiscard]] QCoro::Task<> initialize() override;
    [[nodiscard]] QCoro::Task<> loadUrl(const QUrl& url) override;

    // From the view.
    Q_INVOKABLE void viewCreated();
    Q_INVOKABLE void viewFailed(const QString& reason);
    Q_INVOKABLE void reportUrl(const QUrl& url) { emit urlChanged(url); }
    Q_INVOKABLE void reportTitle(const QString& title) { emit titleChanged(title); }
    Q_INVOKABLE void reportLoading(bool loading) { emit loadingChanged(loading); }

signals:
    // For the view: load this page.
    void loadRequested(const QUrl& url);
    void viewStateChanged();

private:
    enum class ViewState { Pending, Created, Failed };
    ViewState m_state = ViewState::Pending;
    QString m_failure;
};

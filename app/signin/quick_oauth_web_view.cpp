/*
 * Bridges the QML view's lifecycle to coroutines. initialize() suspends until the view calls
 * viewCreated or viewFailed. Each of these moves the state out of Pending and emits
 * viewStateChanged. loadUrl() forwards the URL through loadRequested, and only after creation
 * succeeded.
 */
#include "signin/quick_oauth_web_view.h"

#include <qcorosignal.h>
#include <stdexcept>

QCoro::Task<> QuickOAuthWebView::initialize() {
    if (m_state == ViewState::Pending) {
        co_await qCoro(this, &QuickOAuthWebView::viewStateChanged);
    }
    if (m_state == ViewState::Failed) {
        throw std::runtime_error(m_failure.toStdString());
    }
}

QCoro::Task<> QuickOAuthWebView::loadUrl(const QUrl& url) {
    if (m_state != ViewState::Created) {
        throw std::runtime_error("the web view is not ready");
    }
    emit loadRequested(url);
    co_return;
}

void QuickOAuthWebView::viewCreated() {
    // Reports that arrive after the first are ignored, so the first outcome stays final.
    if (m_state != ViewState::Pending) {
        return;
    }
    m_state = ViewState::Created;
    emit viewStateChanged();
}

void QuickOAuthWebView::viewFailed(const QString& reason) {
    if (m_state != ViewState::Pending) {
        return;
    }
    m_state = ViewState::Failed;
    m_failure = reason;
    emit viewStateChanged();
}

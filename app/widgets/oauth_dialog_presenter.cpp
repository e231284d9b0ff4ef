/*
 * Connects sign-in dialog states to a QML view: install registers a factory for QuickOAuthWebView
 * objects and makes present the presenter, and present builds OAuthWebviewDialogView over the
 * screen item it is given. When there is no QML engine or the view cannot be built, the dialog is
 * cancelled, so whoever waits on it still gets an outcome. Once drawn, the view's lifetime follows
 * the dialog, the screen and the engine through signal connections.
 */
#include "widgets/oauth_dialog_presenter.h"

#include "widgets/desktop_oauth_dialog_state.h"
#include "widgets/quick_oauth_web_view.h"

#include <QDebug>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

namespace oauth_dialog_presenter {

void install() {
    setOAuthWebViewFactory([] { return std::make_unique<QuickOAuthWebView>(); });
    setOAuthDialogPresenter(&present);
}

void present(QObject* context, DesktopOAuthDialogState* dialog) {
    auto* screen = qobject_cast<QQuickItem*>(context);
    QQmlEngine* engine = screen ? qmlEngine(screen) : nullptr;
    if (!engine) {
        // Nowhere to draw it: the dialog cannot be used, so it ends as cancelled.
        qWarning("[DesktopAuth] The sign-in dialog has no screen to open over");
        dialog->cancel();
        return;
    }
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Brelo/OAuthWebviewDialogView.qml")));
    QObject* view = component.isReady()
                        ? component.createWithInitialProperties(
                              {{QStringLiteral("parent"), QVariant::fromValue(screen)},
                               {QStringLiteral("dialog"), QVariant::fromValue(dialog)}})
                        : nullptr;
    if (!view) {
        qWarning().noquote() << "[DesktopAuth] The sign-in dialog cannot be drawn:"
                             << component.errorString();
        dialog->cancel();
        return;
    }
    // A guarded pointer, so the engine handler deletes nothing if the view is already gone.
    const QPointer<QObject> drawn(view);
    QObject::connect(dialog, &QObject::destroyed, view, &QObject::deleteLater);
    QObject::connect(screen, &QObject::destroyed, dialog, &DesktopOAuthDialogState::cancel);
    // A view still around when the engine goes goes with it.
    QObject::connect(engine, &QObject::destroyed, view, [drawn] { delete drawn.data(); });
}

} // namespace oauth_dialog_presenter

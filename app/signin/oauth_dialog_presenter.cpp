/*
 * Connects sign-in dialogs to the UI. install() registers a factory that makes a QuickOAuthWebView
 * for each dialog, and registers present() as the presenter. present() shows each dialog over the
 * login screen it came from.
 */
#include "signin/oauth_dialog_presenter.h"

#include "screens/login_screen.h"
#include "signin/desktop_oauth_dialog_state.h"
#include "signin/quick_oauth_web_view.h"
#include "utils/log.h"

#include <QDebug>

namespace oauth_dialog_presenter {

void install() {
    setOAuthWebViewFactory([] { return std::make_unique<QuickOAuthWebView>(); });
    setOAuthDialogPresenter(&present);
}

void present(QObject* context, DesktopOAuthDialogState* dialog) {
    auto* screen = qobject_cast<LoginScreen*>(context);
    if (!screen) {
        // Nowhere to draw it: the dialog cannot be used, so it ends as cancelled.
        qCWarning(brelo::lcAuth).noquote().nospace()
            << brelo::tags::desktopAuth.text << "The sign-in dialog has no screen to open over";
        dialog->cancel();
        return;
    }
    // The dialog is the receiver, so Qt drops this connection if the dialog is destroyed first.
    QObject::connect(screen, &QObject::destroyed, dialog, &DesktopOAuthDialogState::cancel);
    screen->presentSignInDialog(dialog);
}

} // namespace oauth_dialog_presenter

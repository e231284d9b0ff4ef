#pragma once

class DesktopOAuthDialogState;
class QObject;

// Draws sign-in dialogs: each dialog's state is shown as OAuthWebviewDialogView over the
// screen it was opened from, with a QuickOAuthWebView as its web view.
namespace oauth_dialog_presenter {

// Installs the web view factory and the presenter for every later dialog.
void install();

// Shows `dialog` over `context` (a screen's item). The view goes when the dialog closes or is
// deleted; the screen going away cancels the dialog.
void present(QObject* context, DesktopOAuthDialogState* dialog);

} // namespace oauth_dialog_presenter

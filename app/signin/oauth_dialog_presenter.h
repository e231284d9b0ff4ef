#pragma once

class DesktopOAuthDialogState;
class QObject;

// Hands sign-in dialogs to the screen they were opened from: the login screen's state holds
// each dialog while it is open, and its view draws it (OAuthWebviewDialogView), with a
// QuickOAuthWebView as the web view.
namespace oauth_dialog_presenter {

// Installs the web view factory and the presenter for every later dialog.
void install();

// Shows `dialog` over `context` (a LoginScreen); the screen going away cancels the dialog. A
// dialog opened from anything else cannot be shown, and ends as cancelled.
void present(QObject* context, DesktopOAuthDialogState* dialog);

} // namespace oauth_dialog_presenter

#pragma once

#include <QLoggingCategory>
#include <QStringView>

namespace brelo {

// One logging category per area of the application (QT_LOGGING_RULES="brelo.voice.debug=false"
// silences one).
Q_DECLARE_LOGGING_CATEGORY(lcAuth)       // brelo.auth: sign-in, its dialog and loopback server
Q_DECLARE_LOGGING_CATEGORY(lcSync)       // brelo.sync: the local database and its sync
Q_DECLARE_LOGGING_CATEGORY(lcLists)      // brelo.lists: lists, items and the main screen
Q_DECLARE_LOGGING_CATEGORY(lcVoice)      // brelo.voice: recording and the model's answers
Q_DECLARE_LOGGING_CATEGORY(lcLinks)      // brelo.links: `brelo` links
Q_DECLARE_LOGGING_CATEGORY(lcUi)         // brelo.ui: typefaces, icons and other drawing
Q_DECLARE_LOGGING_CATEGORY(lcBackground) // brelo.background: background work and the widget

// The tag a kind of line begins with, and the area it is written in.
struct LogTag {
    const QLoggingCategory& (*category)();
    QStringView text;
};

// Every tag, defined here only.
namespace tags {
inline constexpr LogTag desktopAuth{&lcAuth, u"[DesktopAuth] "};
inline constexpr LogTag localhostAuthServer{&lcAuth, u"[LocalhostAuthServer] "};
inline constexpr LogTag appLock{&lcAuth, u"[AppLock] "};
inline constexpr LogTag profile{&lcAuth, u"[Profile] "};
inline constexpr LogTag powerSync{&lcSync, u"PowerSync: "};
// A detail line under the one before it.
inline constexpr LogTag powerSyncDetail{&lcSync, u"PowerSync:   "};
inline constexpr LogTag powerSyncDeferred{&lcSync, u"PowerSync initialization deferred: "};
inline constexpr LogTag firstSyncResult{&lcSync, u"PowerSync: First sync result: "};
inline constexpr LogTag switchToUserError{&lcSync, u"PowerSync switchToUser error: "};
inline constexpr LogTag disconnectError{&lcSync, u"PowerSync disconnect error: "};
inline constexpr LogTag profiles{&lcLists, u""};
inline constexpr LogTag toggle{&lcLists, u"TOGGLE: "};
// Followed by the item's id and "]: " with the failure.
inline constexpr LogTag toggleError{&lcLists, u"TOGGLE ERROR ["};
inline constexpr LogTag toggleStack{&lcLists, u"TOGGLE STACK: "};
inline constexpr LogTag add{&lcLists, u"[ADD] "};
inline constexpr LogTag shoppingListScreen{&lcLists, u"[ShoppingListScreen] "};
inline constexpr LogTag webItemsStream{&lcLists, u"[WebItemsStream] "};
inline constexpr LogTag voice{&lcVoice, u"[Voice] "};
inline constexpr LogTag voiceUi{&lcVoice, u"[Voice UI] "};
inline constexpr LogTag deepLink{&lcLinks, u"[DeepLink] "};
inline constexpr LogTag background{&lcBackground, u"[Background] "};
inline constexpr LogTag workManager{&lcBackground, u"[WorkManager] "};
inline constexpr LogTag fcm{&lcBackground, u"[FCM] "};
inline constexpr LogTag backgroundCallback{&lcBackground, u"[BackgroundCallback] "};
} // namespace tags

// Writes one diagnostic line, the tag followed by the text ("PowerSync: " + "Connected"), in
// the tag's category as plain text. Never throws: a diagnostic must not stop an operation.
void log(const LogTag& tag, QStringView text) noexcept;

} // namespace brelo

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace local_auth {

// Reports when the desktop session is locked and unlocked, so that the App Lock can close
// behind it. On Linux: logind's session (its Lock and Unlock signals and its LockedHint, which
// the desktops' screen lockers set) on the system bus, and the screen saver's ActiveChanged on
// the session bus. Windows would follow WM_WTSSESSION_CHANGE (WTS_SESSION_LOCK / _UNLOCK). On a
// system without these, nothing is ever reported.
class SessionLockWatcher : public QObject {
    Q_OBJECT

public:
    explicit SessionLockWatcher(QObject* parent = nullptr);

signals:
    void sessionLockChanged(bool locked);

private slots:
    void onLock();
    void onUnlock();
    void onScreenSaverActive(bool active);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);

private:
    void watchLoginSession();
    void watchScreenSaver();
};

} // namespace local_auth

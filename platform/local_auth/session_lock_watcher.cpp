/*
 * Turns the desktop's lock signals into one sessionLockChanged(bool) signal. The constructor
 * subscribes to two sources. The first is logind's Lock, Unlock and PropertiesChanged for this
 * process's own session, found by an asynchronous GetSessionByPID on the system bus. The second is
 * the ScreenSaver ActiveChanged signal under both the freedesktop and the GNOME names on the
 * session bus. A source that is missing (no system bus, no logind session, no announced session
 * bus) is skipped without error, so the watcher may never emit. Outside Linux both watch methods
 * do nothing.
 */
#include "platform/local_auth/session_lock_watcher.h"

#ifdef Q_OS_LINUX
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace local_auth {

namespace {
#ifdef Q_OS_LINUX
const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
#endif
} // namespace

SessionLockWatcher::SessionLockWatcher(QObject* parent)
    : QObject(parent) {
    watchLoginSession();
    watchScreenSaver();
}

void SessionLockWatcher::watchLoginSession() {
#ifdef Q_OS_LINUX
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return;
    }
    // Signals carry the session's own path, so ask logind which one is this process's.
    QDBusMessage query = QDBusMessage::createMethodCall(
        login1Service, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
    query << static_cast<uint>(QCoreApplication::applicationPid());
    // The watcher is a child of this object, so a reply that arrives after destruction is never
    // handled. The handler frees the watcher with deleteLater once it has run.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(query), this);
    connect(
        pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *call;
            if (reply.isError()) {
                return; // no logind session: nothing to follow
            }
            QDBusConnection system = QDBusConnection::systemBus();
            const QString path = reply.value().path();
            // These string-based connections match only signals sent from this session's object
            // path, so locks of other users' sessions are not followed.
            system.connect(login1Service, path, login1SessionInterface, QStringLiteral("Lock"),
                           this, SLOT(onLock()));
            system.connect(login1Service, path, login1SessionInterface, QStringLiteral("Unlock"),
                           this, SLOT(onUnlock()));
            system.connect(login1Service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("PropertiesChanged"), this,
                           SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        });
#endif
}

void SessionLockWatcher::watchScreenSaver() {
#ifdef Q_OS_LINUX
    // Only a session bus the desktop announced: asking for one otherwise may start a bus of its
    // own (X11 autolaunch).
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Both names are subscribed to. A desktop that serves only one simply never sends the other's
    // signal, and one serving both triggers an emit for each.
    bus.connect(QStringLiteral("org.freedesktop.ScreenSaver"),
                QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                this, SLOT(onScreenSaverActive(bool)));
    bus.connect(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                SLOT(onScreenSaverActive(bool)));
#endif
}

void SessionLockWatcher::onLock() {
    emit sessionLockChanged(true);
}

void SessionLockWatcher::onUnlock() {
    emit sessionLockChanged(false);
}

void SessionLockWatcher::onScreenSaverActive(bool active) {
    emit sessionLockChanged(active);
}

void SessionLockWatcher::onSessionPropertiesChanged(const QString& interface,
                                                    const QVariantMap& changed,
                                                    const QStringList&) {
    // Only a change that carries LockedHint on the Session interface is reported. For example,
    // {"LockedHint": true} emits true, while a change listing only other properties emits nothing.
    const auto hint = changed.constFind(QStringLiteral("LockedHint"));
    if (interface == QLatin1String("org.freedesktop.login1.Session") && hint != changed.cend()) {
        emit sessionLockChanged(hint->toBool());
    }
}

} // namespace local_auth

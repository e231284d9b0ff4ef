#pragma once

// The channel through which the application library reaches the native services the host
// registers: each service is a QObject, named by its registration name, in a registry object
// that the engine owns. The library talks to a service only through its properties, signals
// and invokable methods, so neither side links against the other.
//
// Services registered today:
//   "SystemAccentColor": property `accentColor` (QColor; invalid while the platform reports
//   none), notified by `accentColorChanged()`.
//   "DeepLinks": the links the program is asked to open (the link it was started with, then
//   those that later starts of the program hand over to it). Invokable `takeLinks()` returns
//   the waiting ones (QStringList, oldest first) and forgets them, so each link is taken once;
//   signal `linksArrived()` tells that more wait.

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace native_services {

inline QString registryName() {
    return QStringLiteral("brelo.nativeServices");
}
inline QString systemAccentColor() {
    return QStringLiteral("SystemAccentColor");
}
inline QString deepLinks() {
    return QStringLiteral("DeepLinks");
}

[[nodiscard]] inline QObject* registry(QQmlEngine* engine) {
    return engine ? engine->findChild<QObject*>(registryName(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// The service registered under `name`, or null.
[[nodiscard]] inline QObject* find(QQmlEngine* engine, const QString& name) {
    QObject* services = registry(engine);
    return services ? services->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) : nullptr;
}

// Registers `service` under `name`; the engine owns it from now on.
inline void add(QQmlEngine* engine, const QString& name, QObject* service) {
    QObject* services = registry(engine);
    if (!services) {
        services = new QObject(engine);
        services->setObjectName(registryName());
    }
    service->setObjectName(name);
    service->setParent(services);
}

// The names of the registered services, in the order of registration.
[[nodiscard]] inline QStringList names(QQmlEngine* engine) {
    QStringList result;
    if (QObject* services = registry(engine)) {
        for (const QObject* service : services->children()) {
            result.append(service->objectName());
        }
    }
    return result;
}

} // namespace native_services

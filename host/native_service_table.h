#pragma once

#include <QStringList>
#include <span>

class QObject;
class QQmlEngine;

// One native service: its registration name and how to make it.
struct NativeService {
    const char* registrationName;
    QObject* (*create)();
};

// The native services of this platform, in the order of registration. Services of later
// features (deep links, biometric authentication, ...) join this table.
[[nodiscard]] std::span<const NativeService> nativeServiceTable();

// Makes every service of the table and registers it with `engine`, in the table's order.
void registerNativeServices(QQmlEngine* engine);

/*
 * Keeps a fixed table of native services, each a registration name with a factory, and registers
 * them with a QML engine by walking the table in order.
 */
#include "native_service_table.h"

#include "deep_link_inbox.h"
#include "shell/native_services.h"
#include "system_accent_color.h"

#include <array>

namespace {

constexpr std::array services{
    NativeService{"DeepLinks", &DeepLinkInbox::create},
    NativeService{"SystemAccentColor", &SystemAccentColor::create},
};

} // namespace

std::span<const NativeService> nativeServiceTable() {
    return services;
}

void registerNativeServices(QQmlEngine* engine) {
    // Each factory is called once per call of this function.
    for (const NativeService& service : nativeServiceTable()) {
        native_services::add(engine, QString::fromLatin1(service.registrationName),
                             service.create());
    }
}

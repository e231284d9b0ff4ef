#pragma once

#include <QString>
#include <QStringView>

namespace brelo {

// Writes one diagnostic line, the area's tag followed by the text ("PowerSync: " + "Connected"),
// to the debug output as plain text. Never throws: a diagnostic must not stop an operation.
void log(QStringView tag, QStringView text) noexcept;

} // namespace brelo

#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace brelo {

// Parses an ISO 8601 date or date-time text such as "2025-03-14", "2025-03-14T09:26:53",
// "2025-03-14 09:26:53.589793" or "2025-03-14T09:26:53.589+01:00" (basic form without
// separators too). A text with a zone designator ("Z" or an offset) gives a UTC value, one
// without gives a local value. Fractions finer than milliseconds are dropped. Returns nothing
// when the text is not such a date-time or names a date or time that does not exist.
[[nodiscard]] std::optional<QDateTime> parseIsoDateTime(const QString& text);

} // namespace brelo

#pragma once

#include <QList>
#include <QVariantMap>

namespace powersync {

// The outcome of one statement: its rows (for SELECT or RETURNING) and, for writes, how many
// rows it changed and the last inserted rowid.
struct QueryResult {
    QList<QVariantMap> rows;
    qlonglong rowsAffected = 0;
    qlonglong insertId = 0;
};

} // namespace powersync

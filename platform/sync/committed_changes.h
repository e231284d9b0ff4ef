#pragma once

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>

namespace powersync {

// What a committed transaction changed (or the few committed since the last report), by
// application table name. For a table whose changed rows were tracked one by one, the ids of
// those rows are known; for any other changed table only the fact that it changed is.
struct CommittedChanges {
    QSet<QString> tables;
    // Ids of the changed rows (inserted, updated, deleted or replaced), per table in `tables`
    // whose rows were all tracked.
    QHash<QString, QSet<QString>> rowIds;

    [[nodiscard]] bool isEmpty() const { return tables.isEmpty(); }
    // The ids of the changed rows of `table`, or nullptr when it changed in untracked ways.
    [[nodiscard]] const QSet<QString>* changedRows(const QString& table) const {
        const auto found = rowIds.constFind(table);
        return found == rowIds.cend() ? nullptr : &found.value();
    }
};

} // namespace powersync

Q_DECLARE_METATYPE(powersync::CommittedChanges)

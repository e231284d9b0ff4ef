#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <string>
#include <vector>

struct sqlite3;

namespace powersync {

// The ids of the rows written to the sync core's data tables (ps_data__* and ps_data_local__*)
// on one connection, recorded through SQLite's pre-update hook. The core owns the connection's
// update, commit and rollback hooks; this uses the separate pre-update slot and leaves those
// alone. It sees every row a statement writes, including rows replaced by downloads and rows
// removed by a DELETE without WHERE.
//
// Lives on the connection's thread. The connection must be closed before this is destroyed.
class RowChangeCapture {
public:
    // Beyond this many rows of one table the ids are dropped and the table counts as changed
    // as a whole: re-reading that many rows one by one costs more than reading them all.
    static constexpr qsizetype kMaxRowsPerTable = 1000;

    struct Taken {
        // Raw table name → ids of its changed rows.
        QHash<QString, QSet<QString>> rowIds;
        // Raw names of tables with changes that were not tracked row by row.
        QSet<QString> untracked;
    };

    RowChangeCapture() = default;
    RowChangeCapture(const RowChangeCapture&) = delete;
    RowChangeCapture& operator=(const RowChangeCapture&) = delete;

    // Starts recording on `db`; throws DatabaseError when something else already holds its
    // pre-update hook.
    void install(sqlite3* db);

    // What was recorded since the last take, and forgets it.
    [[nodiscard]] Taken take();

private:
    struct TableRows {
        std::string rawName;
        bool tracked = false;
        bool overflowed = false;
        QSet<QString> ids;
    };

    static void onPreUpdate(void* self, sqlite3* db, int operation, const char* database,
                            const char* table, long long oldRowid, long long newRowid);
    void record(sqlite3* db, int operation, const char* table);
    TableRows& rowsOf(const char* table);

    std::vector<TableRows> m_tables;
};

} // namespace powersync

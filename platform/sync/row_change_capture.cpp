/*
 * Records, per raw table name, the ids of rows written on one connection. install registers
 * onPreUpdate with this object as its context, SQLite calls it before each row write, and record
 * files the row's id under its table; take hands the collected ids over and resets them. Entries
 * are made on a table's first write and kept across takes together with whether the table is
 * tracked. A table whose id cannot be read as text or that passes kMaxRowsPerTable ids is marked
 * overflowed and reported as untracked rather than by id.
 */
#include "platform/sync/row_change_capture.h"

#include "platform/sync/database_error.h"

#include <cstring>
#include <sqlite3.h>

#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#error "SQLite must be built with SQLITE_ENABLE_PREUPDATE_HOOK"
#endif

namespace powersync {

namespace {

bool isDataTable(const char* table) {
    // The counts 9 and 15 are the lengths of the two prefixes.
    return std::strncmp(table, "ps_data__", 9) == 0 ||
           std::strncmp(table, "ps_data_local__", 15) == 0;
}

} // namespace

void RowChangeCapture::install(sqlite3* db) {
    // SQLite returns the context of the hook it replaces; null means none was set.
    void* previous = sqlite3_preupdate_hook(db, &RowChangeCapture::onPreUpdate, this);
    if (previous != nullptr) {
        // The other owner's callback is unknown, so its hook cannot be put back: fail loudly
        // rather than leave either side silently without notifications.
        sqlite3_preupdate_hook(db, nullptr, nullptr);
        throw DatabaseError(QStringLiteral("the pre-update hook of the writer is already in use"));
    }
}

void RowChangeCapture::onPreUpdate(void* self, sqlite3* db, int operation, const char* /*database*/,
                                   const char* table, long long /*oldRowid*/,
                                   long long /*newRowid*/) {
    static_cast<RowChangeCapture*>(self)->record(db, operation, table);
}

// Linear search by name; a new entry decides once whether the table is tracked.
RowChangeCapture::TableRows& RowChangeCapture::rowsOf(const char* table) {
    for (TableRows& rows : m_tables) {
        if (rows.rawName == table) {
            return rows;
        }
    }
    TableRows& rows = m_tables.emplace_back();
    rows.rawName = table;
    rows.tracked = isDataTable(table);
    return rows;
}

void RowChangeCapture::record(sqlite3* db, int operation, const char* table) {
    TableRows& rows = rowsOf(table);
    if (!rows.tracked || rows.overflowed) {
        return;
    }
    // The core's data tables are (id TEXT PRIMARY KEY, data TEXT); anything else is not ours
    // to read by position.
    if (sqlite3_preupdate_count(db) != 2) {
        rows.overflowed = true;
        return;
    }
    const auto addId = [&rows](sqlite3_value* value) {
        // A missing or non-text id gives the table up as a whole.
        if (value == nullptr || sqlite3_value_type(value) != SQLITE_TEXT) {
            rows.overflowed = true;
            return;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        rows.ids.insert(QString::fromUtf8(text, sqlite3_value_bytes(value)));
    };
    sqlite3_value* value = nullptr;
    // An INSERT has no old row and a DELETE no new one; an UPDATE records both, so a changed id
    // reports the old and the new.
    if (operation != SQLITE_INSERT) {
        if (sqlite3_preupdate_old(db, 0, &value) != SQLITE_OK) {
            value = nullptr;
        }
        addId(value);
    }
    if (operation != SQLITE_DELETE && !rows.overflowed) {
        if (sqlite3_preupdate_new(db, 0, &value) != SQLITE_OK) {
            value = nullptr;
        }
        addId(value);
    }
    // For example, the 1001st distinct id marks the table overflowed and drops all its ids.
    if (rows.ids.size() > kMaxRowsPerTable) {
        rows.overflowed = true;
    }
    if (rows.overflowed) {
        rows.ids = {};
    }
}

RowChangeCapture::Taken RowChangeCapture::take() {
    Taken taken;
    for (TableRows& rows : m_tables) {
        // Tables that are not data tables are never reported, though their entries stay.
        if (!rows.tracked) {
            continue;
        }
        const QString name = QString::fromStdString(rows.rawName);
        if (rows.overflowed) {
            taken.untracked.insert(name);
        } else if (!rows.ids.isEmpty()) {
            taken.rowIds.insert(name, std::move(rows.ids));
        }
        // Cleared even after the move, so the entry starts the next round empty.
        rows.ids = {};
        rows.overflowed = false;
    }
    return taken;
}

} // namespace powersync

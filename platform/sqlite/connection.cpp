/*
 * Wraps one sqlite3 handle: it opens the handle in the chosen mode, closes it, runs SQL directly
 * or through Statement objects, and turns each failed result code into a SqliteError. execute,
 * query, queryOne and queryValue each prepare one Statement, bind the positional parameters and
 * step it; the Statement is finalized when it goes out of scope. The handle belongs to one
 * Connection at a time, and a move hands it over and leaves the source null.
 */
#include "platform/sqlite/connection.h"

#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>
#include <utility>

namespace sqlite {

namespace {

// The connection's message is used only when its current error code is rc; otherwise the generic
// text for rc is used. The low byte of an extended code is its primary code:
// SQLITE_CONSTRAINT_UNIQUE (2067) & 0xff = 19, SQLITE_CONSTRAINT.
[[noreturn]] void throwFor(sqlite3* db, int rc) {
    const QString message = db != nullptr && sqlite3_errcode(db) == rc
                                ? QString::fromUtf8(sqlite3_errmsg(db))
                                : QString::fromUtf8(sqlite3_errstr(rc));
    throw SqliteError(message, rc & 0xff, db != nullptr ? sqlite3_extended_errcode(db) : rc);
}

} // namespace

Connection::Connection(const QString& path, OpenMode mode)
    : m_path(path) {
    // NOMUTEX gives the connection no mutex of its own, hence the one-thread-at-a-time rule.
    // EXRESCODE makes the open call itself return extended codes.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    // sqlite3_open_v2 usually hands back a handle even on failure. Its message is read before
    // close() frees it.
    if (rc != SQLITE_OK) {
        const QString message = m_db != nullptr ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                                : QString::fromUtf8(sqlite3_errstr(rc));
        close();
        throw SqliteError(QStringLiteral("cannot open %1: %2").arg(path, message), rc & 0xff, rc);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_path(std::move(other.m_path)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // This check keeps a self-move from closing the handle it is about to keep.
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

void Connection::close() noexcept {
    if (m_db != nullptr) {
        // Statements are owned by Statement objects; close_v2 defers until they are finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Connection::exec(const QString& sql) {
    char* error = nullptr;
    // sqlite3_exec runs the statements in order and stops at the first failure; the statements
    // before it stay applied.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message =
            error != nullptr ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite allocated the message, so it is copied before being freed.
        sqlite3_free(error);
        throw SqliteError(message, rc & 0xff, sqlite3_extended_errcode(m_db));
    }
}

Statement Connection::prepare(const QString& sql) {
    return Statement(m_db, sql);
}

qlonglong Connection::execute(const QString& sql, const QVariantList& params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    // Rows are stepped through and discarded until SQLITE_DONE.
    while (statement.step()) {
    }
    // sqlite3_changes64 counts the rows of the most recent completed INSERT, UPDATE or DELETE on
    // this connection.
    return sqlite3_changes64(m_db);
}

QList<QVariantMap> Connection::query(const QString& sql, const QVariantList& params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    return statement.allRows();
}

std::optional<QVariantMap> Connection::queryOne(const QString& sql, const QVariantList& params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    // Only the first row is read; the rest are never stepped before the statement is finalized.
    if (!statement.step()) {
        return std::nullopt;
    }
    return statement.row();
}

QVariant Connection::queryValue(const QString& sql, const QVariantList& params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    // No row yields a QVariant holding nullptr, the same value Statement::value returns for SQL
    // NULL.
    if (!statement.step() || statement.columnCount() == 0) {
        return QVariant(QMetaType::fromType<std::nullptr_t>());
    }
    return statement.value(0);
}

void Connection::loadExtension(const QString& path, const QString& entryPoint) {
    // Enables extension loading for the C API alone, never for SQL, and only for this call.
    int rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    if (rc != SQLITE_OK) {
        throwFor(m_db, rc);
    }
    char* error = nullptr;
    rc = sqlite3_load_extension(m_db, path.toUtf8().constData(), entryPoint.toUtf8().constData(),
                                &error);
    // Loading is disabled again before the result is checked, so a failed load also leaves it off.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (rc != SQLITE_OK) {
        const QString message =
            error != nullptr ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqliteError(QStringLiteral("cannot load %1: %2").arg(path, message), rc & 0xff, rc);
    }
}

qlonglong Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

qlonglong Connection::changes() const {
    return sqlite3_changes64(m_db);
}

bool Connection::inTransaction() const {
    // Autocommit is off only inside an explicit transaction.
    return sqlite3_get_autocommit(m_db) == 0;
}

} // namespace sqlite

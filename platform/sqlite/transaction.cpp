/*
 * Wraps a span of work on a Connection in BEGIN and COMMIT or ROLLBACK: the constructor opens the
 * transaction of the requested kind, commit() ends it, and the destructor rolls back whatever was
 * not committed. m_active records whether this guard still owns an open transaction.
 */
#include "platform/sqlite/transaction.h"

#include "platform/sqlite/connection.h"

namespace sqlite {

Transaction::Transaction(Connection& connection, Kind kind)
    : m_connection(connection) {
    switch (kind) {
    case Kind::Deferred:
        m_connection.exec(QStringLiteral("BEGIN DEFERRED"));
        break;
    case Kind::Immediate:
        m_connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
        break;
    case Kind::Exclusive:
        m_connection.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        break;
    }
    // Set only after BEGIN returned, so a failed BEGIN leaves no active guard.
    m_active = true;
}

Transaction::~Transaction() {
    rollback();
}

void Transaction::commit() {
    if (!m_active) {
        return;
    }
    m_connection.exec(QStringLiteral("COMMIT"));
    // Cleared only after COMMIT succeeded: a throwing COMMIT leaves the guard active, and the
    // destructor then rolls back.
    m_active = false;
}

void Transaction::rollback() noexcept {
    if (!m_active) {
        return;
    }
    // Cleared before ROLLBACK runs, so a failed ROLLBACK is not attempted a second time by the
    // destructor.
    m_active = false;
    // SQLite may already have rolled back by itself (after SQLITE_FULL, SQLITE_IOERR, ...).
    if (m_connection.inTransaction()) {
        try {
            m_connection.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
    }
}

} // namespace sqlite

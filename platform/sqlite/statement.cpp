/*
 * Wraps one prepared sqlite3 statement compiled from exactly one SQL statement. It binds
 * positional parameters from QVariants, steps the statement, and reads each result row into
 * QVariants keyed by column name. Column names and a sorted, de-duplicated column order are
 * computed once at construction and reused by row() for every row. Each failing call throws a
 * SqliteError carrying the primary and extended codes. A statement whose step failed is reset and
 * can run again, and the destructor finalizes the statement.
 */
#include "platform/sqlite/statement.h"

#include "platform/sqlite/sqlite_error.h"

#include <algorithm>
#include <limits>
#include <map>
#include <sqlite3.h>

namespace sqlite {

namespace {

QString errorMessage(sqlite3* db, int rc) {
    // The connection's message is used only when its current error code is rc, so a message left
    // by an earlier call is not attached to rc.
    if (db != nullptr && sqlite3_errcode(db) == rc) {
        return QString::fromUtf8(sqlite3_errmsg(db));
    }
    return QString::fromUtf8(sqlite3_errstr(rc));
}

} // namespace

Statement::Statement(sqlite3* db, const QString& sql)
    : m_db(db) {
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        // The error is built before finalizing, so it carries the code and message of the prepare.
        const SqliteError error(errorMessage(db, rc), rc & 0xff, sqlite3_extended_errcode(db));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw error;
    }
    // SQLITE_OK with no statement means the text held only whitespace or comments.
    if (m_stmt == nullptr) {
        throw SqliteError(QStringLiteral("no SQL statement in \"%1\"").arg(sql), SQLITE_MISUSE);
    }
    // Only one statement per call: a second one would silently be ignored otherwise.
    const char* end = utf8.constData() + utf8.size();
    if (tail != nullptr && tail < end) {
        sqlite3_stmt* next = nullptr;
        // The remainder is compiled. Whitespace or comments yield no statement and pass, so
        // "SELECT 1; " is accepted, while "SELECT 1; SELECT 2" or a remainder that fails to
        // compile throws.
        const int tailRc = sqlite3_prepare_v2(db, tail, int(end - tail), &next, nullptr);
        const bool hasMore = next != nullptr || tailRc != SQLITE_OK;
        sqlite3_finalize(next);
        if (hasMore) {
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            throw SqliteError(QStringLiteral("more than one SQL statement in \"%1\"").arg(sql),
                              SQLITE_MISUSE);
        }
    }
    const int columns = sqlite3_column_count(m_stmt);
    m_columnNames.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        m_columnNames.append(QString::fromUtf8(sqlite3_column_name(m_stmt, i)));
    }
    for (int i = 0; i < columns; ++i) {
        m_rowOrder.append(i);
    }
    // Sorting by name lets row() append each key at the end of its std::map, and QMap orders
    // QString keys by the same operator<. The sort is stable, so equal names stay in column order.
    std::stable_sort(m_rowOrder.begin(), m_rowOrder.end(),
                     [this](int a, int b) { return m_columnNames[a] < m_columnNames[b]; });
    // Of equal names keep the last column.
    QList<int> distinct;
    // Columns id, name, id sort to indices 0, 2, 1. Index 0 is skipped because the next entry has
    // the same name, which leaves 2, 1, so row() maps id to column 2.
    for (qsizetype i = 0; i < m_rowOrder.size(); ++i) {
        if (i + 1 < m_rowOrder.size() &&
            m_columnNames[m_rowOrder[i]] == m_columnNames[m_rowOrder[i + 1]]) {
            continue;
        }
        distinct.append(m_rowOrder[i]);
    }
    m_rowOrder = std::move(distinct);
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_stmt(other.m_stmt)
    , m_columnNames(std::move(other.m_columnNames))
    , m_rowOrder(std::move(other.m_rowOrder)) {
    // The source keeps m_db, but its m_stmt is nulled, so its destructor finalizes nothing.
    other.m_stmt = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_columnNames = std::move(other.m_columnNames);
        m_rowOrder = std::move(other.m_rowOrder);
        other.m_stmt = nullptr;
    }
    return *this;
}

void Statement::fail(int rc) const {
    throw SqliteError(errorMessage(m_db, rc), rc & 0xff, sqlite3_extended_errcode(m_db));
}

void Statement::bind(int index, const QVariant& value) {
    int rc = SQLITE_OK;
    // An invalid QVariant, or one holding nullptr as value() returns for NULL, binds SQL NULL.
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            // SQLite has no boolean type, so true and false are stored as 1 and 0.
            rc = sqlite3_bind_int64(m_stmt, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong unsignedValue = value.toULongLong();
            // Values above 9223372036854775807, such as 2^63, are rejected rather than wrapped to
            // a negative integer.
            if (unsignedValue > qulonglong(std::numeric_limits<qlonglong>::max())) {
                throw SqliteError(
                    QStringLiteral("parameter %1 does not fit a 64-bit integer").arg(index),
                    SQLITE_MISMATCH);
            }
            rc = sqlite3_bind_int64(m_stmt, index, qlonglong(unsignedValue));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because the local array ends with this
            // case.
            rc = sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default: {
            // Any type QVariant can convert to QString is bound as UTF-8 text; any other type
            // throws SQLITE_MISMATCH.
            if (value.metaType().id() != QMetaType::QString && !value.canConvert<QString>()) {
                throw SqliteError(QStringLiteral("parameter %1 of type %2 cannot be bound")
                                      .arg(index)
                                      .arg(QString::fromLatin1(value.typeName())),
                                  SQLITE_MISMATCH);
            }
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_stmt, index, text.constData(), sqlite3_uint64(text.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK) {
        fail(rc);
    }
}

void Statement::bindText(int index, QByteArrayView utf8) {
    // SQLite copies the text, so the view need not outlive the call.
    const int rc = sqlite3_bind_text64(m_stmt, index, utf8.data(), sqlite3_uint64(utf8.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        fail(rc);
    }
}

void Statement::bindAll(const QVariantList& params) {
    // Clearing first sets every placeholder to NULL, so a shorter list leaves the rest NULL rather
    // than holding values from an earlier bind. Fewer values than placeholders are allowed; more
    // throw SQLITE_RANGE.
    sqlite3_clear_bindings(m_stmt);
    if (params.size() > parameterCount()) {
        throw SqliteError(QStringLiteral("%1 parameters given for %2 placeholders")
                              .arg(params.size())
                              .arg(parameterCount()),
                          SQLITE_RANGE);
    }
    for (int i = 0; i < params.size(); ++i) {
        bind(i + 1, params[i]);
    }
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The error belongs to this run; leave the statement ready for another one.
    const SqliteError error(errorMessage(m_db, rc), rc & 0xff, sqlite3_extended_errcode(m_db));
    sqlite3_reset(m_stmt);
    throw error;
}

void Statement::reset() {
    // Bindings survive a reset; only bindAll clears them.
    sqlite3_reset(m_stmt);
}

int Statement::columnCount() const {
    return int(m_columnNames.size());
}

QString Statement::columnName(int column) const {
    // A column out of range gives an empty string.
    return m_columnNames.value(column);
}

QVariant Statement::value(int column) const {
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        // sqlite3_column_bytes is called after sqlite3_column_text, so the length is that of the
        // UTF-8 text just fetched.
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(m_stmt, column)));
    }
    default:
        // SQL NULL becomes a QVariant holding nullptr.
        return QVariant(QMetaType::fromType<std::nullptr_t>());
    }
}

QVariantMap Statement::row() const {
    std::map<QString, QVariant> map;
    for (const int column : m_rowOrder) {
        // m_rowOrder is sorted and free of duplicates, so each key is placed at the end and the
        // map is built in linear time.
        map.emplace_hint(map.end(), m_columnNames[column], value(column));
    }
    return QVariantMap(std::move(map));
}

QList<QVariantMap> Statement::allRows() {
    QList<QVariantMap> rows;
    // Rows are read until SQLITE_DONE. A failing step resets the statement and throws, and the
    // rows read so far are discarded.
    while (step()) {
        rows.append(row());
    }
    return rows;
}

int Statement::parameterCount() const {
    // SQLite reports the largest placeholder index, so a lone ?3 counts as 3.
    return sqlite3_bind_parameter_count(m_stmt);
}

bool Statement::isReadOnly() const {
    // This is true for statements that make no direct change to the database file.
    return sqlite3_stmt_readonly(m_stmt) != 0;
}

} // namespace sqlite

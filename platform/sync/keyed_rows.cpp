/*
 * Runs a KeyedQuery as SQL with hidden columns appended (the key row's id, each ORDER BY value and
 * the key row's rowid), and keeps its result current by re-reading only the rows whose ids
 * changed. readAll gives the first KeyedRows; reread then takes that result and a set of changed
 * ids, reads those rows again and merges them back in by sort key. compareSortValues copies
 * SQLite's ordering (NULL, then numbers, then text, then blobs, bytes compared as BINARY), so the
 * merged order matches what the full query would return. canReread checks that the placeholders
 * line up before reread is used, and findRawTable finds the table whose rowid breaks ties.
 */
#include "platform/sync/keyed_rows.h"

#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sync/database_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstring>
#include <map>
#include <sqlite3.h>

namespace powersync {

namespace {

// A named parameter so it can be located in the prepared re-read; it comes first in that SQL text,
// so it takes index 1, which canReread checks.
const QString kChangedIdsParameter = QStringLiteral(":changed_ids");

// SQLite's storage-class order. Integers and reals share a rank so that they are compared by
// value, not by type.
int rank(SortValue::Kind kind) {
    switch (kind) {
    case SortValue::Kind::Null:
        return 0;
    case SortValue::Kind::Integer:
    case SortValue::Kind::Real:
        return 1;
    case SortValue::Kind::Text:
        return 2;
    case SortValue::Kind::Blob:
        return 3;
    }
    return 0;
}

// BINARY collation: memcmp over the common prefix, then the shorter one first. For example, "ab"
// against "abc" is equal over 2 bytes, so the size 2 < 3 decides and gives less. When the common
// prefix is empty, memcmp is skipped.
std::weak_ordering compareBytes(const QByteArray& a, const QByteArray& b) {
    const qsizetype common = std::min(a.size(), b.size());
    const int byBytes = common == 0 ? 0 : std::memcmp(a.constData(), b.constData(), size_t(common));
    if (byBytes != 0) {
        return byBytes < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return a.size() <=> b.size();
}

// Example: integer 2 against real 2.5 compares 2.0L < 2.5L and gives less; integer 2 against real
// 2.0 gives equivalent, as in SQLite.
std::weak_ordering compareNumbers(const SortValue& a, const SortValue& b) {
    if (a.kind == SortValue::Kind::Integer && b.kind == SortValue::Kind::Integer) {
        return a.integer <=> b.integer;
    }
    // long double holds every 64-bit integer exactly, so mixed comparisons stay exact as in
    // SQLite. SQLite stores no NaN (it becomes NULL).
    const long double left = a.kind == SortValue::Kind::Integer ? (long double)a.integer : a.real;
    const long double right = b.kind == SortValue::Kind::Integer ? (long double)b.integer : b.real;
    if (left < right) {
        return std::weak_ordering::less;
    }
    return left > right ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Reads the column's stored type rather than a QVariant, so the key holds exactly what SQLite
// sorted on. The text is taken as UTF-8 bytes, with the length that sqlite3_column_bytes reports
// after sqlite3_column_text.
SortValue sortValueAt(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SortValue::ofInteger(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return SortValue::ofReal(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return SortValue::ofText(QByteArray(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return SortValue::ofBlob(QByteArray(blob, sqlite3_column_bytes(statement, column)));
    }
    default:
        return SortValue::null();
    }
}

// Double-quotes an identifier and doubles embedded quotes: a"b becomes "a""b".
QString quoted(const QString& identifier) {
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

// Values of different ranks are ordered by rank alone; within a rank, numbers are compared by
// value and text or blobs by bytes. Two NULLs fall to the default and are equivalent.
std::weak_ordering compareSortValues(const SortValue& a, const SortValue& b) {
    const int rankA = rank(a.kind);
    const int rankB = rank(b.kind);
    if (rankA != rankB) {
        return rankA <=> rankB;
    }
    switch (rankA) {
    case 1:
        return compareNumbers(a, b);
    case 2:
    case 3:
        return compareBytes(a.bytes, b.bytes);
    default:
        return std::weak_ordering::equivalent;
    }
}

// Each term gets an explicit ASC or DESC; with no terms, the ORDER BY clause is left out entirely.
QString KeyedQuery::sql() const {
    QString text = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + from;
    if (!where.isEmpty()) {
        text += QStringLiteral(" WHERE ") + where;
    }
    QStringList terms;
    for (const OrderTerm& term : orderBy) {
        terms.append(term.expression +
                     (term.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
    }
    if (!terms.isEmpty()) {
        text += QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
    }
    return text;
}

// rawKeyTable is the table whose rowid breaks ties. The hidden layout is id, then N order values,
// then rowid, so N+2 hidden columns in all; collect relies on this count.
KeyedQueryRunner::KeyedQueryRunner(KeyedQuery query, QString rawKeyTable)
    : m_query(std::move(query)) {
    // Hidden columns after the visible ones: the key row's id, the value of every ORDER BY
    // term, and the key row's rowid, which is the order SQLite produces ties in (it scans the
    // key table, or an index on it, in rowid order, and its sorter keeps that order).
    m_hiddenColumns = QStringLiteral(", ") + m_query.keyColumn;
    for (const OrderTerm& term : m_query.orderBy) {
        m_hiddenColumns += QStringLiteral(", ") + term.expression;
    }
    // The rowid is looked up by id in the raw table, because the key table in `from` may sit under
    // an alias.
    m_hiddenColumns += QStringLiteral(", (SELECT rowid FROM %1 WHERE id = %2)")
                           .arg(quoted(rawKeyTable), m_query.keyColumn);
    const QString select = QStringLiteral("SELECT ") + m_query.columns + m_hiddenColumns +
                           QStringLiteral(" FROM ") + m_query.from;
    // The parentheses keep a WHERE that contains OR intact when the re-read joins it with AND.
    const QString where = m_query.where.isEmpty()
                              ? QString()
                              : QStringLiteral(" WHERE (") + m_query.where + QLatin1Char(')');

    QStringList terms;
    for (const OrderTerm& term : m_query.orderBy) {
        terms.append(term.expression +
                     (term.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
    }
    // rowid ASC comes last so that the full query orders rows exactly as lessThan does, including
    // ties.
    terms.append(QStringLiteral("(SELECT rowid FROM %1 WHERE id = %2) ASC")
                     .arg(quoted(rawKeyTable), m_query.keyColumn));
    m_fullSql = select + where + QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));

    // The changed ids drive the re-read (CROSS JOIN keeps them the outer loop), so each is one
    // primary-key lookup even when an index on the WHERE's columns looks cheaper to the planner.
    m_rereadSql =
        QStringLiteral("SELECT ") + m_query.columns + m_hiddenColumns +
        QStringLiteral(" FROM json_each(") + kChangedIdsParameter +
        QStringLiteral(") AS changed_row CROSS JOIN ") + m_query.from + QStringLiteral(" WHERE ") +
        m_query.keyColumn + QStringLiteral(" = changed_row.value") +
        (m_query.where.isEmpty() ? QString()
                                 : QStringLiteral(" AND (") + m_query.where + QLatin1Char(')'));
}

// Picks whichever of the two raw table names exists in sqlite_master. It returns an empty string
// when neither exists.
QString KeyedQueryRunner::findRawTable(sqlite::Connection& connection, const QString& keyTable) {
    const QVariant name = connection.queryValue(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (?, ?)"),
        {QStringLiteral("ps_data__") + keyTable, QStringLiteral("ps_data_local__") + keyTable});
    return name.isNull() ? QString() : name.toString();
}

// Re-reading is allowed only when binding by position is correct. The full query must have exactly
// params.size() placeholders, all without names; the re-read must have one more, with :changed_ids
// at index 1 and no other names. For example, where "a = ? AND b = ?" with 2 params gives counts
// of 2 and 3.
bool KeyedQueryRunner::canReread(sqlite::Connection& connection) const {
    const auto onlyUnnumbered = [](const sqlite::Statement& statement, int from) {
        for (int index = from; index <= statement.parameterCount(); ++index) {
            if (sqlite3_bind_parameter_name(statement.handle(), index) != nullptr) {
                return false;
            }
        }
        return true;
    };
    const int given = int(m_query.params.size());
    const sqlite::Statement full = connection.prepare(m_fullSql);
    const sqlite::Statement reread = connection.prepare(m_rereadSql);
    return full.parameterCount() == given && onlyUnnumbered(full, 1) &&
           reread.parameterCount() == given + 1 &&
           sqlite3_bind_parameter_index(reread.handle(),
                                        kChangedIdsParameter.toUtf8().constData()) == 1 &&
           onlyUnnumbered(reread, 2);
}

// Both keys hold N order values followed by rowid. DESC reverses only its own term, and rowid
// always compares ascending, as in m_fullSql. Equal keys give false, which std::sort and
// upper_bound need.
bool KeyedQueryRunner::lessThan(const QList<SortValue>& a, const QList<SortValue>& b) const {
    const qsizetype terms = m_query.orderBy.size();
    for (qsizetype i = 0; i < terms; ++i) {
        const std::weak_ordering order = compareSortValues(a[i], b[i]);
        if (order != 0) {
            return m_query.orderBy[i].descending ? order > 0 : order < 0;
        }
    }
    return compareSortValues(a[terms], b[terms]) < 0;
}

KeyedRows KeyedQueryRunner::collect(sqlite::Statement& statement) const {
    // The id is one hidden column and the remaining N+1 form the sort key, which is why key
    // reserves hidden - 1.
    const int hidden = int(m_query.orderBy.size()) + 2;
    const int visible = statement.columnCount() - hidden;
    // A negative count means the statement returned fewer columns than the hidden ones alone.
    if (visible < 0) {
        throw DatabaseError(QStringLiteral("keyed query has too few columns"));
    }
    QStringList names;
    for (int column = 0; column < visible; ++column) {
        names.append(statement.columnName(column));
    }
    KeyedRows result;
    result.columnCount = statement.columnCount();
    sqlite3_stmt* handle = statement.handle();
    while (statement.step()) {
        // As Statement::row(): by name, the last column of a repeated name wins.
        std::map<QString, QVariant> row;
        for (int column = 0; column < visible; ++column) {
            row.insert_or_assign(names[column], statement.value(column));
        }
        result.rows.append(QVariantMap(std::move(row)));
        // Ids are compared as strings, both here and against changedIds in reread.
        result.ids.append(statement.value(visible).toString());
        QList<SortValue> key;
        key.reserve(hidden - 1);
        for (int column = visible + 1; column < visible + hidden; ++column) {
            key.append(sortValueAt(handle, column));
        }
        result.sortKeys.append(std::move(key));
    }
    return result;
}

KeyedRows KeyedQueryRunner::readAll(sqlite::Connection& connection) const {
    sqlite::Statement statement = connection.prepare(m_fullSql);
    statement.bindAll(m_query.params);
    return collect(statement);
}

// previous is taken by value, so a caller can move in a list that no one else holds. Changed ids
// that the re-read does not return (deleted rows or rows that no longer match the WHERE) are
// dropped, because their old rows are removed and never put back.
KeyedRows KeyedQueryRunner::reread(sqlite::Connection& connection, KeyedRows previous,
                                   const QSet<QString>& changedIds) const {
    QJsonArray idList;
    for (const QString& id : changedIds) {
        idList.append(id);
    }
    sqlite::Statement statement = connection.prepare(m_rereadSql);
    // The ids come first in the text, so the WHERE's placeholders follow them.
    statement.bindText(1, QJsonDocument(idList).toJson(QJsonDocument::Compact));
    for (int i = 0; i < m_query.params.size(); ++i) {
        statement.bind(i + 2, m_query.params[i]);
    }
    KeyedRows changed = collect(statement);
    if (changed.columnCount != previous.columnCount) {
        // A bare * in the columns would pick up the changed ids' columns too.
        throw DatabaseError(QStringLiteral("re-read rows do not have the query's columns"));
    }

    // The indices of the re-read rows are sorted by key, so that both paths below can insert them
    // in order.
    std::vector<qsizetype> order(size_t(changed.size()));
    for (qsizetype i = 0; i < changed.size(); ++i) {
        order[size_t(i)] = i;
    }
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return lessThan(changed.sortKeys[a], changed.sortKeys[b]);
    });

    // A few changed rows (a tick, an edit) are taken out of the previous rows and put back in
    // place: comparing the few ids costs less than hashing every row's id, and lists no one
    // else holds are changed without being copied.
    constexpr qsizetype fewRows = 16;
    if (changedIds.size() <= fewRows) {
        const QStringList ids(changedIds.cbegin(), changedIds.cend());
        // Goes backwards so that removeAt never shifts rows that have not been visited yet.
        for (qsizetype i = previous.size() - 1; i >= 0; --i) {
            if (ids.contains(previous.ids.at(i))) {
                previous.rows.removeAt(i);
                previous.ids.removeAt(i);
                previous.sortKeys.removeAt(i);
            }
        }
        for (const qsizetype index : order) {
            // After the previous rows it ties with, as the merge below places it.
            const auto place = std::upper_bound(
                previous.sortKeys.cbegin(), previous.sortKeys.cend(), changed.sortKeys[index],
                [this](const QList<SortValue>& a, const QList<SortValue>& b) {
                    return lessThan(a, b);
                });
            const qsizetype at = place - previous.sortKeys.cbegin();
            previous.rows.insert(at, changed.rows[index]);
            previous.ids.insert(at, changed.ids[index]);
            previous.sortKeys.insert(at, changed.sortKeys[index]);
        }
        return previous;
    }

    // The linear merge for many changes: a changed row is taken before a previous row only when it
    // is strictly less, so ties keep the previous row first, as on the small path. Changed rows
    // still left after the loop are appended at the end.
    KeyedRows merged;
    merged.columnCount = changed.columnCount;
    merged.rows.reserve(previous.size() + changed.size());
    merged.ids.reserve(previous.size() + changed.size());
    merged.sortKeys.reserve(previous.size() + changed.size());
    const auto take = [&merged](const KeyedRows& from, qsizetype index) {
        merged.rows.append(from.rows[index]);
        merged.ids.append(from.ids[index]);
        merged.sortKeys.append(from.sortKeys[index]);
    };
    auto next = order.cbegin();
    for (qsizetype i = 0; i < previous.size(); ++i) {
        if (changedIds.contains(previous.ids[i])) {
            continue; // gone, or among the rows read again
        }
        while (next != order.cend() && lessThan(changed.sortKeys[*next], previous.sortKeys[i])) {
            take(changed, *next++);
        }
        take(previous, i);
    }
    for (; next != order.cend(); ++next) {
        take(changed, *next);
    }
    return merged;
}

} // namespace powersync

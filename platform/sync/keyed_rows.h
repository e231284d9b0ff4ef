#pragma once

#include "platform/sync/keyed_query.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <compare>

namespace sqlite {
class Connection;
class Statement;
} // namespace sqlite

namespace powersync {

// One SQL value as SQLite orders it: NULL < numbers (integers and reals by value) < text
// (bytewise UTF-8) < blobs (bytewise).
struct SortValue {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // text as UTF-8, or the blob

    [[nodiscard]] static SortValue null() { return {}; }
    [[nodiscard]] static SortValue ofInteger(qint64 value) { return {Kind::Integer, value, 0, {}}; }
    [[nodiscard]] static SortValue ofReal(double value) { return {Kind::Real, 0, value, {}}; }
    [[nodiscard]] static SortValue ofText(QByteArray utf8) { return {Kind::Text, 0, 0, utf8}; }
    [[nodiscard]] static SortValue ofBlob(QByteArray blob) { return {Kind::Blob, 0, 0, blob}; }
};

[[nodiscard]] std::weak_ordering compareSortValues(const SortValue& a, const SortValue& b);

// The result of a KeyedQuery with what merging needs: for every row its key row's id and its
// sort key (the values of the ORDER BY terms, then the key row's rowid).
struct KeyedRows {
    QList<QVariantMap> rows;
    QStringList ids;
    QList<QList<SortValue>> sortKeys;
    // Columns of the statement that read them, hidden ones included.
    int columnCount = 0;

    [[nodiscard]] qsizetype size() const { return rows.size(); }
};

// Runs a KeyedQuery on one connection: the whole query, or only the rows of some ids.
class KeyedQueryRunner {
public:
    // `rawKeyTable` is the table that stores the key table's rows (ps_data__<name>).
    KeyedQueryRunner(KeyedQuery query, QString rawKeyTable);

    // The whole result, in order.
    [[nodiscard]] KeyedRows readAll(sqlite::Connection& connection) const;
    // `previous` with the rows of `changedIds` read again: rows that no longer match are gone,
    // rows that match now are in their place by the query's order. Taken by value: a caller
    // that gives up its rows spares copying them.
    [[nodiscard]] KeyedRows reread(sqlite::Connection& connection, KeyedRows previous,
                                   const QSet<QString>& changedIds) const;

    // The table that stores the key table's rows, if the key table is one of the core's
    // tables (ps_data__<name> or ps_data_local__<name>); empty otherwise.
    [[nodiscard]] static QString findRawTable(sqlite::Connection& connection,
                                              const QString& keyTable);

    // Whether the placeholders allow re-reading: only the WHERE may have them, all plain `?`
    // (they are bound by position after the changed ids).
    [[nodiscard]] bool canReread(sqlite::Connection& connection) const;

    // Orders two sort keys as the query's ORDER BY does (ties broken by rowid).
    [[nodiscard]] bool lessThan(const QList<SortValue>& a, const QList<SortValue>& b) const;

private:
    [[nodiscard]] KeyedRows collect(sqlite::Statement& statement) const;

    KeyedQuery m_query;
    QString m_hiddenColumns;
    QString m_fullSql;
    QString m_rereadSql;
};

} // namespace powersync

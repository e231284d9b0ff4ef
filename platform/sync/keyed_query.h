#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace powersync {

// One term of an ORDER BY: an SQL expression, compared with SQLite's BINARY collation.
struct OrderTerm {
    QString expression;
    bool descending = false;

    friend bool operator==(const OrderTerm&, const OrderTerm&) = default;
};

// A query whose every row stands for one row of its key table, given in parts so that a live
// query can re-read just the rows whose ids changed and merge them into its last result:
//   SELECT <columns> FROM <from> [WHERE <where>] ORDER BY <orderBy>
// The rows, values and order are those of that query (sql()). Rows that tie on every term come
// in the order SQLite produces them, the order in which the key table stores its rows.
struct KeyedQuery {
    // Result columns. A * must name its table (i.*): the re-read joins one more table.
    QString columns;
    // The key table (under an alias) and its joins.
    QString from;
    // Condition without the WHERE keyword; may be empty. Its plain `?` placeholders take
    // `params`; other parts of the query have none (or every change re-runs the whole query).
    QString where;
    QList<OrderTerm> orderBy;
    QVariantList params;
    // The application table whose rows the result rows are, and the expression of its id.
    QString keyTable;
    QString keyColumn;

    // The query as SQL text.
    [[nodiscard]] QString sql() const;
};

} // namespace powersync

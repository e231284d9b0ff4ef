#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

// A prepared statement, finalized on destruction.
//
// Parameters bind positionally from QVariant: null → NULL, bool and integers → INTEGER,
// double → REAL, QByteArray → BLOB, anything else → TEXT (its string form). Columns read back as
// qlonglong, double, QString, QByteArray or a null QVariant.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql);
    ~Statement();

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    // Binds `value` to the 1-based parameter `index`.
    void bind(int index, const QVariant& value);
    // Binds UTF-8 bytes as TEXT (no conversion through QString).
    void bindText(int index, QByteArrayView utf8);
    // Clears earlier bindings and binds params[0] to ?1, params[1] to ?2, ...
    void bindAll(const QVariantList& params);

    // Advances to the next row; false when the statement is done.
    [[nodiscard]] bool step();
    // Resets to run again; bindings stay.
    void reset();

    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;
    [[nodiscard]] QVariant value(int column) const;
    // The current row as column name → value.
    [[nodiscard]] QVariantMap row() const;

    // Steps to the end and collects every row.
    [[nodiscard]] QList<QVariantMap> allRows();

    [[nodiscard]] int parameterCount() const;
    [[nodiscard]] bool isReadOnly() const;
    [[nodiscard]] sqlite3_stmt* handle() const noexcept { return m_stmt; }

private:
    [[noreturn]] void fail(int rc) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    QStringList m_columnNames;
    // Column indexes in key order, one per distinct name (the last column of a name wins, as
    // with repeated inserts): rows are built in one pass without searching the map.
    QList<int> m_rowOrder;
};

} // namespace sqlite

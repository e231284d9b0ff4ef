#pragma once

#include "platform/sqlite/statement.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

struct sqlite3;

namespace sqlite {

// One SQLite connection. Not thread-safe: use it from one thread at a time.
class Connection {
public:
    enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

    // Opens (or creates) the database file; throws SqliteError.
    explicit Connection(const QString& path, OpenMode mode = OpenMode::ReadWriteCreate);
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    // Runs one or more statements without parameters or results (pragmas, DDL, BEGIN/COMMIT).
    void exec(const QString& sql);

    [[nodiscard]] Statement prepare(const QString& sql);

    // Runs one statement with positional parameters; returns the number of changed rows.
    qlonglong execute(const QString& sql, const QVariantList& params = {});
    // Runs one statement and returns every row.
    [[nodiscard]] QList<QVariantMap> query(const QString& sql, const QVariantList& params = {});
    // The first row, if any.
    [[nodiscard]] std::optional<QVariantMap> queryOne(const QString& sql,
                                                      const QVariantList& params = {});
    // The first column of the first row, or a null QVariant when there is no row.
    [[nodiscard]] QVariant queryValue(const QString& sql, const QVariantList& params = {});

    // Loads a run-time loadable extension through the C API only: the SQL function
    // load_extension() stays disabled before, during and after.
    void loadExtension(const QString& path, const QString& entryPoint);

    [[nodiscard]] qlonglong lastInsertRowId() const;
    [[nodiscard]] qlonglong changes() const;
    [[nodiscard]] bool inTransaction() const;
    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] sqlite3* handle() const noexcept { return m_db; }

private:
    void close() noexcept;

    sqlite3* m_db = nullptr;
    QString m_path;
};

} // namespace sqlite

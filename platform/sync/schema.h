#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Description of the tables the sync core keeps: each table becomes a view over the core's own
// row storage. The `id` text primary key is added by the core to every table and is never
// declared here.
namespace powersync {

enum class ColumnType { Text, Integer, Real };

struct Column {
    QString name;
    ColumnType type = ColumnType::Text;

    friend bool operator==(const Column&, const Column&) = default;
};

struct Table {
    QString name;
    QList<Column> columns;
    // Rows stay on this device: never queued for upload, never touched by downloads.
    bool localOnly = false;
    // Inserts are queued for upload but nothing is stored locally.
    bool insertOnly = false;

    [[nodiscard]] const Column* column(const QString& columnName) const;

    friend bool operator==(const Table&, const Table&) = default;
};

struct Schema {
    QList<Table> tables;

    [[nodiscard]] const Table* table(const QString& tableName) const;

    // Checks what the core itself does not: names are present, unique and plain identifiers,
    // `id` is not declared, and a table is not both local-only and insert-only. Returns an
    // empty text when the schema is sound, otherwise the first problem found.
    [[nodiscard]] QString validationError() const;

    // The JSON that `powersync_replace_schema` accepts.
    [[nodiscard]] QJsonObject toCoreJson() const;

    friend bool operator==(const Schema&, const Schema&) = default;
};

[[nodiscard]] QString columnTypeName(ColumnType type);

} // namespace powersync

/*
 * Checks a table description and turns it into the JSON object the sync core takes. Table and
 * column lookups scan the lists in order and return a pointer to the first exact, case-sensitive
 * match, or null. validationError checks every table, then its columns, and stops at the first
 * problem. toCoreJson sends each table under its own name with every extra option switched off.
 */
#include "platform/sync/schema.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

namespace powersync {

namespace {

// Table and column names are pasted into SQL by the core, so only plain identifiers pass.
bool isPlainIdentifier(const QString& name) {
    // The pattern is static, so it is compiled once. A name needs at least one character, for
    // example "user_notes" passes, while "9lives", "a-b" and the empty name fail.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

} // namespace

QString columnTypeName(ColumnType type) {
    switch (type) {
    case ColumnType::Text:
        return QStringLiteral("TEXT");
    case ColumnType::Integer:
        return QStringLiteral("INTEGER");
    case ColumnType::Real:
        return QStringLiteral("REAL");
    }
    // Reached only for a value outside the three enumerators; such a column is sent as TEXT.
    return QStringLiteral("TEXT");
}

// The pointer points into `columns` and is invalid once that list is changed or the Table is
// destroyed.
const Column* Table::column(const QString& columnName) const {
    for (const Column& candidate : columns) {
        if (candidate.name == columnName) {
            return &candidate;
        }
    }
    return nullptr;
}

const Table* Schema::table(const QString& tableName) const {
    for (const Table& candidate : tables) {
        if (candidate.name == tableName) {
            return &candidate;
        }
    }
    return nullptr;
}

// Names are compared lowered, so "Notes" after "notes" counts as a duplicate. Each table's checks
// run in this order: its name, the duplicate check, the flags, and then its columns.
QString Schema::validationError() const {
    QSet<QString> tableNames;
    for (const Table& table : tables) {
        if (!isPlainIdentifier(table.name)) {
            return QStringLiteral("Invalid table name \"%1\"").arg(table.name);
        }
        // The core stores a table's rows in ps_data__<name>; names differing only in case
        // would collide in SQLite.
        const QString loweredTable = table.name.toLower();
        if (tableNames.contains(loweredTable)) {
            return QStringLiteral("Duplicate table name \"%1\"").arg(table.name);
        }
        tableNames.insert(loweredTable);
        if (table.localOnly && table.insertOnly) {
            return QStringLiteral("Table \"%1\" cannot be both local-only and insert-only")
                .arg(table.name);
        }
        QSet<QString> columnNames;
        for (const Column& column : table.columns) {
            if (!isPlainIdentifier(column.name)) {
                return QStringLiteral("Invalid column name \"%1\" in table \"%2\"")
                    .arg(column.name, table.name);
            }
            const QString lowered = column.name.toLower();
            // Lowering also rejects "ID" and "Id".
            if (lowered == QLatin1String("id")) {
                return QStringLiteral("Table \"%1\" must not declare the id column")
                    .arg(table.name);
            }
            if (columnNames.contains(lowered)) {
                return QStringLiteral("Duplicate column \"%1\" in table \"%2\"")
                    .arg(column.name, table.name);
            }
            columnNames.insert(lowered);
        }
    }
    return {};
}

QJsonObject Schema::toCoreJson() const {
    QJsonArray tablesJson;
    for (const Table& table : tables) {
        QJsonArray columnsJson;
        for (const Column& column : table.columns) {
            columnsJson.append(QJsonObject{
                {QStringLiteral("name"), column.name},
                {QStringLiteral("type"), columnTypeName(column.type)},
            });
        }
        // The view takes the table's own name. No indexes are sent, and the old-value, metadata
        // and empty-update options are fixed to false.
        tablesJson.append(QJsonObject{
            {QStringLiteral("name"), table.name},
            {QStringLiteral("view_name"), table.name},
            {QStringLiteral("columns"), columnsJson},
            {QStringLiteral("indexes"), QJsonArray{}},
            {QStringLiteral("local_only"), table.localOnly},
            {QStringLiteral("insert_only"), table.insertOnly},
            {QStringLiteral("include_old"), false},
            {QStringLiteral("include_old_only_when_changed"), false},
            {QStringLiteral("include_metadata"), false},
            {QStringLiteral("ignore_empty_update"), false},
        });
    }
    // No raw tables are ever sent; every table goes through `tables`.
    return QJsonObject{
        {QStringLiteral("tables"), tablesJson},
        {QStringLiteral("raw_tables"), QJsonArray{}},
    };
}

} // namespace powersync

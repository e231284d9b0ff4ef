#pragma once

// What the REST endpoint knows of the database: the tables of the exposed schema with their
// columns, primary keys and foreign keys, and its callable functions. Table, column and
// function names in requests are checked against it before any SQL is written.

#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

namespace devserver::rest {

struct Column {
    std::string name;
    std::string type; // as format_type() spells it, e.g. "uuid", "timestamp without time zone"
};

struct ForeignKey {
    std::string name;          // constraint name
    std::string table;         // the referencing table
    std::string column;        // its column
    std::string foreignTable;  // the referenced table
    std::string foreignColumn; // its column
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::string> primaryKey;

    [[nodiscard]] const Column* column(const std::string& columnName) const;
};

struct FunctionArgument {
    std::string name;
    std::string type;
    bool hasDefault = false;
};

struct Function {
    std::string name;
    std::vector<FunctionArgument> arguments;
    bool returnsSet = false;
    std::optional<std::string> returnTable; // the table whose rows it returns, if any
    std::string returnType;
    char volatility = 'v'; // 'i'mmutable, 's'table or 'v'olatile, as declared
};

class RestCatalog {
public:
    static constexpr const char* kSchema = "public";

    // Reads the exposed schema's tables, keys and functions.
    void load(pqxx::connection& connection);

    [[nodiscard]] const Table* table(const std::string& name) const;
    [[nodiscard]] const Function* function(const std::string& name) const;
    // Foreign keys between two tables, in either direction.
    [[nodiscard]] std::vector<ForeignKey> foreignKeysBetween(const std::string& a,
                                                             const std::string& b) const;
    [[nodiscard]] const std::vector<Table>& tables() const { return m_tables; }
    [[nodiscard]] const std::vector<ForeignKey>& foreignKeys() const { return m_foreignKeys; }

    // For tests: a catalog built by hand.
    void add(Table table) { m_tables.push_back(std::move(table)); }
    void add(ForeignKey key) { m_foreignKeys.push_back(std::move(key)); }
    void add(Function function) { m_functions.push_back(std::move(function)); }

private:
    std::vector<Table> m_tables;
    std::vector<ForeignKey> m_foreignKeys;
    std::vector<Function> m_functions;
};

} // namespace devserver::rest

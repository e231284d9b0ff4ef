#pragma once

// Turns parsed REST requests into one SQL statement each. Every name is checked against the
// catalog and written as a quoted identifier; every value the client sent travels as a bound
// parameter, never as SQL text.

#include "rest_catalog.h"
#include "rest_query.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace devserver::rest {

struct Statement {
    std::string text;
    std::vector<std::optional<std::string>> params;

    // Adds a parameter and returns its placeholder ("$3").
    std::string bind(std::optional<std::string> value);
};

[[nodiscard]] std::string quoteIdentifier(const std::string& name);
// A PostgreSQL array literal of texts: {"a","b \"c\""}.
[[nodiscard]] std::string arrayLiteral(const std::vector<std::string>& values);

// Statements that return rows answer one row: (JSON array of the rows, their number).
class SqlBuilder {
public:
    // `maxRows`: the most rows a select answers, whatever limit the request asks for.
    explicit SqlBuilder(const RestCatalog& catalog, std::optional<long long> maxRows = {})
        : m_catalog(catalog)
        , m_maxRows(maxRows) {}

    // SELECT over a table, or over a function's rows when `source` is given (an already built
    // FROM item, e.g. a function call with bound arguments, whose rows have `table`'s columns).
    [[nodiscard]] Statement select(const Table& table, const ReadParameters& params,
                                   Statement statement = {}, const std::string& source = {}) const;
    // The number of rows the filters match, ignoring limit and offset.
    [[nodiscard]] Statement count(const Table& table, const ReadParameters& params,
                                  Statement statement = {}, const std::string& source = {}) const;

    // INSERT of a JSON array of objects into `columns`; an upsert with `resolution`
    // (merge-duplicates or ignore-duplicates) on `conflictColumns`. With `returning` the rows
    // come back shaped by params.select; without, the statement returns no rows.
    [[nodiscard]] Statement insert(const Table& table, const nlohmann::json& rows,
                                   const std::vector<std::string>& columns,
                                   const std::string& resolution,
                                   const std::vector<std::string>& conflictColumns,
                                   const ReadParameters& params, bool returning) const;
    [[nodiscard]] Statement update(const Table& table, const nlohmann::json& values,
                                   const ReadParameters& params, bool returning) const;
    [[nodiscard]] Statement remove(const Table& table, const ReadParameters& params,
                                   bool returning) const;

    // The FROM item calling `function` with named, bound, typed arguments.
    [[nodiscard]] std::string functionCall(const Function& function,
                                           const nlohmann::json& arguments,
                                           Statement& statement) const;

    // Checks a column name against a table (400 42703 when unknown).
    static const Column& requireColumn(const Table& table, const std::string& name);

private:
    struct Scope {
        const Table& table;
        std::string alias;
    };
    [[nodiscard]] std::string projection(const Scope& scope, const std::vector<SelectField>& fields,
                                         Statement& statement, std::vector<std::string>& joins,
                                         int& aliasCounter) const;
    [[nodiscard]] std::string condition(const Scope& scope, const Filter& filter,
                                        Statement& statement) const;
    [[nodiscard]] std::string whereClause(const Scope& scope, const ReadParameters& params,
                                          Statement& statement,
                                          const std::vector<std::string>& joins) const;
    [[nodiscard]] std::string orderClause(const Scope& scope, const ReadParameters& params) const;
    [[nodiscard]] std::string rowsAsJson(const Scope& scope, const ReadParameters& params,
                                         const std::string& from, Statement& statement,
                                         int& aliasCounter) const;

    const RestCatalog& m_catalog;
    std::optional<long long> m_maxRows;
};

} // namespace devserver::rest

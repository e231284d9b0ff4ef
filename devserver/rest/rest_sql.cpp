/*
 * Turns parsed REST reads, writes and function calls into single parameterized PostgreSQL
 * statements, with each table, column and function name taken from the catalog and written as a
 * quoted identifier. Values go into a Statement through bind, whose placeholder numbers follow the
 * order of its params, so every part of one statement must bind into the same Statement object.
 * Row-returning statements put their rows inside a wrapper that yields one row: the rows as JSON
 * text and their number. Embedded tables become correlated subqueries whose aliases _t1, _t2… come
 * from a counter shared through the recursion, while the top-level table is always _t0.
 */
#include "rest_sql.h"

#include <algorithm>

namespace devserver::rest {

namespace {

// Built once from RestCatalog::kSchema: the schema name in double quotes plus a dot, placed in
// front of every table and function name.
const std::string kSchemaPrefix = std::string("\"") + RestCatalog::kSchema + "\".";

// For example table a"b becomes the schema prefix followed by "a""b".
std::string qualified(const std::string& table) {
    return kSchemaPrefix + quoteIdentifier(table);
}

// Casts a select list may ask for; type names cannot be bound, so only these are written.
bool isAllowedCast(const std::string& type) {
    // The match is exact and case-sensitive, so "TEXT" or "int4[]" is rejected.
    static const std::vector<std::string> allowed = {
        "text",    "integer", "int",       "int4",        "bigint",  "int8",   "smallint", "int2",
        "numeric", "real",    "float4",    "float8",      "boolean", "bool",   "json",     "jsonb",
        "uuid",    "date",    "timestamp", "timestamptz", "time",    "varchar"};
    return std::find(allowed.begin(), allowed.end(), type) != allowed.end();
}

// An empty vector gives an empty string; the separator goes before every part except the first.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i ? separator : "") + parts[i];
    }
    return out;
}

// JSON null becomes SQL NULL and a string is passed as its raw text without JSON quotes. Any other
// value is passed as its JSON text, e.g. true as "true" and [1,2] as "[1,2]", and is then cast by
// the argument's type in the SQL.
std::optional<std::string> jsonToParameter(const nlohmann::json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

// Answered when a payload key names no column of the table.
RestError unknownPayloadColumn(const Table& table, const std::string& column) {
    return {400, "PGRST204",
            "Could not find the '" + column + "' column of '" + table.name +
                "' in the schema cache",
            std::nullopt, std::nullopt};
}

} // namespace

// The number is the params size after the push, so the first bind returns "$1" and the third "$3".
std::string Statement::bind(std::optional<std::string> value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
}

// Each embedded double quote is doubled, so a"b becomes "a""b".
std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

// Each element is double-quoted with a backslash before every quote and backslash, so a and b"c
// give {"a","b\"c"}, and an empty vector gives {}. The result is bound as one parameter, not
// written into the SQL.
std::string arrayLiteral(const std::vector<std::string>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) {
            out += ',';
        }
        out += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Callers write the returned Column's name, so the text in the SQL comes from the catalog rather
// than from the request.
const Column& SqlBuilder::requireColumn(const Table& table, const std::string& name) {
    if (const Column* column = table.column(name)) {
        return *column;
    }
    throw RestError{400, "42703", "column " + table.name + "." + name + " does not exist",
                    std::nullopt, std::nullopt};
}

// Builds the select list for one table scope and recurses for each embed. Conditions for inner
// embeds are appended to `joins` for the caller to AND into its WHERE, and `aliasCounter` is
// shared so every embedded table gets its own alias.
std::string SqlBuilder::projection(const Scope& scope, const std::vector<SelectField>& fields,
                                   Statement& statement, std::vector<std::string>& joins,
                                   int& aliasCounter) const {
    std::vector<std::string> items;
    for (const auto& field : fields) {
        switch (field.kind) {
        // A star expands to every catalog column of the scope's table, each under its own name.
        case SelectField::Kind::Star:
            for (const auto& column : scope.table.columns) {
                items.push_back(scope.alias + "." + quoteIdentifier(column.name) + " AS " +
                                quoteIdentifier(column.name));
            }
            break;
        case SelectField::Kind::Column: {
            const Column& column = requireColumn(scope.table, field.name);
            std::string expression = scope.alias + "." + quoteIdentifier(column.name);
            if (!field.cast.empty()) {
                if (!isAllowedCast(field.cast)) {
                    throw badQuery("\"unsupported cast (" + field.cast + ")\"",
                                   "casts to text, numbers, boolean, json, uuid and date-times "
                                   "are supported");
                }
                expression += "::" + field.cast;
            }
            items.push_back(expression + " AS " + quoteIdentifier(field.outputName()));
            break;
        }
        // Embedding the scope's own table finds no keys and so ends in PGRST200. A hint keeps only
        // keys whose constraint name or local column equals it.
        case SelectField::Kind::Embed: {
            const Table* child = m_catalog.table(field.name);
            std::vector<ForeignKey> keys;
            if (child && child->name != scope.table.name) {
                for (auto& key : m_catalog.foreignKeysBetween(scope.table.name, child->name)) {
                    if (field.hint.empty() || key.name == field.hint || key.column == field.hint) {
                        keys.push_back(key);
                    }
                }
            }
            if (keys.empty()) {
                throw RestError{400, "PGRST200",
                                "Could not find a relationship between '" + scope.table.name +
                                    "' and '" + field.name + "' in the schema cache",
                                "Searched for a foreign key relationship between '" +
                                    scope.table.name + "' and '" + field.name +
                                    "' in the schema 'public', but no matches were found.",
                                std::nullopt};
            }
            // Status 300 for an ambiguous embed; the hint names the first candidate key.
            if (keys.size() > 1) {
                throw RestError{300, "PGRST201",
                                "Could not embed because more than one relationship was found "
                                "for '" +
                                    scope.table.name + "' and '" + field.name + "'",
                                std::nullopt,
                                "Try changing '" + field.name +
                                    "' to one of the foreign keys, e.g. '" + field.name + "!" +
                                    keys.front().name + "'"};
            }
            const ForeignKey& key = keys.front();
            // When the key is declared on the current table, each current row points at one child
            // row, so the subquery answers a single object (or null) with LIMIT 1. Otherwise child
            // rows point back at it and the answer is a JSON array, '[]' when none match.
            const bool manyToOne = key.table == scope.table.name;
            // Incremented before use, so the first embed under _t0 is _t1.
            const std::string childAlias = "_t" + std::to_string(++aliasCounter);
            const Scope childScope{*child, childAlias};
            std::vector<std::string> childJoins;
            // The child's embeds recurse into the same Statement and counter, and their
            // inner-embed conditions land in childJoins.
            const std::string childProjection =
                projection(childScope, field.children, statement, childJoins, aliasCounter);
            std::string link = manyToOne
                                   ? childAlias + "." + quoteIdentifier(key.foreignColumn) + " = " +
                                         scope.alias + "." + quoteIdentifier(key.column)
                                   : childAlias + "." + quoteIdentifier(key.column) + " = " +
                                         scope.alias + "." + quoteIdentifier(key.foreignColumn);
            // Inner embeds of the child restrict which child rows count as linked, both in the
            // subquery and in the EXISTS test.
            for (const auto& join : childJoins) {
                link += " AND " + join;
            }
            const std::string from = qualified(child->name) + " AS " + childAlias;
            // Uses the counter after the child's recursion, so with a nested embed under _t1 the
            // rows alias may be _e2.
            const std::string rows = "_e" + std::to_string(aliasCounter);
            std::string subquery =
                manyToOne
                    ? "(SELECT row_to_json(" + rows + ") FROM (SELECT " + childProjection +
                          " FROM " + from + " WHERE " + link + " LIMIT 1) " + rows + ")"
                    : "(SELECT coalesce(json_agg(" + rows + "), '[]') FROM (SELECT " +
                          childProjection + " FROM " + from + " WHERE " + link + ") " + rows + ")";
            items.push_back(subquery + " AS " + quoteIdentifier(field.outputName()));
            // An inner embed drops parent rows that have no matching child row.
            if (field.inner) {
                joins.push_back("EXISTS (SELECT 1 FROM " + from + " WHERE " + link + ")");
            }
            break;
        }
        }
    }
    return joined(items, ", ");
}

// And and Or groups recurse over their children; an empty And is TRUE and an empty Or is FALSE, so
// an empty group keeps or drops every row. The negated flag wraps either kind in NOT (...).
std::string SqlBuilder::condition(const Scope& scope, const Filter& filter,
                                  Statement& statement) const {
    std::string sql;
    if (filter.kind != Filter::Kind::Condition) {
        std::vector<std::string> parts;
        for (const auto& child : filter.children) {
            parts.push_back(condition(scope, child, statement));
        }
        const bool isAnd = filter.kind == Filter::Kind::And;
        sql = parts.empty() ? (isAnd ? "TRUE" : "FALSE")
                            : "(" + joined(parts, isAnd ? " AND " : " OR ") + ")";
    } else {
        const Column& column = requireColumn(scope.table, filter.column);
        const std::string expression = scope.alias + "." + quoteIdentifier(column.name);
        const std::string& op = filter.op;
        // The value is bound as untyped text, so PostgreSQL takes its type from the column.
        if (op == "eq" || op == "neq" || op == "gt" || op == "gte" || op == "lt" || op == "lte") {
            static const std::vector<std::pair<std::string, std::string>> symbols = {
                {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
            const auto symbol = std::find_if(symbols.begin(), symbols.end(),
                                             [&](const auto& s) { return s.first == op; });
            // The lookup cannot miss because the enclosing test lists the same six operators.
            sql = expression + " " + symbol->second + " " + statement.bind(filter.value);
        } else if (op == "like" || op == "ilike") {
            // PostgREST lets `*` stand for `%`, which would need escaping in a URL.
            std::string pattern = filter.value;
            // Every asterisk is replaced, e.g. "jo*" becomes "jo%"; the column is cast to text so
            // patterns also work on non-text columns.
            std::replace(pattern.begin(), pattern.end(), '*', '%');
            sql = expression + "::text " + (op == "like" ? "LIKE " : "ILIKE ") +
                  statement.bind(pattern);
        } else if (op == "match" || op == "imatch") {
            // POSIX regular expressions: ~ is case-sensitive, ~* ignores case.
            sql = expression + "::text " + (op == "match" ? "~ " : "~* ") +
                  statement.bind(filter.value);
        } else if (op == "in") {
            // An empty list matches nothing; otherwise the whole list travels as one array
            // parameter.
            sql = filter.values.empty()
                      ? "FALSE"
                      : expression + " = ANY(" + statement.bind(arrayLiteral(filter.values)) + ")";
        } else { // is
            // Any operator not handled above is treated as `is`, and the value selects one of
            // these tests.
            static const std::vector<std::pair<std::string, std::string>> tests = {
                {"null", "IS NULL"},
                {"not_null", "IS NOT NULL"},
                {"true", "IS TRUE"},
                {"false", "IS FALSE"},
                {"unknown", "IS UNKNOWN"}};
            const auto test = std::find_if(tests.begin(), tests.end(),
                                           [&](const auto& t) { return t.first == filter.value; });
            sql = expression + " " + test->second;
        }
    }
    return filter.negated ? "NOT (" + sql + ")" : sql;
}

// The top-level group's children are ANDed together with the inner-embed EXISTS conditions; when
// there are none, no WHERE is written at all.
std::string SqlBuilder::whereClause(const Scope& scope, const ReadParameters& params,
                                    Statement& statement,
                                    const std::vector<std::string>& joins) const {
    std::vector<std::string> parts;
    for (const auto& filter : params.where.children) {
        parts.push_back(condition(scope, filter, statement));
    }
    parts.insert(parts.end(), joins.begin(), joins.end());
    return parts.empty() ? std::string() : " WHERE " + joined(parts, " AND ");
}

// Without nullsFirst the NULLS clause is left out and PostgreSQL's default for the direction
// applies.
std::string SqlBuilder::orderClause(const Scope& scope, const ReadParameters& params) const {
    std::vector<std::string> terms;
    for (const auto& term : params.order) {
        const Column& column = requireColumn(scope.table, term.column);
        std::string sql =
            scope.alias + "." + quoteIdentifier(column.name) + (term.descending ? " DESC" : " ASC");
        if (term.nullsFirst) {
            sql += *term.nullsFirst ? " NULLS FIRST" : " NULLS LAST";
        }
        terms.push_back(sql);
    }
    return terms.empty() ? std::string() : " ORDER BY " + joined(terms, ", ");
}

// The projection runs first so the inner-embed conditions it collects can join the WHERE. Limit
// and offset are bound as text and cast to bigint.
std::string SqlBuilder::rowsAsJson(const Scope& scope, const ReadParameters& params,
                                   const std::string& from, Statement& statement,
                                   int& aliasCounter) const {
    std::vector<std::string> joins;
    const std::string columns = projection(scope, params.select, statement, joins, aliasCounter);
    std::string sql = "SELECT " + columns + " FROM " + from +
                      whereClause(scope, params, statement, joins) + orderClause(scope, params);
    if (params.limit) {
        sql += " LIMIT " + statement.bind(std::to_string(*params.limit)) + "::bigint";
    }
    if (params.offset) {
        sql += " OFFSET " + statement.bind(std::to_string(*params.offset)) + "::bigint";
    }
    // The outer query yields exactly one row; coalesce turns the NULL that json_agg gives for no
    // rows into '[]', and count(*) counts the rows left after limit and offset.
    return "SELECT coalesce(json_agg(_r), '[]')::text, count(*) FROM (" + sql + ") _r";
}

// The incoming Statement keeps its params, so a `source` built with bound arguments keeps $1…$n
// and new binds continue from there. With maxRows 1000, a missing limit or a limit of 5000 becomes
// 1000, while a limit of 10 stays.
Statement SqlBuilder::select(const Table& table, const ReadParameters& params, Statement statement,
                             const std::string& source) const {
    int aliasCounter = 0;
    const Scope scope{table, "_t0"};
    const std::string from = source.empty() ? qualified(table.name) + " AS _t0" : source;
    if (m_maxRows && (!params.limit || *params.limit > *m_maxRows)) {
        ReadParameters capped = params;
        capped.limit = m_maxRows;
        statement.text = rowsAsJson(scope, capped, from, statement, aliasCounter);
    } else {
        statement.text = rowsAsJson(scope, params, from, statement, aliasCounter);
    }
    return statement;
}

// Ignores order, limit and offset. The projection runs against a throwaway Statement only to
// collect the inner-embed EXISTS conditions, so the count drops the same rows that select drops.
Statement SqlBuilder::count(const Table& table, const ReadParameters& params, Statement statement,
                            const std::string& source) const {
    int aliasCounter = 0;
    const Scope scope{table, "_t0"};
    std::vector<std::string> joins;
    Statement unused;
    (void)projection(scope, params.select, unused, joins, aliasCounter);
    const std::string from = source.empty() ? qualified(table.name) + " AS _t0" : source;
    statement.text = "SELECT count(*) FROM " + from + whereClause(scope, params, statement, joins);
    return statement;
}

// Unknown payload columns are rejected before any SQL is built. All rows travel as one JSON
// parameter that json_populate_recordset expands against the table's row type, and only the listed
// columns are inserted.
Statement SqlBuilder::insert(const Table& table, const nlohmann::json& rows,
                             const std::vector<std::string>& columns, const std::string& resolution,
                             const std::vector<std::string>& conflictColumns,
                             const ReadParameters& params, bool returning) const {
    Statement statement;
    std::vector<std::string> quoted;
    for (const auto& name : columns) {
        if (!table.column(name)) {
            throw unknownPayloadColumn(table, name);
        }
        quoted.push_back(quoteIdentifier(name));
    }
    std::string sql = "INSERT INTO " + qualified(table.name) + " AS _t0 ";
    // With no columns the only form is DEFAULT VALUES, which inserts exactly one row, so more or
    // fewer rows are refused.
    if (quoted.empty()) {
        if (rows.size() != 1) {
            throw RestError{400, "PGRST102", "All object keys must match",
                            "rows without any column can only be inserted one at a time",
                            std::nullopt};
        }
        sql += "DEFAULT VALUES";
    } else {
        const std::string list = joined(quoted, ", ");
        sql += "(" + list + ") SELECT " + list +
               " FROM json_populate_recordset(NULL::" + qualified(table.name) + ", " +
               statement.bind(rows.dump()) + "::json)";
    }
    // The conflict target is `conflictColumns`, or the primary key when that is empty.
    // merge-duplicates overwrites the inserted columns from EXCLUDED; any other resolution, or no
    // columns, gives DO NOTHING.
    if (!resolution.empty()) {
        std::vector<std::string> conflict;
        for (const auto& name : conflictColumns.empty() ? table.primaryKey : conflictColumns) {
            conflict.push_back(quoteIdentifier(requireColumn(table, name).name));
        }
        if (conflict.empty()) {
            throw RestError{400, "PGRST100", "\"an upsert needs on_conflict\"",
                            "the table " + table.name + " has no primary key", std::nullopt};
        }
        sql += " ON CONFLICT (" + joined(conflict, ", ") + ")";
        if (resolution == "merge-duplicates" && !quoted.empty()) {
            std::vector<std::string> sets;
            for (const auto& column : quoted) {
                sets.push_back(column + " = EXCLUDED." + column);
            }
            sql += " DO UPDATE SET " + joined(sets, ", ");
        } else {
            sql += " DO NOTHING";
        }
    }
    if (!returning) {
        statement.text = sql;
        return statement;
    }
    // The change goes into a CTE named _m, which is then read under the alias _t0 so the
    // projection and its embeds see the changed rows as the table. Only params.select is carried
    // over, so filters, order and limit do not shape the returned rows.
    int aliasCounter = 0;
    ReadParameters shape;
    shape.select = params.select;
    statement.text = "WITH _m AS (" + sql + " RETURNING _t0.*) " +
                     rowsAsJson(Scope{table, "_t0"}, shape, "_m AS _t0", statement, aliasCounter);
    return statement;
}

// Each key of the values object must be a column, and its new value is read from the one-row
// record _p built from the bound JSON. Column checks run before the filter check, so an unknown
// column is reported first.
Statement SqlBuilder::update(const Table& table, const nlohmann::json& values,
                             const ReadParameters& params, bool returning) const {
    Statement statement;
    std::vector<std::string> sets;
    for (const auto& [name, value] : values.items()) {
        if (!table.column(name)) {
            throw unknownPayloadColumn(table, name);
        }
        sets.push_back(quoteIdentifier(name) + " = _p." + quoteIdentifier(name));
    }
    // Only the top-level group's children are checked, so a request without filters is refused
    // instead of updating every visible row.
    if (params.where.children.empty()) {
        throw RestError{400, "21000", "UPDATE requires a WHERE clause", std::nullopt,
                        "Add a filter to the request."};
    }
    const Scope scope{table, "_t0"};
    std::string sql = "UPDATE " + qualified(table.name) + " AS _t0 SET " + joined(sets, ", ") +
                      " FROM json_populate_record(NULL::" + qualified(table.name) + ", " +
                      statement.bind(values.dump()) + "::json) AS _p" +
                      whereClause(scope, params, statement, {});
    if (!returning) {
        statement.text = sql;
        return statement;
    }
    int aliasCounter = 0;
    ReadParameters shape;
    shape.select = params.select;
    statement.text = "WITH _m AS (" + sql + " RETURNING _t0.*) " +
                     rowsAsJson(scope, shape, "_m AS _t0", statement, aliasCounter);
    return statement;
}

Statement SqlBuilder::remove(const Table& table, const ReadParameters& params,
                             bool returning) const {
    Statement statement;
    // As in update, a delete without any top-level filter is refused rather than removing every
    // visible row.
    if (params.where.children.empty()) {
        throw RestError{400, "21000", "DELETE requires a WHERE clause", std::nullopt,
                        "Add a filter to the request."};
    }
    const Scope scope{table, "_t0"};
    std::string sql = "DELETE FROM " + qualified(table.name) + " AS _t0" +
                      whereClause(scope, params, statement, {});
    if (!returning) {
        statement.text = sql;
        return statement;
    }
    int aliasCounter = 0;
    ReadParameters shape;
    shape.select = params.select;
    statement.text = "WITH _m AS (" + sql + " RETURNING _t0.*) " +
                     rowsAsJson(scope, shape, "_m AS _t0", statement, aliasCounter);
    return statement;
}

// Each argument is written in named notation as "name" := $n::type, in the JSON object's iteration
// order. An unknown argument name, or a missing argument that has no default, gives 404 PGRST202,
// which lists the names the request gave.
std::string SqlBuilder::functionCall(const Function& function, const nlohmann::json& arguments,
                                     Statement& statement) const {
    auto notFound = [&] {
        std::vector<std::string> names;
        for (const auto& [name, value] : arguments.items()) {
            names.push_back(name);
        }
        return RestError{404, "PGRST202",
                         "Could not find the function public." + function.name + "(" +
                             joined(names, ", ") + ") in the schema cache",
                         "Searched for the function public." + function.name +
                             " with the given parameter names, but no matches were found.",
                         std::nullopt};
    };
    std::vector<std::string> bound;
    for (const auto& item : arguments.items()) {
        const std::string& name = item.key();
        const auto& value = item.value();
        const auto argument =
            std::find_if(function.arguments.begin(), function.arguments.end(),
                         [&](const FunctionArgument& a) { return a.name == name; });
        if (argument == function.arguments.end()) {
            throw notFound();
        }
        // The type comes from the catalog, so writing it into the SQL is safe.
        bound.push_back(quoteIdentifier(name) + " := " + statement.bind(jsonToParameter(value)) +
                        "::" + argument->type);
    }
    // Arguments with defaults may be omitted; every other argument must appear in the request.
    for (const auto& argument : function.arguments) {
        if (!argument.hasDefault && !arguments.contains(argument.name)) {
            throw notFound();
        }
    }
    // For example, a function f with one integer argument a gives the schema prefix, then "f"("a"
    // := $1::integer).
    return qualified(function.name) + "(" + joined(bound, ", ") + ")";
}

} // namespace devserver::rest

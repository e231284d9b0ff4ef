/*
 * Fills RestCatalog from PostgreSQL's system catalogs and answers lookups by name. load reads the
 * exposed schema in one read transaction with four queries: columns, primary keys, single-column
 * foreign keys and functions. It replaces whatever was held before. table, function and
 * foreignKeysBetween then search the stored vectors linearly and return the first match. Returned
 * pointers point into those vectors, so they stay valid only until the next load or add.
 */
#include "rest_catalog.h"

namespace devserver::rest {

// Linear search by exact name; gives nullptr when the table has no such column.
const Column* Table::column(const std::string& columnName) const {
    for (const auto& c : columns) {
        if (c.name == columnName) {
            return &c;
        }
    }
    return nullptr;
}

void RestCatalog::load(pqxx::connection& connection) {
    pqxx::read_transaction tx(connection);
    // Clearing first makes load a full replacement: a second call does not append.
    m_tables.clear();
    m_foreignKeys.clear();
    m_functions.clear();

    // relkind 'r', 'v' and 'p' select ordinary tables, views and partitioned tables. Rows come
    // sorted by table name, then column number, which the grouping below relies on.
    const auto columns = tx.exec_params(R"(
        select c.relname, a.attname, format_type(a.atttypid, a.atttypmod)
        from pg_class c
        join pg_namespace n on n.oid = c.relnamespace
        join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
        where n.nspname = $1 and c.relkind in ('r', 'v', 'p')
        order by c.relname, a.attnum)",
                                        std::string(kSchema));
    for (const auto& row : columns) {
        const std::string tableName = row[0].as<std::string>();
        // A new Table starts whenever the name differs from the previous row's, so each table's
        // columns arrive in attnum order.
        if (m_tables.empty() || m_tables.back().name != tableName) {
            m_tables.push_back(Table{tableName, {}, {}});
        }
        m_tables.back().columns.push_back({row[1].as<std::string>(), row[2].as<std::string>()});
    }

    // key.position keeps the primary key columns in their declared order: a key on (b, a) is
    // stored as b, then a.
    const auto keys = tx.exec_params(R"(
        select c.relname, a.attname
        from pg_constraint k
        join pg_class c on c.oid = k.conrelid
        join pg_namespace n on n.oid = c.relnamespace
        cross join lateral unnest(k.conkey) with ordinality as key(attnum, position)
        join pg_attribute a on a.attrelid = c.oid and a.attnum = key.attnum
        where n.nspname = $1 and k.contype = 'p'
        order by c.relname, key.position)",
                                     std::string(kSchema));
    for (const auto& row : keys) {
        // Matched by name against the tables read above; a key row whose table is not among them
        // adds nothing.
        for (auto& t : m_tables) {
            if (t.name == row[0].as<std::string>()) {
                t.primaryKey.push_back(row[1].as<std::string>());
            }
        }
    }

    // Single-column foreign keys between tables of the exposed schema: the ones that embedding
    // can follow.
    const auto foreign = tx.exec_params(R"(
        select k.conname, c.relname, a.attname, fc.relname, fa.attname
        from pg_constraint k
        join pg_class c on c.oid = k.conrelid
        join pg_namespace n on n.oid = c.relnamespace
        join pg_class fc on fc.oid = k.confrelid
        join pg_namespace fn on fn.oid = fc.relnamespace
        join pg_attribute a on a.attrelid = c.oid and a.attnum = k.conkey[1]
        join pg_attribute fa on fa.attrelid = fc.oid and fa.attnum = k.confkey[1]
        where k.contype = 'f' and n.nspname = $1 and fn.nspname = $1
          and cardinality(k.conkey) = 1
        order by k.conname)",
                                        std::string(kSchema));
    // The five columns follow the order of the ForeignKey fields: constraint, referencing table
    // and column, referenced table and column.
    for (const auto& row : foreign) {
        m_foreignKeys.push_back({row[0].as<std::string>(), row[1].as<std::string>(),
                                 row[2].as<std::string>(), row[3].as<std::string>(),
                                 row[4].as<std::string>()});
    }

    // Functions callable over /rpc: the schema's own, not trigger functions, not overloaded.
    const auto functions = tx.exec_params(R"(
        select p.proname, p.proretset, format_type(p.prorettype, null),
               case when rt.typrelid <> 0 and rc.relkind in ('r', 'v', 'p')
                         and rn.nspname = $1 then rc.relname end,
               coalesce(p.proargnames, '{}'::text[]),
               array(select format_type(t, null) from unnest(p.proargtypes) t),
               p.pronargs, p.pronargdefaults, p.provolatile::text
        from pg_proc p
        join pg_namespace n on n.oid = p.pronamespace
        join pg_type rt on rt.oid = p.prorettype
        left join pg_class rc on rc.oid = rt.typrelid
        left join pg_namespace rn on rn.oid = rc.relnamespace
        where n.nspname = $1 and p.prokind = 'f' and rt.typname <> 'trigger'
          and (select count(*) from pg_proc o where o.pronamespace = p.pronamespace
                                               and o.proname = p.proname) = 1)",
                                          std::string(kSchema));
    // Row columns are: name, whether it returns a set, return type, the table of returned rows
    // (when the return type is a table or view of this schema), argument names, argument types,
    // argument count, count of defaults, and volatility.
    for (const auto& row : functions) {
        Function function;
        function.name = row[0].as<std::string>();
        function.returnsSet = row[1].as<bool>();
        function.returnType = row[2].as<std::string>();
        if (!row[3].is_null()) {
            function.returnTable = row[3].as<std::string>();
        }
        std::vector<std::string> names;
        std::vector<std::string> types;
        // Only string items are kept; NULL items and array structure are skipped.
        auto parseArray = [](const pqxx::field& field, std::vector<std::string>& out) {
            auto parser = field.as_array();
            for (auto item = parser.get_next(); item.first != pqxx::array_parser::done;
                 item = parser.get_next()) {
                if (item.first == pqxx::array_parser::string_value) {
                    out.push_back(item.second);
                }
            }
        };
        parseArray(row[4], names);
        parseArray(row[5], types);
        // provolatile is one character, 'i', 's' or 'v', so its first character is the whole
        // value.
        function.volatility = row[8].as<std::string>().front();
        const int argumentCount = row[6].as<int>();
        const int defaults = row[7].as<int>();
        for (int i = 0; i < argumentCount; ++i) {
            FunctionArgument argument;
            // A missing name or type leaves that argument's field empty; proargnames is coalesced
            // to an empty array when the function names no arguments.
            argument.name = i < static_cast<int>(names.size()) ? names[i] : std::string();
            argument.type = i < static_cast<int>(types.size()) ? types[i] : std::string();
            // Defaults belong to the last arguments: with 3 arguments and 1 default, only index 2
            // has one.
            argument.hasDefault = i >= argumentCount - defaults;
            function.arguments.push_back(std::move(argument));
        }
        m_functions.push_back(std::move(function));
    }
    tx.commit();
}

// Gives the first table with this exact name, or nullptr.
const Table* RestCatalog::table(const std::string& name) const {
    for (const auto& t : m_tables) {
        if (t.name == name) {
            return &t;
        }
    }
    return nullptr;
}

const Function* RestCatalog::function(const std::string& name) const {
    for (const auto& f : m_functions) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

// A key matches when its two tables are a and b in either order. A self-reference with a == b is
// pushed once, because both tests guard a single push.
std::vector<ForeignKey> RestCatalog::foreignKeysBetween(const std::string& a,
                                                        const std::string& b) const {
    std::vector<ForeignKey> keys;
    for (const auto& key : m_foreignKeys) {
        if ((key.table == a && key.foreignTable == b) ||
            (key.table == b && key.foreignTable == a)) {
            keys.push_back(key);
        }
    }
    return keys;
}

} // namespace devserver::rest

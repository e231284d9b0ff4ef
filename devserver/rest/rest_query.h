#pragma once

// The PostgREST query language, parsed: select lists with embedded relations, horizontal
// filters (including not/or/and trees), ordering, paging and the Prefer header. Pure text
// processing; names are checked against the catalog when SQL is built.

#include "rest_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver::rest {

struct SelectField {
    enum class Kind { Star, Column, Embed };
    Kind kind = Kind::Column;
    std::string name;   // column, or the embedded relation
    std::string alias;  // the output key; empty: the name
    std::string cast;   // column cast (col::type)
    std::string hint;   // embed: the foreign key (constraint or column) to follow
    bool inner = false; // embed: drop parent rows that have no embedded row
    std::vector<SelectField> children;

    [[nodiscard]] const std::string& outputName() const { return alias.empty() ? name : alias; }
};

// How deep embedded relations may nest in a select list, and and/or trees in a filter: far
// more than a client needs, few enough that no request can make the parser or the statement
// recurse without bound.
inline constexpr int kMaxEmbedDepth = 4;
inline constexpr int kMaxLogicDepth = 8;

// The parameters of a request target's query ("/rest/v1/items?select=*&id=eq.1"), percent-
// decoded, in the order the client wrote them. Only the URL's own query: httplib also merges
// the fields of a form body into its parameters, and those must never become filters.
[[nodiscard]] std::vector<std::pair<std::string, std::string>>
splitQueryString(std::string_view target);

// "id,name,items(id,title),owner:profiles!lists_owner_id_fkey(*)"; an empty text means "*".
[[nodiscard]] std::vector<SelectField> parseSelect(std::string_view text);

struct Filter {
    enum class Kind { Condition, And, Or };
    Kind kind = Kind::Condition;
    bool negated = false;
    // Condition
    std::string column;
    std::string op; // eq, neq, gt, gte, lt, lte, like, ilike, match, imatch, in, is
    std::string value;
    std::vector<std::string> values; // in
    // And / Or
    std::vector<Filter> children;
};

[[nodiscard]] inline Filter andFilter() {
    Filter filter;
    filter.kind = Filter::Kind::And;
    return filter;
}

// A query parameter `column=[not.]op.value`.
[[nodiscard]] Filter parseFilter(const std::string& column, std::string_view expression);
// A query parameter `or=(...)`, `and=(...)`, `not.or=(...)`, `not.and=(...)`.
[[nodiscard]] Filter parseLogicTree(std::string_view key, std::string_view expression);

struct OrderTerm {
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

// "position.desc.nullslast,created_at"
[[nodiscard]] std::vector<OrderTerm> parseOrder(std::string_view text);

// A non-negative whole number (limit, offset).
[[nodiscard]] long long parseCount(const std::string& name, const std::string& value);

// Comma list of column names, optionally double-quoted: the `columns` and `on_conflict` params.
[[nodiscard]] std::vector<std::string> parseColumnList(std::string_view text);

struct Preferences {
    std::string returnKind = "minimal"; // minimal, representation, headers-only
    bool returnGiven = false;
    std::string resolution; // "", merge-duplicates, ignore-duplicates
    std::string count;      // "", exact, planned, estimated
    bool missingDefault = false;
    std::vector<std::string> applied; // the preferences honoured, for Preference-Applied
};

[[nodiscard]] Preferences parsePreferences(const std::string& header);

// The query parameters of one request that are not filters.
struct ReadParameters {
    std::vector<SelectField> select;
    Filter where = andFilter();
    std::vector<OrderTerm> order;
    std::optional<long long> limit;
    std::optional<long long> offset;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::string>> onConflict;
};

// Sorts the parameters of a request into select/order/limit/offset/columns/on_conflict and
// filters. `skip` names parameters that belong to someone else (e.g. function arguments).
[[nodiscard]] ReadParameters
parseParameters(const std::vector<std::pair<std::string, std::string>>& params,
                const std::vector<std::string>& skip = {});

} // namespace devserver::rest

// REST query strings and Prefer headers, from the raw request target to the SQL statement:
// every input is either refused with a PostgREST error or becomes statements whose values all
// travel as bound parameters. Input: the Prefer header, a newline, then the query string.

#include "rest/rest_query.h"
#include "rest/rest_sql.h"
#include "shopping_catalog.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace devserver::rest;

namespace {

// Every $n placeholder of a statement has a parameter, and no more parameters than placeholders.
void checkPlaceholders(const Statement& statement) {
    std::size_t highest = 0;
    for (std::size_t i = 0; i + 1 < statement.text.size(); ++i) {
        if (statement.text[i] == '$' && statement.text[i + 1] >= '1' &&
            statement.text[i + 1] <= '9') {
            highest =
                std::max<std::size_t>(highest, std::strtoul(&statement.text[i + 1], nullptr, 10));
        }
    }
    if (highest != statement.params.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RestCatalog catalog = devserver_fuzz::shoppingCatalog();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string prefer(input.substr(0, newline == std::string_view::npos ? 0 : newline));
    const std::string_view query =
        newline == std::string_view::npos ? input : input.substr(newline + 1);

    try {
        // A header the server refuses (answered 400) is no finding.
        (void)parsePreferences(prefer);
    } catch (const RestError&) {
    }
    try {
        const ReadParameters params =
            parseParameters(splitQueryString("/rest/v1/items?" + std::string(query)));
        const SqlBuilder builder(catalog, 1000);
        for (const Table& table : catalog.tables()) {
            try {
                checkPlaceholders(builder.select(table, params));
                checkPlaceholders(builder.count(table, params));
                checkPlaceholders(builder.update(table, {{"name", "x"}}, params, true));
                checkPlaceholders(builder.remove(table, params, true));
            } catch (const RestError&) {
                // refused for this table (an unknown column, a missing relationship)
            }
        }
    } catch (const RestError&) {
        // refused as PostgREST would refuse it
    }
    return 0;
}

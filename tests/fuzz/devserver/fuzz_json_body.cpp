// Request bodies: parsed with the nesting limit (so no input can exhaust the stack), and every
// document the limit lets through becomes an insert or an update, or a PostgREST refusal.

#include "json_input.h"
#include "rest/rest_sql.h"
#include "shopping_catalog.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace devserver;
using namespace devserver::rest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RestCatalog catalog = devserver_fuzz::shoppingCatalog();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const JsonInput input = parseJsonInput(text);
    // The two ways of judging depth agree.
    if ((input.error == JsonInputError::TooDeep) != nestsDeeperThan(text, kMaxJsonDepth)) {
        std::abort();
    }
    if (!input.ok()) {
        return 0;
    }
    // What the REST endpoint does with a body: an object or an array of objects to insert, an
    // object of new values to update.
    nlohmann::json rows =
        input.value.is_object() ? nlohmann::json::array({input.value}) : input.value;
    const SqlBuilder builder(catalog);
    ReadParameters params;
    params.where.children.push_back(parseFilter("id", "eq.1"));
    for (const Table& table : catalog.tables()) {
        try {
            if (rows.is_array() && !rows.empty() && rows.front().is_object()) {
                std::vector<std::string> columns;
                for (const auto& [key, value] : rows.front().items()) {
                    columns.push_back(key);
                }
                (void)builder.insert(table, rows, columns, "merge-duplicates", {}, params, true);
            }
            if (input.value.is_object()) {
                (void)builder.update(table, input.value, params, false);
            }
        } catch (const RestError&) {
            // an unknown column, refused
        }
    }
    (void)input.value.dump(); // what the statement binds
    return 0;
}

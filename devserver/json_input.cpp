/*
 * Guards JSON parsing from outside input. nestsDeeperThan counts bracket depth over the raw text,
 * and parseJsonInput runs it before nlohmann's non-throwing parser, so text nested too deep is
 * refused before the parser ever sees it.
 */
#include "json_input.h"

namespace devserver {

bool nestsDeeperThan(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Inside a string a backslash makes the next character inert, so an escaped quote does not
        // end the string, and brackets inside text never count.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth) {
                return true;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

JsonInput parseJsonInput(std::string_view text, int maxDepth) {
    JsonInput input;
    if (nestsDeeperThan(text, maxDepth)) {
        input.error = JsonInputError::TooDeep;
        return input;
    }
    input.value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (input.value.is_discarded()) {
        input.value = nullptr;
        input.error = JsonInputError::Invalid;
    }
    return input;
}

} // namespace devserver

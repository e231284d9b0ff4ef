#pragma once

// JSON from outside the server (request bodies, token parts): parsed only when it nests no
// deeper than a limit, so that no request can make the parser, or code that walks the value,
// recurse without bound.

#include <nlohmann/json.hpp>
#include <string_view>

namespace devserver {

// Deep enough for every document a client of this server sends (at most a few levels).
inline constexpr int kMaxJsonDepth = 32;

enum class JsonInputError { None, Invalid, TooDeep };

struct JsonInput {
    nlohmann::json value;
    JsonInputError error = JsonInputError::None;

    [[nodiscard]] bool ok() const { return error == JsonInputError::None; }
};

// True when arrays and objects in `text` nest deeper than `maxDepth` (brackets inside strings
// do not count). Looks at the text only, so it also works on text that is not valid JSON.
[[nodiscard]] bool nestsDeeperThan(std::string_view text, int maxDepth);

[[nodiscard]] JsonInput parseJsonInput(std::string_view text, int maxDepth = kMaxJsonDepth);

} // namespace devserver

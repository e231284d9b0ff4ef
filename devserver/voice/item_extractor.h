#pragma once

// The stand-in model's understanding of a spoken shopping request: the words it listens for
// (a grammar for the speech recogniser) and the items it reads out of what was heard, e.g.
// "two liters of milk and bread" -> milk (2 liters), bread.

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace devserver::voice {

struct ExtractedItem {
    std::string name;
    std::optional<long long> quantity;
    std::optional<std::string> unit;

    friend bool operator==(const ExtractedItem&, const ExtractedItem&) = default;
};

// Items are separated by "and" or commas; each is an optional count ("two", "3", "a",
// "a dozen"), an optional unit with an optional "of" ("liters of", "bottles"), then the name.
// Words are compared ignoring case; a name is lower case. Text without a name gives nothing.
[[nodiscard]] std::vector<ExtractedItem> extractItems(std::string_view text);

// The answer the model gives for the items: {"items": [{"name", "quantity"?, "unit"?}, ...]}.
[[nodiscard]] nlohmann::json itemsAnswer(const std::vector<ExtractedItem>& items);

// The JSGF grammar of the requests the recogniser listens for, over the words below.
[[nodiscard]] std::string shoppingGrammar();

// Every word the grammar uses.
[[nodiscard]] std::set<std::string> grammarWords();

// A word of the grammar the pronouncing dictionary may lack, with its pronunciation.
struct ExtraWord {
    const char* word;
    const char* phones;
};
[[nodiscard]] const std::vector<ExtraWord>& extraPronunciations();

} // namespace devserver::voice

/*
 * Turns a transcript into shopping items, and describes for the recogniser which phrases to
 * expect. The text is split into lower-case word tokens, with commas kept as their own tokens.
 * extractItems cuts the tokens at "and" and commas, and itemOf reads each run as an optional
 * count, an optional unit with an optional "of", and a name made of the remaining words. The
 * number and unit tables drive both this parsing and the JSGF grammar. Product names feed only the
 * grammar and grammarWords, since itemOf takes any words as the name. itemsAnswer shapes the items
 * into the JSON answer.
 */
#include "voice/item_extractor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>

namespace devserver::voice {

namespace {

// "a" and "an" count as 1, so "a loaf of bread" gets quantity 1. Because the map is ordered, the
// grammar lists these words alphabetically.
const std::map<std::string, long long>& numberWords() {
    static const std::map<std::string, long long> words{
        {"a", 1},         {"an", 1},       {"one", 1},      {"two", 2},        {"three", 3},
        {"four", 4},      {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},
        {"nine", 9},      {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13},
        {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18},
        {"nineteen", 19}, {"twenty", 20},  {"thirty", 30},  {"forty", 40},     {"fifty", 50},
        {"dozen", 12}};
    return words;
}

// Spoken unit -> the unit stored (British spellings become American, "kilo" is a kilogram).
const std::map<std::string, std::string>& unitWords() {
    // Keys are what may be spoken and values are what is stored; both the singular and the plural
    // of each unit are listed.
    static const std::map<std::string, std::string> words{
        {"liter", "liter"},       {"liters", "liters"},
        {"litre", "liter"},       {"litres", "liters"},
        {"kilo", "kilogram"},     {"kilos", "kilograms"},
        {"kilogram", "kilogram"}, {"kilograms", "kilograms"},
        {"gram", "gram"},         {"grams", "grams"},
        {"pound", "pound"},       {"pounds", "pounds"},
        {"bottle", "bottle"},     {"bottles", "bottles"},
        {"can", "can"},           {"cans", "cans"},
        {"pack", "pack"},         {"packs", "packs"},
        {"packet", "packet"},     {"packets", "packets"},
        {"loaf", "loaf"},         {"loaves", "loaves"},
        {"bag", "bag"},           {"bags", "bags"},
        {"box", "box"},           {"boxes", "boxes"},
        {"jar", "jar"},           {"jars", "jars"},
        {"carton", "carton"},     {"cartons", "cartons"},
        {"bunch", "bunch"},       {"bunches", "bunches"}};
    return words;
}

// What the recogniser can hear as a name. Free text given to extractItems may name anything.
const std::vector<std::string>& productNames() {
    // Multi-word names such as "olive oil" are split into single words by grammarWords.
    static const std::vector<std::string> names{
        "milk",         "bread",        "eggs",      "butter",       "cheese",
        "yogurt",       "cream",        "coffee",    "tea",          "sugar",
        "salt",         "pepper",       "flour",     "rice",         "pasta",
        "noodles",      "cereal",       "oats",      "honey",        "jam",
        "apples",       "apple",        "bananas",   "banana",       "oranges",
        "lemons",       "lemon",        "limes",     "grapes",       "strawberries",
        "blueberries",  "pears",        "peaches",   "tomatoes",     "potatoes",
        "onions",       "onion",        "garlic",    "carrots",      "lettuce",
        "cucumber",     "spinach",      "broccoli",  "mushrooms",    "peppers",
        "avocados",     "corn",         "beans",     "cabbage",      "celery",
        "melon",        "chicken",      "beef",      "pork",         "bacon",
        "ham",          "sausages",     "fish",      "salmon",       "tuna",
        "shrimp",       "water",        "juice",     "orange juice", "apple juice",
        "soda",         "beer",         "wine",      "lemonade",     "chocolate",
        "cookies",      "chips",        "crackers",  "nuts",         "peanut butter",
        "olive oil",    "oil",          "vinegar",   "ketchup",      "mustard",
        "mayonnaise",   "soup",         "ice cream", "pizza",        "tortillas",
        "bagels",       "muffins",      "soap",      "shampoo",      "toothpaste",
        "toilet paper", "paper towels", "detergent", "batteries",    "tissues",
        "dog food",     "cat food"};
    return names;
}

// E.g. "Two liters, of Milk!" gives two, liters, ",", of, milk. Any other punctuation or
// whitespace just ends a word.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) {
            result.push_back(word);
            word.clear();
        }
    };
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ',') {
            flush();
            result.emplace_back(",");
        } else if (std::isalnum(byte) || c == '\'' || c == '-' || byte >= 0x80) {
            word.push_back(static_cast<char>(std::tolower(byte)));
        } else {
            flush();
        }
    }
    flush();
    return result;
}

// Accepts only a whole, non-negative decimal token: "3" gives 3, while "3x", "+3", "-3" and a
// value too large for long long give nothing.
std::optional<long long> digits(const std::string& word) {
    long long value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc{} || end != word.data() + word.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<ExtractedItem> itemOf(const std::vector<std::string>& tokens) {
    std::size_t at = 0;
    auto is = [&](std::size_t i, const char* word) {
        return i < tokens.size() && tokens[i] == word;
    };
    ExtractedItem item;

    // The multi-word counts are tried first. Otherwise "a" would match as the number word 1 and
    // leave "dozen eggs" as the name.
    if (is(0, "half") && is(1, "a") && is(2, "dozen")) {
        item.quantity = 6;
        at = 3;
    } else if ((is(0, "a") || is(0, "an")) && is(1, "dozen")) {
        item.quantity = 12;
        at = 2;
    } else if (is(0, "a") && is(1, "couple") && is(2, "of")) {
        item.quantity = 2;
        at = 3;
    } else if (!tokens.empty()) {
        if (const auto number = digits(tokens[0])) {
            item.quantity = number;
            at = 1;
        } else if (const auto word = numberWords().find(tokens[0]); word != numberWords().end()) {
            item.quantity = word->second;
            at = 1;
        }
    }
    // A unit is taken only when at least one word follows it. So "two bottles" becomes quantity 2
    // with the name "bottles" instead of an item with no name.
    if (at < tokens.size() && at + 1 < tokens.size()) {
        if (const auto unit = unitWords().find(tokens[at]); unit != unitWords().end()) {
            item.unit = unit->second;
            ++at;
            // "of" is skipped only right after a unit, so "two of milk" keeps "of milk" as its
            // name.
            if (is(at, "of")) {
                ++at;
            }
        }
    }
    for (; at < tokens.size(); ++at) {
        item.name += (item.name.empty() ? "" : " ") + tokens[at];
    }
    // A run made only of a count, a unit and "of", e.g. "two liters of", has no name and gives no
    // item.
    if (item.name.empty()) {
        return std::nullopt;
    }
    return item;
}

// Joins the options with " | " as JSGF alternatives, e.g. {"a", "b"} gives "a | b"; an empty list
// gives "".
std::string alternatives(const std::vector<std::string>& options) {
    std::string text;
    for (const std::string& option : options) {
        text += (text.empty() ? "" : " | ") + option;
    }
    return text;
}

} // namespace

// E.g. "milk, and two loaves of bread" gives milk, then bread with quantity 2 and unit "loaves".
// The empty run between the comma and "and" is dropped.
std::vector<ExtractedItem> extractItems(std::string_view text) {
    std::vector<ExtractedItem> items;
    std::vector<std::string> current;
    auto flush = [&] {
        if (auto item = itemOf(current)) {
            items.push_back(std::move(*item));
        }
        current.clear();
    };
    for (const std::string& word : words(text)) {
        if (word == "and" || word == ",") {
            flush();
        } else {
            current.push_back(word);
        }
    }
    flush();
    return items;
}

// Keys that are absent are left out, e.g.
// {"items":[{"name":"milk"},{"name":"bread","quantity":2,"unit":"loaves"}]}.
nlohmann::json itemsAnswer(const std::vector<ExtractedItem>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const ExtractedItem& item : items) {
        nlohmann::json entry{{"name", item.name}};
        if (item.quantity) {
            entry["quantity"] = *item.quantity;
        }
        if (item.unit) {
            entry["unit"] = *item.unit;
        }
        list.push_back(std::move(entry));
    }
    return {{"items", std::move(list)}};
}

// Counts start with the three fixed phrases and then every number word. Units are the spoken keys,
// so British spellings can be heard and are then stored as American ones.
std::string shoppingGrammar() {
    std::vector<std::string> counts{"a dozen", "half a dozen", "a couple of"};
    for (const auto& [word, value] : numberWords()) {
        counts.push_back(word);
    }
    std::vector<std::string> units;
    for (const auto& [word, unit] : unitWords()) {
        units.push_back(word);
    }
    std::ostringstream grammar;
    grammar << "#JSGF V1.0;\n"
            << "grammar shopping;\n"
            << "public <request> = <item> ( and <item> )*;\n"
            << "<item> = [<count>] [<unit> of] <product>;\n"
            << "<count> = " << alternatives(counts) << ";\n"
            << "<unit> = " << alternatives(units) << ";\n"
            << "<product> = " << alternatives(productNames()) << ";\n";
    return grammar.str();
}

std::set<std::string> grammarWords() {
    // These seed words occur only inside the fixed phrases and the grammar's rules. "a" and
    // "dozen" arrive through numberWords.
    std::set<std::string> result{"and", "of", "couple", "half"};
    for (const auto& [word, value] : numberWords()) {
        result.insert(word);
    }
    for (const auto& [word, unit] : unitWords()) {
        result.insert(word);
    }
    for (const std::string& name : productNames()) {
        for (std::string& word : words(name)) {
            result.insert(std::move(word));
        }
    }
    return result;
}

// Lists the spoken British spellings from unitWords together with phone strings for the
// recogniser's pronouncing dictionary.
const std::vector<ExtraWord>& extraPronunciations() {
    static const std::vector<ExtraWord> words{{"litre", "L IY T ER"}, {"litres", "L IY T ER Z"}};
    return words;
}

} // namespace devserver::voice

/*
 * Turns the query string and Prefer header of a PostgREST-style request into ReadParameters.
 * splitQueryString decodes the raw pairs, and parseParameters sends each key to its parser. select
 * goes to a recursive descent SelectParser; order, limit, offset, columns and on_conflict have
 * their own parsers; and/or keys become logic trees; every other key becomes a column filter. Each
 * parser reports bad text by throwing the RestError from badQuery, so one malformed parameter
 * aborts the whole parse. Embedding and logic trees are capped at kMaxEmbedDepth and
 * kMaxLogicDepth, so nested input cannot recurse without bound.
 */
#include "rest_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <httplib.h>

namespace devserver::rest {

namespace {

// Only space, tab, newline and carriage return count; any other character is kept as part of names
// and values.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Recursive descent over the select text, with m_pos as the single cursor. A field list is
// separated by commas. Each field is '*', or an optional alias and colon, a name, then either a
// '::' cast or any '!' decorations and an optional parenthesised child list. Example:
// "writer:author!inner(name)" yields alias writer, name author, inner set and one child, name.
class SelectParser {
public:
    explicit SelectParser(std::string_view text)
        : m_text(text) {}

    std::vector<SelectField> parseAll() {
        auto fields = parseFields(0);
        if (m_pos != m_text.size()) {
            fail();
        }
        return fields;
    }

private:
    [[noreturn]] void fail() const {
        throw badQuery("\"failed to parse select parameter (" + std::string(m_text) + ")\"",
                       "unexpected text at position " + std::to_string(m_pos));
    }

    void skipSpaces() {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos])) {
            ++m_pos;
        }
    }

    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    // A double-quoted name keeps every character up to the next quote, with no escapes, so quotes
    // let a name hold commas and spaces; an unclosed quote fails. An unquoted name ends at the
    // first delimiter and may come back empty.
    std::string readName() {
        skipSpaces();
        std::string name;
        if (peek('"')) {
            ++m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != '"') {
                name += m_text[m_pos++];
            }
            if (!peek('"')) {
                fail();
            }
            ++m_pos;
            return name;
        }
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == ',' || c == '(' || c == ')' || c == '!' || c == ':' || c == '"' ||
                isSpace(c)) {
                break;
            }
            name += c;
            ++m_pos;
        }
        return name;
    }

    SelectField parseField(int depth) {
        skipSpaces();
        SelectField field;
        // A star takes no alias, cast or children.
        if (peek('*')) {
            ++m_pos;
            field.kind = SelectField::Kind::Star;
            field.name = "*";
            return field;
        }
        field.name = readName();
        if (field.name.empty()) {
            fail();
        }
        skipSpaces();
        // A single colon marks an alias: "writer:author" gives alias writer and name author. A
        // double colon is left for the cast test below.
        if (peek(':') && !(m_pos + 1 < m_text.size() && m_text[m_pos + 1] == ':')) {
            ++m_pos;
            field.alias = field.name;
            field.name = readName();
            if (field.name.empty()) {
                fail();
            }
            skipSpaces();
        }
        // '::' introduces a cast, stored in lower case. The field returns at once, so a cast field
        // cannot also be embedded or carry '!' words.
        if (peek(':')) {
            m_pos += 2;
            field.cast = lower(readName());
            if (field.cast.empty()) {
                fail();
            }
            return field;
        }
        bool decorated = false;
        // '!inner' sets inner, '!left' is accepted and changes nothing, and any other word becomes
        // the hint, with the last one winning.
        while (peek('!')) {
            ++m_pos;
            const std::string word = readName();
            if (word.empty()) {
                fail();
            }
            if (word == "inner") {
                field.inner = true;
            } else if (word != "left") {
                field.hint = word;
            }
            decorated = true;
            skipSpaces();
        }
        if (peek('(')) {
            // Child lists are parsed one level deeper, and nesting past kMaxEmbedDepth is refused
            // before recursing.
            if (depth + 1 > kMaxEmbedDepth) {
                throw badQuery("\"failed to parse select parameter (" + std::string(m_text) + ")\"",
                               "embedded relations nest deeper than " +
                                   std::to_string(kMaxEmbedDepth) + " levels");
            }
            ++m_pos;
            field.kind = SelectField::Kind::Embed;
            field.children = parseFields(depth + 1);
            if (!peek(')')) {
                fail();
            }
            ++m_pos;
        } else if (decorated) {
            fail();
        }
        return field;
    }

    std::vector<SelectField> parseFields(int depth) {
        std::vector<SelectField> fields;
        skipSpaces();
        // An empty child list, as in "author()", is allowed only inside parentheses.
        if (depth > 0 && peek(')')) {
            return fields;
        }
        while (true) {
            fields.push_back(parseField(depth));
            skipSpaces();
            if (peek(',')) {
                ++m_pos;
                continue;
            }
            // After a field, only a comma, the end of the text or, inside parentheses, the closing
            // bracket may follow. A trailing comma fails because the next field name comes back
            // empty.
            if (m_pos == m_text.size() || (depth > 0 && peek(')'))) {
                return fields;
            }
            fail();
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Splits at commas that are outside double quotes and parentheses.
std::vector<std::string_view> splitTopLevel(std::string_view text, const std::string& context) {
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    // Inside quotes a backslash skips the next character, so an escaped quote does not end the
    // quoted part. Example: a,(b,c),"d,e" splits into a, (b,c) and "d,e". Empty text still gives
    // one empty part.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) {
                throw badQuery("\"failed to parse " + context + "\"", "unbalanced parentheses");
            }
        } else if (c == ',' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted || depth != 0) {
        throw badQuery("\"failed to parse " + context + "\"", "unbalanced quotes or parentheses");
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A double-quoted value loses its quotes and backslash escapes; others stay as they are.
std::string unquote(std::string_view value) {
    // Inside the quotes a backslash takes the next character literally, except right before the
    // closing quote: "a\"b" becomes a"b.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) {
                ++i;
            }
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

const std::vector<std::string>& knownOperators() {
    static const std::vector<std::string> ops = {"eq",   "neq",   "gt",    "gte",    "lt", "lte",
                                                 "like", "ilike", "match", "imatch", "in", "is"};
    return ops;
}

Filter parseCondition(const std::string& column, std::string_view expression, bool inLogicTree) {
    const std::string whole(expression);
    Filter filter;
    filter.column = column;
    // not. negates this one condition. What follows is split at its first dot into operator and
    // value, so the value may itself hold dots: eq.1.5 gives operator eq and value 1.5.
    if (expression.substr(0, 4) == "not.") {
        filter.negated = true;
        expression.remove_prefix(4);
    }
    const auto dot = expression.find('.');
    if (column.empty() || dot == std::string_view::npos) {
        throw badQuery("\"failed to parse filter (" + whole + ")\"",
                       "expected column=operator.value");
    }
    filter.op = std::string(expression.substr(0, dot));
    std::string_view value = expression.substr(dot + 1);
    const auto& ops = knownOperators();
    if (std::find(ops.begin(), ops.end(), filter.op) == ops.end()) {
        throw badQuery("\"failed to parse filter (" + whole + ")\"",
                       "unknown operator " + filter.op);
    }
    // in. takes a parenthesised list, split at top-level commas with each item unquoted; in.()
    // leaves values empty.
    if (filter.op == "in") {
        if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
            throw badQuery("\"failed to parse filter (" + whole + ")\"",
                           "in needs a list in parentheses: in.(a,b)");
        }
        const std::string_view inner = value.substr(1, value.size() - 2);
        if (!trim(inner).empty()) {
            for (auto item : splitTopLevel(inner, "filter (" + whole + ")")) {
                filter.values.push_back(unquote(item));
            }
        }
        return filter;
    }
    if (filter.op == "is") {
        // The is value is lower-cased and must be one of the five keywords.
        filter.value = lower(value);
        if (filter.value != "null" && filter.value != "not_null" && filter.value != "true" &&
            filter.value != "false" && filter.value != "unknown") {
            throw badQuery("\"failed to parse filter (" + whole + ")\"",
                           "is takes null, not_null, true, false or unknown");
        }
        return filter;
    }
    // Other values are unquoted only inside a logic tree, where quotes protect commas and
    // parentheses; as a plain parameter the value is kept as written.
    filter.value = inLogicTree ? unquote(value) : std::string(value);
    return filter;
}

} // namespace

std::vector<SelectField> parseSelect(std::string_view text) {
    // An empty or all-space select means every column, the same as no select parameter.
    if (trim(text).empty()) {
        SelectField star;
        star.kind = SelectField::Kind::Star;
        star.name = "*";
        return {star};
    }
    return SelectParser(text).parseAll();
}

Filter parseFilter(const std::string& column, std::string_view expression) {
    return parseCondition(column, expression, false);
}

namespace {

Filter parseLogicTreeAt(std::string_view key, std::string_view expression, int depth) {
    // Depth is 1 for the top-level tree and grows by one for each nested and(...) or or(...), so
    // nesting past kMaxLogicDepth is refused before recursing further.
    if (depth > kMaxLogicDepth) {
        throw badQuery("\"failed to parse logic tree\"",
                       "and/or nest deeper than " + std::to_string(kMaxLogicDepth) + " levels");
    }
    Filter tree;
    if (key.substr(0, 4) == "not.") {
        tree.negated = true;
        key.remove_prefix(4);
    }
    // Any key other than "or" (after an optional not.) builds an And node.
    tree.kind = key == "or" ? Filter::Kind::Or : Filter::Kind::And;
    const std::string context = "logic tree (" + std::string(expression) + ")";
    expression = trim(expression);
    if (expression.size() < 2 || expression.front() != '(' || expression.back() != ')') {
        throw badQuery("\"failed to parse " + context + "\"", "expected (condition,...)");
    }
    for (auto item : splitTopLevel(expression.substr(1, expression.size() - 2), context)) {
        item = trim(item);
        std::string_view body = item;
        bool negated = false;
        if (body.substr(0, 4) == "not.") {
            negated = true;
            body.remove_prefix(4);
        }
        // A nested group is recognised by its or( or and( prefix, and its own not. is applied to
        // the child after parsing. Example: or=(age.gt.5,not.and(a.eq.1,b.eq.2)) yields an Or node
        // holding one condition and a negated And child.
        if (body.substr(0, 3) == "or(" || body.substr(0, 4) == "and(") {
            const auto open = body.find('(');
            Filter child = parseLogicTreeAt(body.substr(0, open), body.substr(open), depth + 1);
            child.negated = negated;
            tree.children.push_back(std::move(child));
            continue;
        }
        // A plain condition splits at its first dot into column and operator.value, which
        // parseCondition reads with unquoting on.
        const auto dot = item.find('.');
        if (dot == std::string_view::npos) {
            throw badQuery("\"failed to parse " + context + "\"", "expected column.operator.value");
        }
        tree.children.push_back(
            parseCondition(std::string(item.substr(0, dot)), item.substr(dot + 1), true));
    }
    return tree;
}

} // namespace

Filter parseLogicTree(std::string_view key, std::string_view expression) {
    return parseLogicTreeAt(key, expression, 1);
}

std::vector<std::pair<std::string, std::string>> splitQueryString(std::string_view target) {
    std::vector<std::pair<std::string, std::string>> params;
    // Only the text between '?' and an optional '#' is read; a target without '?' gives no
    // parameters.
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return params;
    }
    std::string_view query = target.substr(question + 1);
    if (const auto hash = query.find('#'); hash != std::string_view::npos) {
        query = query.substr(0, hash);
    }
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs from doubled or trailing '&' are skipped, and a pair without '=' gets an
        // empty value: ?a=1&&b gives (a, 1) and (b, empty).
        if (pair.empty()) {
            continue;
        }
        const auto equals = pair.find('=');
        const std::string key(pair.substr(0, equals));
        const std::string value(equals == std::string_view::npos ? std::string_view()
                                                                 : pair.substr(equals + 1));
        // Keys and values are percent-decoded only after splitting, with '+' read as a space, so
        // an encoded '&' or '=' inside a value does not split it.
        params.emplace_back(httplib::detail::decode_url(key, true),
                            httplib::detail::decode_url(value, true));
    }
    for (const auto& [key, value] : params) {
        // PostgreSQL text cannot hold NUL, and libpq would cut the value short at one.
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            throw badQuery("\"NUL characters are not allowed in query parameters\"");
        }
    }
    return params;
}

std::vector<OrderTerm> parseOrder(std::string_view text) {
    std::vector<OrderTerm> terms;
    for (auto part : splitTopLevel(text, "order (" + std::string(text) + ")")) {
        part = trim(part);
        OrderTerm term;
        std::size_t start = 0;
        bool first = true;
        // Each comma part is split at dots: the first piece is the column and the rest are
        // modifiers, as in name.desc.nullslast. A later modifier overrides an earlier one, and an
        // unknown modifier fails.
        while (start <= part.size()) {
            const auto dot = part.find('.', start);
            const std::string_view piece =
                part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
            if (first) {
                term.column = unquote(piece);
                first = false;
            } else if (piece == "asc") {
                term.descending = false;
            } else if (piece == "desc") {
                term.descending = true;
            } else if (piece == "nullsfirst") {
                term.nullsFirst = true;
            } else if (piece == "nullslast") {
                term.nullsFirst = false;
            } else {
                throw badQuery("\"failed to parse order (" + std::string(text) + ")\"",
                               "unknown modifier " + std::string(piece));
            }
            if (dot == std::string_view::npos) {
                break;
            }
            start = dot + 1;
        }
        // An empty first piece, as in .desc or an empty part between commas, fails.
        if (term.column.empty()) {
            throw badQuery("\"failed to parse order (" + std::string(text) + ")\"",
                           "empty column name");
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

long long parseCount(const std::string& name, const std::string& value) {
    long long number = 0;
    const auto* end = value.data() + value.size();
    // from_chars must consume the whole text, so a '+' sign, spaces, a fraction or a value beyond
    // long long all fail. A leading '-' parses but is refused by the sign test.
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    if (value.empty() || ec != std::errc{} || ptr != end || number < 0) {
        throw badQuery("\"failed to parse " + name + " parameter (" + value + ")\"",
                       name + " must be a whole number, 0 or more");
    }
    return number;
}

std::vector<std::string> parseColumnList(std::string_view text) {
    std::vector<std::string> columns;
    for (auto part : splitTopLevel(text, "columns (" + std::string(text) + ")")) {
        part = trim(part);
        // Empty items, as from a,,b or a trailing comma, fail.
        if (part.empty()) {
            throw badQuery("\"failed to parse columns parameter (" + std::string(text) + ")\"",
                           "empty column name");
        }
        columns.push_back(unquote(part));
    }
    return columns;
}

Preferences parsePreferences(const std::string& header) {
    Preferences preferences;
    // Entries without '=' are skipped. Keys and values are trimmed and lower-cased, and only the
    // known pairs are kept. Each kept pair is also recorded in applied as key=value, in header
    // order; a repeated key overwrites the value and is recorded again.
    for (auto part : splitTopLevel(header, "Prefer header")) {
        part = trim(part);
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = lower(trim(part.substr(0, equals)));
        const std::string value = lower(trim(part.substr(equals + 1)));
        const std::string token = key + "=" + value;
        if (key == "return" &&
            (value == "minimal" || value == "representation" || value == "headers-only")) {
            preferences.returnKind = value;
            preferences.returnGiven = true;
            preferences.applied.push_back(token);
        } else if (key == "resolution" &&
                   (value == "merge-duplicates" || value == "ignore-duplicates")) {
            preferences.resolution = value;
            preferences.applied.push_back(token);
        } else if (key == "count" &&
                   (value == "exact" || value == "planned" || value == "estimated")) {
            preferences.count = value;
            preferences.applied.push_back(token);
        } else if (key == "missing" && value == "default") {
            preferences.missingDefault = true;
            preferences.applied.push_back(token);
        }
    }
    return preferences;
}

ReadParameters parseParameters(const std::vector<std::pair<std::string, std::string>>& params,
                               const std::vector<std::string>& skip) {
    ReadParameters read;
    bool selectGiven = false;
    for (const auto& [key, value] : params) {
        // Keys in skip, and apikey, are not query parameters and are ignored.
        if (std::find(skip.begin(), skip.end(), key) != skip.end() || key == "apikey") {
            continue;
        }
        // A repeated select, order, limit, offset, columns or on_conflict replaces the earlier
        // value, while filters and logic trees accumulate as children of where.
        if (key == "select") {
            read.select = parseSelect(value);
            selectGiven = true;
        } else if (key == "order") {
            read.order = parseOrder(value);
        } else if (key == "limit") {
            read.limit = parseCount("limit", value);
        } else if (key == "offset") {
            read.offset = parseCount("offset", value);
        } else if (key == "columns") {
            read.columns = parseColumnList(value);
        } else if (key == "on_conflict") {
            read.onConflict = parseColumnList(value);
        } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            read.where.children.push_back(parseLogicTree(key, value));
        } else if (key.find('.') != std::string::npos) {
            throw badQuery("\"unsupported parameter (" + key + ")\"",
                           "filters, order and limits on embedded resources are not supported "
                           "by this server");
        } else {
            read.where.children.push_back(parseFilter(key, value));
        }
    }
    // No select parameter means every column.
    if (!selectGiven) {
        read.select = parseSelect("");
    }
    return read;
}

} // namespace devserver::rest

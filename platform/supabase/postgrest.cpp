/*
 * Turns fluent builder calls into a PostgrestRequest and hands it to the client. QueryBuilder
 * picks the method, path and body for each table operation and returns a PostgrestBuilder. That
 * builder's filters and modifiers then append or replace query pairs and Prefer or Accept headers
 * on its own copy of the request, and execute() passes that copy on. Query pairs stay as decoded
 * text until url() percent-encodes them.
 */
#include "platform/supabase/postgrest.h"

#include "platform/supabase/client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace supabase {

namespace {

const QByteArray kPrefer = "Prefer";

// Removes white space outside double quotes, as PostgREST's select grammar expects.
QString compactColumns(const QString& columns) {
    // Example: ` id, "my col" ` becomes `id,"my col"`. The space inside the quotes survives
    // because `quoted` flips at each double quote before later characters are tested.
    QString out;
    out.reserve(columns.size());
    bool quoted = false;
    for (const QChar c : columns) {
        if (c.isSpace() && !quoted) {
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        }
        out.append(c);
    }
    return out;
}

bool needsQuoting(const QString& value) {
    // An empty value must be quoted, or it would vanish between the commas of an in list.
    if (value.isEmpty()) {
        return true;
    }
    for (const QChar c : value) {
        // These characters carry meaning in PostgREST's filter syntax (separators, grouping,
        // quoting), so a value holding any of them is quoted.
        if (c == QLatin1Char(',') || c == QLatin1Char('(') || c == QLatin1Char(')') ||
            c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('.') ||
            c == QLatin1Char(':') || c.isSpace()) {
            return true;
        }
    }
    return false;
}

QString quoted(const QString& value) {
    QString escaped = value;
    // Backslashes are doubled before quotes are escaped, because the other order would double the
    // backslash just added for each quote. Example: a"b becomes "a\"b".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QByteArray compactJson(const QJsonValue& value) {
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    // QJsonDocument holds only arrays and objects, so a scalar is wrapped in a one-element array,
    // serialized, and stripped of the brackets: 5 gives [5] and then 5.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

} // namespace

QUrl PostgrestRequest::url(const QUrl& base) const {
    // The base's query and fragment are dropped and its trailing slashes trimmed, so a base ending
    // in / followed by /rest/v1/items yields one slash, not two.
    QByteArray encoded = base.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (encoded.endsWith('/')) {
        encoded.chop(1);
    }
    // Slashes are kept so the path segments stay separate, while a table name with a space or
    // another reserved character is percent-encoded here.
    const QByteArray pathBytes = QUrl::toPercentEncoding(path, "/");
    encoded += pathBytes;
    for (qsizetype i = 0; i < query.size(); ++i) {
        encoded += i == 0 ? '?' : '&';
        // Only unreserved characters stay bare, so a value such as eq.a&b cannot end its pair
        // early: the & becomes %26.
        encoded += QUrl::toPercentEncoding(query[i].first);
        encoded += '=';
        encoded += QUrl::toPercentEncoding(query[i].second);
    }
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QByteArray PostgrestRequest::header(const QByteArray& name) const {
    // Names match case-insensitively and the first match wins. An absent header and one with an
    // empty value both yield an empty array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void PostgrestRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& entry : headers) {
        // A match keeps the existing entry's spelling and position and only swaps its value, so
        // this method never adds a second entry for a name already present.
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    headers.append(std::make_pair(name, value));
}

QString renderInList(const QList<FilterValue>& values) {
    QStringList parts;
    parts.reserve(values.size());
    for (const FilterValue& value : values) {
        // Example: the values a, c,d and an empty string render as (a,"c,d","").
        parts.append(needsQuoting(value.text()) ? quoted(value.text()) : value.text());
    }
    return QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

// ---- PostgrestBuilder ----

PostgrestBuilder::PostgrestBuilder(Client* client, PostgrestRequest request, bool isWrite)
    : m_client(client)
    , m_request(std::move(request))
    , m_isWrite(isWrite) {}

PostgrestBuilder& PostgrestBuilder::filter(const QString& column, const QString& op,
                                           const QString& value) {
    // Each filter is appended as its own pair, column=op.value, so repeated filters on one column
    // all stay. Example: eq("list_id", 7) adds list_id=eq.7.
    m_request.query.append({column, op + QLatin1Char('.') + value});
    return *this;
}

PostgrestBuilder& PostgrestBuilder::eq(const QString& column, const FilterValue& value) {
    return filter(column, QStringLiteral("eq"), value.text());
}
PostgrestBuilder& PostgrestBuilder::neq(const QString& column, const FilterValue& value) {
    return filter(column, QStringLiteral("neq"), value.text());
}
PostgrestBuilder& PostgrestBuilder::gt(const QString& column, const FilterValue& value) {
    return filter(column, QStringLiteral("gt"), value.text());
}
PostgrestBuilder& PostgrestBuilder::gte(const QString& column, const FilterValue& value) {
    return filter(column, QStringLiteral("gte"), value.text());
}
PostgrestBuilder& PostgrestBuilder::lt(const QString& column, const FilterValue& value) {
    return filter(column, QStringLiteral("lt"), value.text());
}
PostgrestBuilder& PostgrestBuilder::lte(const QString& column, const FilterValue& value) {
    return filter(column, QStringLiteral("lte"), value.text());
}
PostgrestBuilder& PostgrestBuilder::like(const QString& column, const QString& pattern) {
    return filter(column, QStringLiteral("like"), pattern);
}
PostgrestBuilder& PostgrestBuilder::ilike(const QString& column, const QString& pattern) {
    return filter(column, QStringLiteral("ilike"), pattern);
}
PostgrestBuilder& PostgrestBuilder::match(const QString& column, const QString& regex) {
    return filter(column, QStringLiteral("match"), regex);
}
PostgrestBuilder& PostgrestBuilder::imatch(const QString& column, const QString& regex) {
    return filter(column, QStringLiteral("imatch"), regex);
}
PostgrestBuilder& PostgrestBuilder::in_(const QString& column, const QList<FilterValue>& values) {
    return filter(column, QStringLiteral("in"), renderInList(values));
}
PostgrestBuilder& PostgrestBuilder::is_(const QString& column, IsValue value) {
    switch (value) {
    case IsValue::Null:
        return filter(column, QStringLiteral("is"), QStringLiteral("null"));
    case IsValue::True:
        return filter(column, QStringLiteral("is"), QStringLiteral("true"));
    case IsValue::False:
        // False, and any value outside the enum, falls through to the final return.
        break;
    }
    return filter(column, QStringLiteral("is"), QStringLiteral("false"));
}
PostgrestBuilder& PostgrestBuilder::not_(const QString& column, const QString& op,
                                         const FilterValue& value) {
    // The negation goes in front of the operator: not_("position", "eq", 3) adds
    // position=not.eq.3.
    return filter(column, QStringLiteral("not.") + op, value.text());
}
PostgrestBuilder& PostgrestBuilder::or_(const QString& filters) {
    // The group text is neither checked nor quoted, and each call adds a separate or=(...) pair
    // rather than extending an earlier one.
    m_request.query.append({QStringLiteral("or"), QLatin1Char('(') + filters + QLatin1Char(')')});
    return *this;
}

void PostgrestBuilder::setQuery(const QString& name, const QString& value) {
    for (auto& entry : m_request.query) {
        // Names compare exactly, and the first pair with this name takes the new value. This keeps
        // limit, offset and select to one pair each, with the last call winning.
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    m_request.query.append({name, value});
}

void PostgrestBuilder::addPrefer(const QByteArray& preference) {
    const QByteArray current = m_request.header(kPrefer);
    if (current.isEmpty()) {
        m_request.setHeader(kPrefer, preference);
    } else if (!current.split(',').contains(preference)) {
        m_request.setHeader(kPrefer, current + ',' + preference);
    }
}

PostgrestBuilder& PostgrestBuilder::order(const QString& column, SortOrder order,
                                          NullsOrder nulls) {
    QString term =
        column + (order == SortOrder::Ascending ? QLatin1String(".asc") : QLatin1String(".desc"));
    if (nulls == NullsOrder::First) {
        term += QLatin1String(".nullsfirst");
    } else if (nulls == NullsOrder::Last) {
        term += QLatin1String(".nullslast");
    }
    for (auto& entry : m_request.query) {
        if (entry.first == QLatin1String("order")) {
            // A later call extends the single order pair: order("a") then order("b", Descending,
            // NullsLast) gives order=a.asc,b.desc.nullslast.
            entry.second += QLatin1Char(',') + term;
            return *this;
        }
    }
    m_request.query.append({QStringLiteral("order"), term});
    return *this;
}

PostgrestBuilder& PostgrestBuilder::limit(int count) {
    setQuery(QStringLiteral("limit"), QString::number(count));
    return *this;
}

PostgrestBuilder& PostgrestBuilder::offset(int count) {
    setQuery(QStringLiteral("offset"), QString::number(count));
    return *this;
}

PostgrestBuilder& PostgrestBuilder::single() {
    m_request.setHeader("Accept", "application/vnd.pgrst.object+json");
    return *this;
}

PostgrestBuilder& PostgrestBuilder::select(const QString& columns) {
    // On a builder from QueryBuilder::select this replaces the select pair already there. On a
    // write it also asks, through Prefer, for the affected rows back.
    setQuery(QStringLiteral("select"), compactColumns(columns));
    if (m_isWrite) {
        addPrefer("return=representation");
    }
    return *this;
}

QCoro::Task<QJsonValue> PostgrestBuilder::execute() const {
    // The request is copied into the client's coroutine: the builder may be a temporary.
    return m_client->execute(m_request);
}

// ---- QueryBuilder ----

QueryBuilder::QueryBuilder(Client* client, QString table)
    : m_client(client)
    , m_table(std::move(table)) {}

PostgrestRequest QueryBuilder::base(const QByteArray& method) const {
    PostgrestRequest request;
    request.method = method;
    request.path = QStringLiteral("/rest/v1/") + m_table;
    return request;
}

PostgrestBuilder QueryBuilder::select(const QString& columns) const {
    PostgrestRequest request = base("GET");
    request.query.append({QStringLiteral("select"), compactColumns(columns)});
    return PostgrestBuilder(m_client, std::move(request), false);
}

PostgrestBuilder QueryBuilder::write(const QByteArray& method, const QJsonValue& rows) const {
    PostgrestRequest request = base(method);
    request.setHeader("Content-Type", "application/json");
    request.body = compactJson(rows);
    if (rows.isArray()) {
        // Bulk rows: name the union of their keys so that every row sets the same columns
        // (a key missing from one row becomes NULL there rather than failing the batch).
        QStringList columns;
        // Keys are gathered in first-seen order across rows (each object's keys come sorted) and
        // quoted. Example: [{"a":1},{"a":2,"b":3}] gives columns="a","b". Non-object rows add no
        // keys, and an empty array adds no columns pair.
        QSet<QString> seen;
        for (const QJsonValue& row : rows.toArray()) {
            const QStringList keys = row.toObject().keys();
            for (const QString& key : keys) {
                if (!seen.contains(key)) {
                    seen.insert(key);
                    columns.append(QLatin1Char('"') + key + QLatin1Char('"'));
                }
            }
        }
        if (!columns.isEmpty()) {
            request.query.append({QStringLiteral("columns"), columns.join(QLatin1Char(','))});
        }
    }
    return PostgrestBuilder(m_client, std::move(request), true);
}

PostgrestBuilder QueryBuilder::insert(const QJsonValue& rows) const {
    return write("POST", rows);
}

PostgrestBuilder QueryBuilder::upsert(const QJsonValue& rows, const UpsertOptions& options) const {
    PostgrestBuilder builder = write("POST", rows);
    // The request is copied out of the builder so the upsert header and query can be added, then
    // wrapped in a new builder.
    PostgrestRequest request = builder.request();
    // write() sets no Prefer, so this is the first one; a later select() appends
    // return=representation to it.
    request.setHeader(kPrefer, options.ignoreDuplicates ? "resolution=ignore-duplicates"
                                                        : "resolution=merge-duplicates");
    if (!options.onConflict.isEmpty()) {
        request.query.append({QStringLiteral("on_conflict"), compactColumns(options.onConflict)});
    }
    return PostgrestBuilder(m_client, std::move(request), true);
}

PostgrestBuilder QueryBuilder::update(const QJsonObject& values) const {
    // A single object is not an array, so no columns pair is added.
    return write("PATCH", values);
}

PostgrestBuilder QueryBuilder::delete_() const {
    // A delete carries no body and no Content-Type, and only filters added afterwards narrow which
    // rows it reaches.
    return PostgrestBuilder(m_client, base("DELETE"), true);
}

} // namespace supabase

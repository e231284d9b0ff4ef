#pragma once

// A request builder for PostgREST (the Supabase Data API), in the shape of the official
// JavaScript client:
//
//   co_await client.from("items")
//       .select("*, profiles!items_added_by_fkey(*)")
//       .eq("list_id", listId)
//       .order("position", supabase::Ascending, supabase::NullsLast)
//       .limit(10)
//       .execute();
//
// execute() yields the response's JSON: an array of rows, one object after single(), or null
// for an empty answer (a write without representation). It throws PostgrestError for the
// service's error object and NetworkError when no usable answer arrived.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <qcorotask.h>
#include <utility>

namespace supabase {

class Client;

// A value on the right-hand side of a filter, in PostgREST's text form.
class FilterValue {
public:
    FilterValue(const QString& text)
        : m_text(text) {}
    FilterValue(const char* text)
        : m_text(QString::fromUtf8(text)) {}
    FilterValue(int number)
        : m_text(QString::number(number)) {}
    FilterValue(long number)
        : m_text(QString::number(number)) {}
    FilterValue(long long number)
        : m_text(QString::number(number)) {}
    FilterValue(double number)
        : m_text(QString::number(number, 'g', 17)) {}
    FilterValue(bool value)
        : m_text(value ? QStringLiteral("true") : QStringLiteral("false")) {}

    [[nodiscard]] const QString& text() const { return m_text; }

private:
    QString m_text;
};

enum class SortOrder { Ascending, Descending };
enum class NullsOrder { Default, First, Last };
inline constexpr SortOrder Ascending = SortOrder::Ascending;
inline constexpr SortOrder Descending = SortOrder::Descending;
inline constexpr NullsOrder NullsFirst = NullsOrder::First;
inline constexpr NullsOrder NullsLast = NullsOrder::Last;

// Right-hand side of an `is` filter.
enum class IsValue { Null, True, False };

struct UpsertOptions {
    QString onConflict;            // comma-separated unique columns; empty = primary key
    bool ignoreDuplicates = false; // insert-or-skip instead of insert-or-merge
};

// One fully formed request, before the client adds its auth headers.
struct PostgrestRequest {
    QByteArray method = "GET";
    QString path;                             // below the project URL, e.g. "/rest/v1/items"
    QList<std::pair<QString, QString>> query; // decoded names and values, in order
    QList<std::pair<QByteArray, QByteArray>> headers; // Prefer, Accept, Content-Type
    std::optional<QByteArray> body;

    // The request URL below `base`, every query value percent-encoded.
    [[nodiscard]] QUrl url(const QUrl& base) const;
    [[nodiscard]] QByteArray header(const QByteArray& name) const;
    // Replaces a header of that name, or adds it.
    void setHeader(const QByteArray& name, const QByteArray& value);
};

// Renders an `in` list: (a,b,"c,d"), quoting values that hold PostgREST's reserved characters.
[[nodiscard]] QString renderInList(const QList<FilterValue>& values);

class PostgrestBuilder {
public:
    PostgrestBuilder(Client* client, PostgrestRequest request, bool isWrite);

    // Filters, ANDed together.
    PostgrestBuilder& eq(const QString& column, const FilterValue& value);
    PostgrestBuilder& neq(const QString& column, const FilterValue& value);
    PostgrestBuilder& gt(const QString& column, const FilterValue& value);
    PostgrestBuilder& gte(const QString& column, const FilterValue& value);
    PostgrestBuilder& lt(const QString& column, const FilterValue& value);
    PostgrestBuilder& lte(const QString& column, const FilterValue& value);
    // `*` and `%` are wildcards in PostgREST's like patterns.
    PostgrestBuilder& like(const QString& column, const QString& pattern);
    PostgrestBuilder& ilike(const QString& column, const QString& pattern);
    // POSIX regular expressions (`~` and `~*`).
    PostgrestBuilder& match(const QString& column, const QString& regex);
    PostgrestBuilder& imatch(const QString& column, const QString& regex);
    PostgrestBuilder& in_(const QString& column, const QList<FilterValue>& values);
    PostgrestBuilder& is_(const QString& column, IsValue value);
    // Any filter negated, e.g. not_("checked_by", "is", "null").
    PostgrestBuilder& not_(const QString& column, const QString& op, const FilterValue& value);
    // Raw PostgREST `or` group, e.g. or_("owner_id.eq.u1,position.is.null").
    PostgrestBuilder& or_(const QString& filters);

    // Modifiers. Repeated order() calls sort by each column in turn.
    PostgrestBuilder& order(const QString& column, SortOrder order = SortOrder::Ascending,
                            NullsOrder nulls = NullsOrder::Default);
    PostgrestBuilder& limit(int count);
    PostgrestBuilder& offset(int count);
    // Exactly one row as a bare object; otherwise the service answers 406 PGRST116.
    PostgrestBuilder& single();
    // On a write: return the affected rows (Prefer: return=representation) with these columns.
    PostgrestBuilder& select(const QString& columns = QStringLiteral("*"));

    [[nodiscard]] const PostgrestRequest& request() const { return m_request; }

    // Sends the request; the builder may go away while it runs.
    [[nodiscard]] QCoro::Task<QJsonValue> execute() const;

private:
    PostgrestBuilder& filter(const QString& column, const QString& op, const QString& value);
    void setQuery(const QString& name, const QString& value);
    void addPrefer(const QByteArray& preference);

    Client* m_client = nullptr;
    PostgrestRequest m_request;
    bool m_isWrite = false;
};

// The table-level entry point returned by Client::from(); picks the kind of request.
class QueryBuilder {
public:
    QueryBuilder(Client* client, QString table);

    [[nodiscard]] PostgrestBuilder select(const QString& columns = QStringLiteral("*")) const;
    // One object or an array of objects.
    [[nodiscard]] PostgrestBuilder insert(const QJsonValue& rows) const;
    [[nodiscard]] PostgrestBuilder upsert(const QJsonValue& rows,
                                          const UpsertOptions& options = {}) const;
    [[nodiscard]] PostgrestBuilder update(const QJsonObject& values) const;
    [[nodiscard]] PostgrestBuilder delete_() const;

private:
    [[nodiscard]] PostgrestRequest base(const QByteArray& method) const;
    [[nodiscard]] PostgrestBuilder write(const QByteArray& method, const QJsonValue& rows) const;

    Client* m_client = nullptr;
    QString m_table;
};

} // namespace supabase

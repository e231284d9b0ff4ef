// Request formation of the PostgREST builder and how the client reads answers.

#include "platform/supabase/client.h"
#include "support/async.h"
#include "support/http_capture_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <functional>
#include <gtest/gtest.h>

using namespace supabase;
using testing_support::CapturedRequest;
using testing_support::HttpCaptureServer;
using testing_support::ScriptedResponse;

namespace {

ClientOptions quietOptions() {
    ClientOptions options;
    options.autoRefresh = false;
    return options;
}

QStringList decodedQuery(const PostgrestRequest& request) {
    QStringList out;
    for (const auto& [name, value] : request.query) {
        out << name + QLatin1Char('=') + value;
    }
    return out;
}

QStringList decodedQuery(const QByteArray& target) {
    const qsizetype mark = target.indexOf('?');
    QStringList out;
    if (mark < 0) {
        return out;
    }
    const QUrlQuery query(QString::fromLatin1(target.mid(mark + 1)));
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        out << name + QLatin1Char('=') + value;
    }
    return out;
}

struct FormationCase {
    const char* name;
    std::function<PostgrestBuilder(Client&)> build;
    QByteArray method;
    QString path;
    QStringList query;
    QByteArray prefer;
    QByteArray accept;
    QByteArray body;
};

} // namespace

TEST(PostgrestBuilderTest, FormsEachKindOfRequest) {
    Client client(QUrl("http://127.0.0.1:1"), "anon", std::make_shared<MemoryPreferenceStore>(),
                  quietOptions());
    const QList<FormationCase> cases = {
        {"select with embedded rows, filter, order, limit",
         [](Client& c) {
             return c.from("items")
                 .select("*, profiles!items_added_by_fkey(id, display_name)")
                 .eq("list_id", "L1")
                 .order("position", Ascending, NullsLast)
                 .limit(10);
         },
         "GET",
         "/rest/v1/items",
         {"select=*,profiles!items_added_by_fkey(id,display_name)", "list_id=eq.L1",
          "order=position.asc.nullslast", "limit=10"},
         "",
         "",
         ""},
        {"several order terms and is/neq/ilike/not filters",
         [](Client& c) {
             return c.from("items")
                 .select()
                 .is_("checked_by", IsValue::Null)
                 .is_("is_checked", IsValue::False)
                 .neq("name", "milk")
                 .ilike("name", "br*")
                 .not_("unit", "is", "null")
                 .order("is_checked", Descending, NullsLast)
                 .order("position", Descending)
                 .order("updated_at", Ascending, NullsFirst);
         },
         "GET",
         "/rest/v1/items",
         {"select=*", "checked_by=is.null", "is_checked=is.false", "name=neq.milk",
          "name=ilike.br*", "unit=not.is.null",
          "order=is_checked.desc.nullslast,position.desc,updated_at.asc.nullsfirst"},
         "",
         "",
         ""},
        {"in list quotes reserved characters",
         [](Client& c) {
             return c.from("profiles")
                 .select("*")
                 .in_("id", {"plain", "a,b", "(x)", "say \"hi\"", "back\\slash", 7, ""});
         },
         "GET",
         "/rest/v1/profiles",
         {"select=*", R"-(id=in.(plain,"a,b","(x)","say \"hi\"","back\\slash",7,""))-"},
         "",
         "",
         ""},
        {"single object",
         [](Client& c) { return c.from("lists").select("invite_code").eq("id", "L2").single(); },
         "GET",
         "/rest/v1/lists",
         {"select=invite_code", "id=eq.L2"},
         "",
         "application/vnd.pgrst.object+json",
         ""},
        {"insert one row",
         [](Client& c) {
             return c.from("list_members").insert(QJsonObject{{"list_id", "L"}, {"user_id", "U"}});
         },
         "POST",
         "/rest/v1/list_members",
         {},
         "",
         "",
         R"({"list_id":"L","user_id":"U"})"},
        {"insert several rows names the union of their columns",
         [](Client& c) {
             return c.from("items").insert(QJsonArray{QJsonObject{{"id", "1"}, {"name", "a"}},
                                                      QJsonObject{{"id", "2"}, {"unit", "kg"}}});
         },
         "POST",
         "/rest/v1/items",
         {R"(columns="id","name","unit")"},
         "",
         "",
         R"([{"id":"1","name":"a"},{"id":"2","unit":"kg"}])"},
        {"upsert merges duplicates",
         [](Client& c) {
             return c.from("items").upsert(QJsonObject{{"id", "1"}, {"is_checked", true}});
         },
         "POST",
         "/rest/v1/items",
         {},
         "resolution=merge-duplicates",
         "",
         R"({"id":"1","is_checked":true})"},
        {"upsert returning rows, on other columns, ignoring duplicates",
         [](Client& c) {
             UpsertOptions options;
             options.onConflict = "list_id, user_id";
             options.ignoreDuplicates = true;
             return c.from("list_members")
                 .upsert(QJsonObject{{"list_id", "L"}, {"user_id", "U"}}, options)
                 .select();
         },
         "POST",
         "/rest/v1/list_members",
         {"on_conflict=list_id,user_id", "select=*"},
         "resolution=ignore-duplicates,return=representation",
         "",
         R"({"list_id":"L","user_id":"U"})"},
        {"update returning the ids of changed rows",
         [](Client& c) {
             return c.from("items")
                 .update(QJsonObject{{"position", 3}})
                 .eq("id", "I1")
                 .select("id");
         },
         "PATCH",
         "/rest/v1/items",
         {"id=eq.I1", "select=id"},
         "return=representation",
         "",
         R"({"position":3})"},
        {"delete by filter",
         [](Client& c) {
             return c.from("items").delete_().eq("list_id", "L").is_("is_checked", IsValue::True);
         },
         "DELETE",
         "/rest/v1/items",
         {"list_id=eq.L", "is_checked=is.true"},
         "",
         "",
         ""},
        {"remote procedure call",
         [](Client& c) {
             return c.rpc("join_list", QJsonObject{{"code", "ABC123"}});
         },
         "POST",
         "/rest/v1/rpc/join_list",
         {},
         "",
         "",
         R"({"code":"ABC123"})"},
    };
    for (const FormationCase& expected : cases) {
        SCOPED_TRACE(expected.name);
        const PostgrestBuilder builder = expected.build(client);
        const PostgrestRequest& request = builder.request();
        EXPECT_EQ(request.method, expected.method);
        EXPECT_EQ(request.path, expected.path);
        EXPECT_EQ(decodedQuery(request), expected.query);
        EXPECT_EQ(request.header("Prefer"), expected.prefer);
        EXPECT_EQ(request.header("Accept"), expected.accept);
        EXPECT_EQ(request.body.value_or(QByteArray()), expected.body);
    }
}

TEST(PostgrestBuilderTest, PercentEncodesEveryValueOnTheWire) {
    HttpCaptureServer server;
    Client client(server.url(), "anon", std::make_shared<MemoryPreferenceStore>(), quietOptions());
    // Characters that would otherwise end a value, add a parameter, or change its meaning.
    const QString tricky = QStringLiteral("a+b&limit=1#frag%20 ü/?");
    auto builder = client.from("items")
                       .select("id, profiles(*)")
                       .eq("name", tricky)
                       .in_("id", {"x,y", "(z)", "q\"uote"});
    const QByteArray encoded = builder.request().url(server.url()).toEncoded();
    EXPECT_TRUE(encoded.contains("select=id%2Cprofiles%28%2A%29")) << encoded.constData();
    EXPECT_TRUE(encoded.contains("id=in.%28%22x%2Cy%22%2C%22%28z%29%22%2C%22q%5C%22uote%22%29"))
        << encoded.constData();

    testing_support::run(builder.execute());
    ASSERT_EQ(server.requests().size(), 1);
    const CapturedRequest& wire = server.requests().first();
    EXPECT_TRUE(wire.target.startsWith("/rest/v1/items?"));
    EXPECT_EQ(decodedQuery(wire.target), decodedQuery(builder.request()));
    EXPECT_EQ(decodedQuery(wire.target).value(1), QStringLiteral("name=eq.") + tricky);
}

TEST(PostgrestBuilderTest, SendsTheKeyAndTheAnonymousBearerWhenSignedOut) {
    HttpCaptureServer server;
    Client client(server.url(), "anon-key", std::make_shared<MemoryPreferenceStore>(),
                  quietOptions());
    testing_support::run(
        client.from("lists").update(QJsonObject{{"name", "x"}}).eq("id", "L").execute());
    ASSERT_EQ(server.requests().size(), 1);
    const CapturedRequest& wire = server.requests().first();
    EXPECT_EQ(wire.method, "PATCH");
    EXPECT_EQ(wire.header("apikey"), "anon-key");
    EXPECT_EQ(wire.header("authorization"), "Bearer anon-key");
    EXPECT_EQ(wire.header("content-type"), "application/json");
    EXPECT_EQ(wire.body, R"({"name":"x"})");
}

namespace {

struct AnswerCase {
    const char* name;
    ScriptedResponse response;
    enum Outcome { Json, Rest, Network } outcome;
    QJsonValue json = {};   // Json
    QString code = {};      // Rest
    QString details = {};   // Rest
    bool hintIsNull = true; // Rest
    int status = 0;         // Rest, Network
};

} // namespace

TEST(PostgrestBuilderTest, ReadsAnswersAndTellsRestRefusalsFromTransportFailures) {
    const QList<AnswerCase> cases = {
        {"rows",
         {200, R"([{"id":"a"},{"id":"b"}])"},
         AnswerCase::Json,
         QJsonArray{QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}}},
        {"single object", {200, R"({"id":"a"})"}, AnswerCase::Json, QJsonObject{{"id", "a"}}},
        {"created without representation", {201, ""}, AnswerCase::Json, QJsonValue::Null},
        {"no content", {204, ""}, AnswerCase::Json, QJsonValue::Null},
        {"singular mismatch",
         {406, R"({"code":"PGRST116","details":"The result contains 0 rows","hint":null,)"
               R"("message":"JSON object requested, multiple (or no) rows returned"})"},
         AnswerCase::Rest,
         {},
         "PGRST116",
         "The result contains 0 rows",
         true,
         406},
        {"unique violation",
         {409, R"({"code":"23505","details":"Key (id)=(1) already exists.","hint":"h",)"
               R"("message":"duplicate key value violates unique constraint"})"},
         AnswerCase::Rest,
         {},
         "23505",
         "Key (id)=(1) already exists.",
         false,
         409},
        {"gateway page",
         {502, "<html>Bad gateway</html>", "text/html"},
         AnswerCase::Network,
         {},
         {},
         {},
         true,
         502},
        {"unreadable success", {200, "not json"}, AnswerCase::Network, {}, {}, {}, true, 200},
    };
    for (const AnswerCase& expected : cases) {
        SCOPED_TRACE(expected.name);
        HttpCaptureServer server;
        server.setResponder([&](const CapturedRequest&) { return expected.response; });
        Client client(server.url(), "anon", std::make_shared<MemoryPreferenceStore>(),
                      quietOptions());
        try {
            const QJsonValue value = testing_support::run(client.from("items").select().execute());
            ASSERT_EQ(expected.outcome, AnswerCase::Json);
            EXPECT_EQ(value, expected.json);
        } catch (const PostgrestError& error) {
            ASSERT_EQ(expected.outcome, AnswerCase::Rest) << error.what();
            EXPECT_EQ(error.code(), expected.code);
            EXPECT_EQ(error.details(), expected.details);
            EXPECT_EQ(error.hint().isNull(), expected.hintIsNull);
            EXPECT_EQ(error.httpStatus(), expected.status);
            EXPECT_FALSE(error.message().isEmpty());
        } catch (const NetworkError& error) {
            ASSERT_EQ(expected.outcome, AnswerCase::Network) << error.what();
            EXPECT_EQ(error.httpStatus(), expected.status);
        }
    }
}

TEST(PostgrestBuilderTest, UnreachableServiceIsANetworkError) {
    QUrl closed;
    {
        HttpCaptureServer server; // take a free port, then close it
        closed = server.url();
    }
    Client client(closed, "anon", std::make_shared<MemoryPreferenceStore>(), quietOptions());
    try {
        testing_support::run(client.from("items").select().execute());
        FAIL() << "expected a NetworkError";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.httpStatus(), 0);
    }
}

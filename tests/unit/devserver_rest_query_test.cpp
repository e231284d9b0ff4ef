// The local backend's reading of PostgREST query strings, and the SQL it writes from them:
// names checked against the catalog, values only ever as bound parameters.

#include "rest/rest_query.h"
#include "rest/rest_sql.h"

#include <gtest/gtest.h>

using namespace devserver::rest;

namespace {

// Four tables and three foreign keys: list_members points to lists and profiles, items points to
// lists, and nothing links items to profiles, which the PGRST200 case relies on.
RestCatalog shoppingCatalog() {
    RestCatalog catalog;
    catalog.add(Table{"lists",
                      {{"id", "uuid"},
                       {"name", "text"},
                       {"owner_id", "uuid"},
                       {"position", "integer"},
                       {"invite_code", "text"}},
                      {"id"}});
    catalog.add(
        Table{"list_members", {{"id", "uuid"}, {"list_id", "uuid"}, {"user_id", "uuid"}}, {"id"}});
    catalog.add(Table{"profiles", {{"id", "uuid"}, {"display_name", "text"}}, {"id"}});
    catalog.add(Table{"items",
                      {{"id", "uuid"},
                       {"list_id", "uuid"},
                       {"name", "text"},
                       {"is_checked", "boolean"},
                       {"position", "integer"}},
                      {"id"}});
    catalog.add(ForeignKey{"list_members_list_id_fkey", "list_members", "list_id", "lists", "id"});
    catalog.add(
        ForeignKey{"list_members_user_id_fkey", "list_members", "user_id", "profiles", "id"});
    catalog.add(ForeignKey{"items_list_id_fkey", "items", "list_id", "lists", "id"});
    return catalog;
}

// Lets tests pass query pairs inline; parseParameters is where malformed query strings throw
// RestError.
ReadParameters params(std::vector<std::pair<std::string, std::string>> query) {
    return parseParameters(query);
}

} // namespace

// Covers alias:name::cast, an aliased embed with !inner and nested children, and a hint after "!"
// that names a foreign key; empty parentheses give an embed with no children.
TEST(RestQuery, SelectListsWithAliasesCastsAndEmbeds) {
    const auto fields = parseSelect("id, label:name::text,members:list_members!inner(user_id,"
                                    "profiles(*)),items!items_list_id_fkey()");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].name, "id");
    EXPECT_EQ(fields[1].alias, "label");
    EXPECT_EQ(fields[1].name, "name");
    EXPECT_EQ(fields[1].cast, "text");
    EXPECT_EQ(fields[2].kind, SelectField::Kind::Embed);
    EXPECT_EQ(fields[2].outputName(), "members");
    EXPECT_TRUE(fields[2].inner);
    ASSERT_EQ(fields[2].children.size(), 2u);
    EXPECT_EQ(fields[2].children[1].children[0].kind, SelectField::Kind::Star);
    EXPECT_EQ(fields[3].hint, "items_list_id_fkey");
    EXPECT_TRUE(fields[3].children.empty());
}

TEST(RestQuery, MalformedQueriesAreRefusedWithPgrst100) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"select", "id,items(name"}, // unclosed embed
        {"select", "id,,name"},      // empty field
        {"select", "name!inner"},    // hint without an embed
        {"name", "eq"},              // operator without value
        {"name", "like_any.x"},      // unknown operator
        {"id", "in.1,2"},            // in without parentheses
        {"is_checked", "is.maybe"},  // is with an unknown value
        {"or", "(name.eq.a,name)"},  // logic tree item without operator
        {"or", "name.eq.a"},         // logic tree without parentheses
        {"order", "name.sideways"},  // unknown order modifier
        {"limit", "-1"},
        {"offset", "ten"},
        {"items.name", "eq.x"}, // embedded filters are not supported
    };
    // Each bad pair alone must throw RestError with status 400 and PGRST100; a pair that parses is
    // reported as a failure rather than skipped.
    for (const auto& [key, value] : bad) {
        try {
            (void)params({{key, value}});
            ADD_FAILURE() << key << "=" << value << " was accepted";
        } catch (const RestError& error) {
            EXPECT_EQ(error.status, 400) << key << "=" << value;
            EXPECT_EQ(error.code, "PGRST100") << key << "=" << value;
        }
    }
}

TEST(RestQuery, FiltersAndLogicTrees) {
    // Inside a quoted in-list value, commas stay part of the value and backslash-escaped quotes
    // become plain quotes.
    const auto in = parseFilter("id", R"(in.(1,"a,b","say \"hi\""))");
    EXPECT_EQ(in.op, "in");
    EXPECT_EQ(in.values, (std::vector<std::string>{"1", "a,b", "say \"hi\""}));

    // The not. prefix sets negated, and op is the operator after it.
    const auto negated = parseFilter("name", "not.ilike.*milk*");
    EXPECT_TRUE(negated.negated);
    EXPECT_EQ(negated.op, "ilike");
    EXPECT_EQ(negated.value, "*milk*");

    // Trees nest: a quoted value keeps its comma, and not.and(...) becomes a negated And node
    // whose children are ordinary filters.
    const auto tree = parseLogicTree("or", R"((name.eq."a,b",not.and(position.gt.1,id.in.(x,y))))");
    EXPECT_EQ(tree.kind, Filter::Kind::Or);
    ASSERT_EQ(tree.children.size(), 2u);
    EXPECT_EQ(tree.children[0].value, "a,b");
    EXPECT_EQ(tree.children[1].kind, Filter::Kind::And);
    EXPECT_TRUE(tree.children[1].negated);
    EXPECT_EQ(tree.children[1].children[1].values, (std::vector<std::string>{"x", "y"}));

    // nullslast stores nullsFirst as false; a column with no modifiers is ascending with
    // nullsFirst left unset.
    const auto order = parseOrder("is_checked.desc.nullslast,position");
    ASSERT_EQ(order.size(), 2u);
    EXPECT_TRUE(order[0].descending);
    EXPECT_EQ(order[0].nullsFirst, false);
    EXPECT_FALSE(order[1].descending);
    EXPECT_FALSE(order[1].nullsFirst.has_value());
}

TEST(RestQuery, PreferHeader) {
    const auto prefer = parsePreferences("resolution=merge-duplicates, return=representation,"
                                         "count=exact, tx=rollback");
    EXPECT_EQ(prefer.resolution, "merge-duplicates");
    EXPECT_EQ(prefer.returnKind, "representation");
    EXPECT_EQ(prefer.count, "exact");
    // applied holds three entries for the four preferences given.
    EXPECT_EQ(prefer.applied.size(), 3u);
    // An empty header still gives returnKind minimal.
    EXPECT_EQ(parsePreferences("").returnKind, "minimal");
}

// The hostile text goes into eq, in and ilike filters; none of it may reach the SQL text, and the
// parameters come out in filter order followed by the limit.
TEST(RestSql, ValuesTravelAsParametersNeverAsSqlText) {
    const auto catalog = shoppingCatalog();
    const SqlBuilder builder(catalog);
    const std::string hostile = "x'); DROP TABLE lists; --";
    const auto statement =
        builder.select(*catalog.table("items"),
                       params({{"select", "id,name,lists(name)"},
                               {"name", "eq." + hostile},
                               {"list_id", "in.(\"" + hostile + "\",plain)"},
                               {"or", "(name.ilike.\"*" + hostile + "*\",is_checked.is.true)"},
                               {"order", "is_checked.desc.nullslast,position.asc"},
                               {"limit", "5"}}));
    EXPECT_EQ(statement.text.find("DROP"), std::string::npos) << statement.text;
    ASSERT_EQ(statement.params.size(), 4u);
    EXPECT_EQ(statement.params[0], hostile);
    // The in-list travels as one array parameter, not one parameter per value.
    EXPECT_EQ(statement.params[1], arrayLiteral({hostile, "plain"}));
    // The ilike pattern's * wildcards are turned into %.
    EXPECT_EQ(statement.params[2], "%" + hostile + "%");
    EXPECT_EQ(statement.params[3], "5");
    // Order columns are written as quoted names on the outer alias _t0, with direction and nulls
    // position spelled out.
    EXPECT_NE(statement.text.find("ORDER BY _t0.\"is_checked\" DESC NULLS LAST, "
                                  "_t0.\"position\" ASC"),
              std::string::npos)
        << statement.text;
}

// Unknown or injected column names give 42703, an embed with no foreign key gives PGRST200, and
// the regclass cast is refused with PGRST100.
TEST(RestSql, NamesMustBeInTheCatalog) {
    const auto catalog = shoppingCatalog();
    const SqlBuilder builder(catalog);
    const Table& items = *catalog.table("items");
    struct Case {
        std::vector<std::pair<std::string, std::string>> query;
        int status;
        std::string code;
    };
    const std::vector<Case> cases = {
        {{{"select", "id,\"name; drop table x; --\""}}, 400, "42703"},
        {{{"nme", "eq.milk"}}, 400, "42703"},
        {{{"order", "nme.desc"}}, 400, "42703"},
        {{{"select", "profiles(*)"}}, 400, "PGRST200"}, // items has no key to profiles
        {{{"select", "name::regclass"}}, 400, "PGRST100"},
    };
    for (const auto& c : cases) {
        try {
            (void)builder.select(items, params(c.query));
            ADD_FAILURE() << c.query.front().first << "=" << c.query.front().second;
        } catch (const RestError& error) {
            EXPECT_EQ(error.status, c.status) << c.query.front().second;
            EXPECT_EQ(error.code, c.code) << c.query.front().second;
        }
    }
    // insert is checked on its own because its columns come from the payload, not the query; an
    // unknown one gives PGRST204.
    try {
        (void)builder.insert(items, nlohmann::json::array({{{"nme", "milk"}}}), {"nme"}, "", {},
                             params({}), false);
        ADD_FAILURE() << "unknown payload column accepted";
    } catch (const RestError& error) {
        EXPECT_EQ(error.code, "PGRST204");
    }
}

// From list_members, lists and profiles are to-one embeds built with row_to_json and joined on the
// child's key; from lists, items is to-many, built with json_agg, and !inner adds an EXISTS
// condition.
TEST(RestSql, EmbedsFollowForeignKeysInBothDirections) {
    const auto catalog = shoppingCatalog();
    const SqlBuilder builder(catalog);
    const auto toOne = builder.select(*catalog.table("list_members"),
                                      params({{"select", "lists(*),profiles(display_name)"}}));
    EXPECT_NE(toOne.text.find("row_to_json"), std::string::npos);
    EXPECT_NE(toOne.text.find("_t1.\"id\" = _t0.\"list_id\""), std::string::npos) << toOne.text;
    const auto toMany =
        builder.select(*catalog.table("lists"), params({{"select", "id,items!inner(name)"}}));
    EXPECT_NE(toMany.text.find("json_agg"), std::string::npos);
    EXPECT_NE(toMany.text.find("_t1.\"list_id\" = _t0.\"id\""), std::string::npos) << toMany.text;
    EXPECT_NE(toMany.text.find("EXISTS"), std::string::npos) << toMany.text;
}

// remove and update with no filter must throw; the same remove with an id filter goes through, so
// the refusal comes from the missing filter.
TEST(RestSql, UnfilteredUpdatesAndDeletesAreRefused) {
    const auto catalog = shoppingCatalog();
    const SqlBuilder builder(catalog);
    const Table& items = *catalog.table("items");
    EXPECT_THROW((void)builder.remove(items, params({}), false), RestError);
    EXPECT_THROW((void)builder.update(items, {{"name", "x"}}, params({}), false), RestError);
    EXPECT_NO_THROW((void)builder.remove(items, params({{"id", "eq.1"}}), false));
}

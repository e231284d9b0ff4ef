/*
 * Assembles the catalog through successive add calls: four tables, each given as column name and
 * type pairs followed by its primary-key columns, then three foreign keys, then one function with
 * a single text argument that returns a set. Each call builds a new catalog value. The names and
 * types here are all the parsers can match against.
 */
#pragma once

// The REST catalog of the backend's tables, built by hand so that fuzz targets need no
// database: the names the query and body parsers check against.

#include "rest/rest_catalog.h"

namespace devserver_fuzz {

inline devserver::rest::RestCatalog shoppingCatalog() {
    using namespace devserver::rest;
    RestCatalog catalog;
    catalog.add(Table{"lists",
                      {{"id", "uuid"},
                       {"name", "text"},
                       {"owner_id", "uuid"},
                       {"position", "integer"},
                       {"invite_code", "text"},
                       {"created_at", "timestamp without time zone"}},
                      {"id"}});
    catalog.add(
        Table{"list_members", {{"id", "uuid"}, {"list_id", "uuid"}, {"user_id", "uuid"}}, {"id"}});
    catalog.add(
        Table{"profiles", {{"id", "uuid"}, {"email", "text"}, {"display_name", "text"}}, {"id"}});
    catalog.add(Table{"items",
                      {{"id", "uuid"},
                       {"list_id", "uuid"},
                       {"name", "text"},
                       {"quantity", "integer"},
                       {"is_checked", "boolean"},
                       {"position", "integer"}},
                      {"id"}});
    // Each foreign key reads as constraint name, child table, child column, parent table, parent
    // column. All the tables it names are added above.
    catalog.add(ForeignKey{"list_members_list_id_fkey", "list_members", "list_id", "lists", "id"});
    catalog.add(
        ForeignKey{"list_members_user_id_fkey", "list_members", "user_id", "profiles", "id"});
    catalog.add(ForeignKey{"items_list_id_fkey", "items", "list_id", "lists", "id"});
    Function join;
    join.name = "join_list_by_invite_code";
    join.arguments = {{"code", "text", false}};
    join.returnsSet = true;
    catalog.add(join);
    return catalog;
}

} // namespace devserver_fuzz

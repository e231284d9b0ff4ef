/*
 * Builds the local schema once, on the first call, and returns the same object from then on. Each
 * table lists its named data columns as text or integer, and the flag marks `profiles` as
 * local-only. The ticked flag and the positions are integers, and every date-time is text.
 */
#include "models/local_schema.h"

using powersync::Column;
using powersync::ColumnType;
using powersync::Schema;
using powersync::Table;

namespace {

// Makes a column of the given type from a Latin-1 name.
Column text(const char* name) {
    return Column{QString::fromLatin1(name), ColumnType::Text};
}
Column integer(const char* name) {
    return Column{QString::fromLatin1(name), ColumnType::Integer};
}

Schema buildLocalSchema() {
    return Schema{{
        Table{QStringLiteral("profiles"),
              {text("email"), text("display_name"), text("avatar_url"), text("color"),
               text("fcm_token"), text("created_at"), text("updated_at")},
              /*localOnly=*/true},
        Table{QStringLiteral("lists"),
              {text("name"), text("owner_id"), integer("position"), text("invite_code"),
               text("created_at"), text("updated_at")}},
        Table{QStringLiteral("list_members"),
              {text("list_id"), text("user_id"), text("created_at")}},
        Table{QStringLiteral("items"),
              {text("list_id"), text("name"), integer("quantity"), text("unit"), text("added_by"),
               text("checked_by"), integer("position"), integer("is_checked"), text("checked_at"),
               text("created_at"), text("updated_at")}},
    }};
}

} // namespace

const powersync::Schema& localSchema() {
    // A function-local static: C++ initialises it once even when threads race, and every call
    // returns a reference to that one object.
    static const Schema schema = buildLocalSchema();
    return schema;
}

#pragma once

#include "platform/sync/schema.h"

// The tables of a user's local database, handed to the sync client whenever it opens one.
// `profiles` is a local-only cache filled by the app; `lists`, `list_members` and `items` hold
// the rows the sync service grants the user, and every local write to them is queued for
// upload. Booleans are stored as integers 0 and 1, date-times as ISO 8601 texts.
[[nodiscard]] const powersync::Schema& localSchema();

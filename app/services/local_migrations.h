#pragma once

#include <qcorotask.h>

namespace powersync {
class Database;
}

// The application's own tables in a user's local database, beside the tables the sync client
// manages. Each migration has a number; the database's PRAGMA user_version holds the number of
// the last one applied, and the migrations above it run in order, each in one transaction with
// the version bump. The sync core keeps its own version elsewhere, so the two never meet.
class LocalMigrations {
public:
    LocalMigrations() = delete;

    // The number of the newest migration.
    [[nodiscard]] static int latestVersion();

    // Brings the database up to latestVersion(). Safe to call again; throws the database's
    // error when a migration fails (that migration is rolled back and the version kept).
    static QCoro::Task<> apply(powersync::Database& database);
};

#pragma once

#include "platform/sync/credentials.h"

#include <optional>
#include <qcorotask.h>

namespace powersync {

class Database;

// The application's bridge to its backend: who the user is for the sync service, and how queued
// local changes reach the backend. Both are called on the thread that owns the Database, one
// call at a time.
class BackendConnector {
public:
    virtual ~BackendConnector() = default;

    // Credentials for the sync service, or nothing when no usable session exists (the client
    // then retries later). Called at every connect, after a 401 and when the token expires.
    virtual QCoro::Task<std::optional<Credentials>> fetchCredentials() = 0;

    // Sends queued changes to the backend: typically takes database.getNextCrudTransaction(),
    // sends it and completes it. Called while the queue is not empty and the client is
    // connected. A transaction left incomplete is handed over again after the retry delay.
    virtual QCoro::Task<> uploadData(Database& database) = 0;
};

} // namespace powersync

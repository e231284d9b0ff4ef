#pragma once

// What the sync endpoints did, per user, for the admin endpoint: how many streams are open and
// how many times their checkpoints were read from the log (a stream reads one only when its
// user's buckets or write checkpoints changed).

#include <map>
#include <mutex>
#include <string>

namespace devserver::sync {

class SyncStats {
public:
    struct User {
        int openStreams = 0;
        long long snapshotsRead = 0;
    };

    void streamOpened(const std::string& userId) {
        change(userId, [](User& u) { ++u.openStreams; });
    }
    void streamClosed(const std::string& userId) {
        change(userId, [](User& u) { --u.openStreams; });
    }
    void snapshotRead(const std::string& userId) {
        change(userId, [](User& u) { ++u.snapshotsRead; });
    }

    [[nodiscard]] User forUser(const std::string& userId) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_users.find(userId);
        return it == m_users.end() ? User{} : it->second;
    }

private:
    template <typename Change> void change(const std::string& userId, Change apply) {
        std::lock_guard lock(m_mutex);
        apply(m_users[userId]);
    }

    mutable std::mutex m_mutex;
    std::map<std::string, User> m_users;
};

} // namespace devserver::sync

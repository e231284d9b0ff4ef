#pragma once

// Fault switches for tests: off unless a test turns them on through the admin endpoint.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace devserver {

struct FaultAction {
    int failStatus = 0;            // answer with this HTTP status instead of handling the request
    int delayMs = 0;               // wait this long before handling the request
    bool dropConnection = false;   // close the connection without an answer
    bool cutStreamMidLine = false; // sync stream: send half a line, then close
};

class Faults {
public:
    // Arms `action` for the next `count` requests of `route` (e.g. "rest/items", "sync/stream",
    // "auth/token", "write-checkpoint").
    void arm(const std::string& route, FaultAction action, int count) {
        std::lock_guard lock(m_mutex);
        m_armed[route] = {action, count};
    }

    // Takes one armed action for a request of `route`, if any.
    [[nodiscard]] std::optional<FaultAction> take(const std::string& route) {
        std::lock_guard lock(m_mutex);
        auto it = m_armed.find(route);
        if (it == m_armed.end()) {
            return std::nullopt;
        }
        FaultAction action = it->second.action;
        if (--it->second.remaining <= 0) {
            m_armed.erase(it);
        }
        return action;
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_armed.clear();
    }

private:
    struct Armed {
        FaultAction action;
        int remaining = 0;
    };
    std::mutex m_mutex;
    std::map<std::string, Armed> m_armed;
};

} // namespace devserver

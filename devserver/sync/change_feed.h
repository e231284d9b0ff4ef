#pragma once

// Wakes the open sync streams when the operation log or a write checkpoint changes. One
// background thread LISTENs on the database and counts notifications; each stream remembers
// the count it last caught up with and waits for it to move.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace devserver::sync {

// The notification channel the operation log triggers and write checkpoints signal on.
inline constexpr const char* kChangeChannel = "brelo_sync";

class ChangeFeed {
public:
    explicit ChangeFeed(std::string databaseUri);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    // Changes seen so far. Read it before looking at the database; any change committed after
    // that moves it.
    [[nodiscard]] std::uint64_t generation() const;

    // Blocks until the generation differs from `seen`, `until` passes or the feed stops.
    void waitForChange(std::uint64_t seen, std::chrono::steady_clock::time_point until) const;

    // Wakes every waiting stream, as a change would.
    void signal();

private:
    void listen();

    const std::string m_databaseUri;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_generation = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_listener;
};

} // namespace devserver::sync

#pragma once

// Wakes the open sync streams when something they send changes. One background thread LISTENs
// on the database; the operation log names the bucket that changed ("b:<bucket>"), and changes
// to a user's set of buckets or write checkpoints name the user ("u:<user id>"). Each stream
// subscribes with its user and buckets and is woken only for those.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace devserver::sync {

// The notification channel of the operation log, write checkpoints and memberships.
inline constexpr const char* kChangeChannel = "brelo_sync";

class ChangeFeed {
public:
    explicit ChangeFeed(std::string databaseUri);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    // One stream's interest, registered for as long as it lives.
    class Subscription {
    public:
        Subscription(ChangeFeed& feed, std::string userId);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        // Changes seen so far. Read it before looking at the database; any change of interest
        // committed after that moves it.
        [[nodiscard]] std::uint64_t generation() const;

        // The buckets the stream now sends. A bucket new to the set counts as a change: it may
        // have changed between the read that found it and this call.
        void setBuckets(std::set<std::string> buckets);

        // Blocks until the generation differs from `seen`, `until` passes or the feed stops.
        void waitForChange(std::uint64_t seen, std::chrono::steady_clock::time_point until) const;

    private:
        friend class ChangeFeed;
        ChangeFeed& m_feed;
        const std::string m_userId;
        std::set<std::string> m_buckets; // guarded by the feed's mutex
        std::uint64_t m_generation = 0;  // guarded by the feed's mutex
    };

    // Applies one notification payload.
    void notify(std::string_view payload);
    // Wakes every stream, as when notifications may have been missed.
    void notifyAll();

private:
    void listen();

    const std::string m_databaseUri;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::set<Subscription*> m_subscriptions;
    bool m_stopping = false;
    std::thread m_listener;
};

} // namespace devserver::sync

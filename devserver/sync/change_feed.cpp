/*
 * Fans database notifications out to the open sync streams. A background thread keeps its own
 * connection listening on the change channel and passes each payload to notify, which bumps the
 * generation of matching subscriptions and wakes waiters on one condition variable. A stream reads
 * its generation, queries the database, then waits for the generation to move. Subscriptions
 * register under the feed's mutex, so the feed must outlive them all.
 */
#include "change_feed.h"

#include <iostream>
#include <pqxx/pqxx>

namespace devserver::sync {
namespace {

// Forwards each payload on kChangeChannel to the feed. In listen it is declared after the
// connection, so it is destroyed first.
class Receiver : public pqxx::notification_receiver {
public:
    Receiver(pqxx::connection_base& connection, ChangeFeed& feed)
        : pqxx::notification_receiver(connection, kChangeChannel)
        , m_feed(feed) {}

    void operator()(const std::string& payload, int /*backendPid*/) override {
        m_feed.notify(payload);
    }

private:
    ChangeFeed& m_feed;
};

} // namespace

ChangeFeed::Subscription::Subscription(ChangeFeed& feed, std::string userId)
    : m_feed(feed)
    , m_userId(std::move(userId)) {
    std::lock_guard lock(m_feed.m_mutex);
    m_feed.m_subscriptions.insert(this);
}

ChangeFeed::Subscription::~Subscription() {
    std::lock_guard lock(m_feed.m_mutex);
    m_feed.m_subscriptions.erase(this);
}

std::uint64_t ChangeFeed::Subscription::generation() const {
    std::lock_guard lock(m_feed.m_mutex);
    return m_generation;
}

// Bumps the generation at most once, and only when the new set holds a bucket missing from the old
// one; merely dropping buckets wakes nobody.
void ChangeFeed::Subscription::setBuckets(std::set<std::string> buckets) {
    std::lock_guard lock(m_feed.m_mutex);
    for (const auto& bucket : buckets) {
        if (!m_buckets.contains(bucket)) {
            ++m_generation;
            break;
        }
    }
    m_buckets = std::move(buckets);
}

void ChangeFeed::Subscription::waitForChange(std::uint64_t seen,
                                             std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(m_feed.m_mutex);
    m_feed.m_changed.wait_until(lock, until,
                                [&] { return m_generation != seen || m_feed.m_stopping; });
}

ChangeFeed::ChangeFeed(std::string databaseUri)
    : m_databaseUri(std::move(databaseUri)) {
    m_listener = std::thread([this] { listen(); });
}

ChangeFeed::~ChangeFeed() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_listener.join();
}

// A payload without a "b:" or "u:" prefix, including one shorter than two characters, wakes every
// stream. "b:lists" bumps only the subscriptions holding bucket "lists", and "u:42" bumps only
// those of user 42.
void ChangeFeed::notify(std::string_view payload) {
    const bool isBucket = payload.substr(0, 2) == "b:";
    const bool isUser = payload.substr(0, 2) == "u:";
    if (!isBucket && !isUser) {
        notifyAll();
        return;
    }
    const std::string name(payload.substr(2));
    bool woke = false;
    {
        std::lock_guard lock(m_mutex);
        for (Subscription* subscription : m_subscriptions) {
            if (isBucket ? subscription->m_buckets.contains(name)
                         : subscription->m_userId == name) {
                ++subscription->m_generation;
                woke = true;
            }
        }
    }
    if (woke) {
        m_changed.notify_all();
    }
}

void ChangeFeed::notifyAll() {
    {
        std::lock_guard lock(m_mutex);
        for (Subscription* subscription : m_subscriptions) {
            ++subscription->m_generation;
        }
    }
    m_changed.notify_all();
}

void ChangeFeed::listen() {
    bool reportedFailure = false;
    const auto stopping = [this] {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    };
    // await_notification waits at most 250 ms, so a stop is noticed within that time. The 500 ms
    // pause after a failure ends early on the destructor's notify_all.
    while (!stopping()) {
        try {
            pqxx::connection connection(m_databaseUri);
            Receiver receiver(connection, *this);
            // Anything committed while nobody was listening has to be looked at too.
            notifyAll();
            reportedFailure = false;
            while (!stopping()) {
                connection.await_notification(0, 250'000);
            }
        } catch (const std::exception& error) {
            // Logs once per outage; a successful reconnect clears the flag.
            if (!reportedFailure) {
                std::cerr << "sync: change notifications interrupted: " << error.what() << '\n';
                reportedFailure = true;
            }
            notifyAll();
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_stopping; });
        }
    }
}

} // namespace devserver::sync

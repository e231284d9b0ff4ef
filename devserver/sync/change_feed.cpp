#include "change_feed.h"

#include <iostream>
#include <pqxx/pqxx>

namespace devserver::sync {
namespace {

class Receiver : public pqxx::notification_receiver {
public:
    Receiver(pqxx::connection_base& connection, ChangeFeed& feed)
        : pqxx::notification_receiver(connection, kChangeChannel)
        , m_feed(feed) {}

    void operator()(const std::string& /*payload*/, int /*backendPid*/) override {
        m_feed.signal();
    }

private:
    ChangeFeed& m_feed;
};

} // namespace

ChangeFeed::ChangeFeed(std::string databaseUri)
    : m_databaseUri(std::move(databaseUri)) {
    m_listener = std::thread([this] { listen(); });
}

ChangeFeed::~ChangeFeed() {
    m_stopping = true;
    signal();
    m_listener.join();
}

std::uint64_t ChangeFeed::generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

void ChangeFeed::waitForChange(std::uint64_t seen,
                               std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, until, [&] { return m_generation != seen || m_stopping; });
}

void ChangeFeed::signal() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

void ChangeFeed::listen() {
    bool reportedFailure = false;
    while (!m_stopping) {
        try {
            pqxx::connection connection(m_databaseUri);
            Receiver receiver(connection, *this);
            // Anything committed while nobody was listening has to be looked at too.
            signal();
            reportedFailure = false;
            while (!m_stopping) {
                connection.await_notification(0, 250'000);
            }
        } catch (const std::exception& error) {
            if (!reportedFailure) {
                std::cerr << "sync: change notifications interrupted: " << error.what() << '\n';
                reportedFailure = true;
            }
            signal();
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return !!m_stopping; });
        }
    }
}

} // namespace devserver::sync

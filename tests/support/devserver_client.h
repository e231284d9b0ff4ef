#pragma once

// Plain HTTP access to the running local backend, for protocol tests and benchmarks of the
// backend itself: users with a ready session (admin endpoint), REST calls, write checkpoints
// and a reader for the sync stream. Application code never uses this.

#include "config/env_config.h"
#include "support/local_backend.h"

#include <QUuid>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct BackendUser {
    std::string id;
    std::string accessToken;
};

class LocalBackend {
public:
    LocalBackend()
        : m_api(EnvConfig::supabaseUrl().toStdString())
        , m_sync(EnvConfig::powerSyncUrl().toStdString())
        , m_anonKey(EnvConfig::supabaseAnonKey().toStdString()) {
        m_api.set_read_timeout(120, 0);
        m_sync.set_read_timeout(120, 0);
    }

    [[nodiscard]] const std::string& syncUrl() const { return m_syncUrl; }

    // A new user (unique e-mail address) with a signed-in session.
    [[nodiscard]] BackendUser createUser(const std::string& name) {
        const std::string email = name + "-" +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() +
                                  "@example.test";
        const auto session = local_backend::signIn(email, name);
        return {session.at("user").at("id").get<std::string>(),
                session.at("access_token").get<std::string>()};
    }

    // Arms a fault switch, e.g. {"route": "sync/stream", "cut_stream": true}.
    void armFault(const nlohmann::json& fault) {
        (void)local_backend::admin("/__admin/faults", fault);
    }
    void setAccessTokenLifetime(int seconds) {
        (void)local_backend::admin("/__admin/settings", {{"access_token_lifetime", seconds}});
    }
    // Clears faults and restores changed settings.
    void reset() { local_backend::resetBackend(); }

    // A REST request as `user`; `method` is POST, PATCH or DELETE, `target` e.g.
    // "/rest/v1/items?id=eq.<id>". Returns the HTTP status.
    int rest(const std::string& method, const std::string& target, const BackendUser& user,
             const nlohmann::json& body = nullptr) {
        httplib::Request request;
        request.method = method;
        request.path = target;
        request.headers = {{"apikey", m_anonKey},
                           {"Authorization", "Bearer " + user.accessToken},
                           {"Content-Type", "application/json"},
                           {"Prefer", "return=minimal"}};
        if (!body.is_null()) {
            request.body = body.dump();
        }
        const auto result = m_api.send(request);
        return result ? result->status : -1;
    }

    // GET /write-checkpoint2.json on the sync service; nullopt unless it answered 200.
    [[nodiscard]] std::optional<std::int64_t> writeCheckpoint(const std::string& authorization,
                                                              const std::string& clientId) {
        const auto result = m_sync.Get("/write-checkpoint2.json?client_id=" + clientId,
                                       {{"Authorization", authorization}});
        if (!result || result->status != 200) {
            return std::nullopt;
        }
        return std::stoll(nlohmann::json::parse(result->body)
                              .at("data")
                              .at("write_checkpoint")
                              .get<std::string>());
    }

private:
    httplib::Client m_api;
    httplib::Client m_sync;
    const std::string m_syncUrl = EnvConfig::powerSyncUrl().toStdString();
    const std::string m_anonKey;
};

// Reads POST /sync/stream on a thread of its own and hands out its lines as they arrive.
class SyncStreamReader {
public:
    // Waits this long for an expected line or checkpoint before giving up (they normally come
    // at once; the wait only keeps a broken server from hanging a test).
    static constexpr auto kLineWait = std::chrono::seconds(60);

    SyncStreamReader(const std::string& syncUrl, const std::string& authorization,
                     const nlohmann::json& body)
        : m_client(syncUrl) {
        m_client.set_read_timeout(300, 0);
        m_thread = std::thread([this, authorization, text = body.dump()] {
            httplib::Request request;
            request.method = "POST";
            request.path = "/sync/stream";
            request.headers = {{"Authorization", authorization},
                               {"Accept", "application/x-ndjson"}};
            request.body = text;
            request.set_header("Content-Type", "application/json");
            request.response_handler = [this](const httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                m_status = response.status;
                m_changed.notify_all();
                return true;
            };
            request.content_receiver = [this](const char* data, std::size_t length, std::uint64_t,
                                              std::uint64_t) {
                std::lock_guard lock(m_mutex);
                m_body.append(data, length);
                m_pending.append(data, length);
                for (auto end = m_pending.find('\n'); end != std::string::npos;
                     end = m_pending.find('\n')) {
                    std::string line = m_pending.substr(0, end);
                    m_pending.erase(0, end + 1);
                    if (!line.empty()) {
                        m_lines.push_back(std::move(line));
                    }
                }
                m_changed.notify_all();
                return !m_stopping;
            };
            const auto result = m_client.send(request);
            std::lock_guard lock(m_mutex);
            m_ended = true;
            if (m_status == 0 && result) {
                m_status = result->status;
            }
            m_changed.notify_all();
        });
    }

    ~SyncStreamReader() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_client.stop();
        m_thread.join();
    }

    SyncStreamReader(const SyncStreamReader&) = delete;
    SyncStreamReader& operator=(const SyncStreamReader&) = delete;

    // The response status (0 if the connection failed before any answer).
    int status() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kLineWait, [&] { return m_status != 0 || m_ended; });
        return m_status;
    }

    // The next complete line, or nothing when the stream ended (or nothing came in time).
    std::optional<nlohmann::json> nextLine() {
        return nextLineBefore(std::chrono::steady_clock::now() + kLineWait);
    }

    // The lines up to and including the next checkpoint_complete, keep-alives left out. Stops
    // early (without a checkpoint_complete at the end) when the stream ends or no checkpoint
    // completes within the wait (keep-alives do not extend it).
    std::vector<nlohmann::json> nextCheckpoint() {
        const auto deadline = std::chrono::steady_clock::now() + kLineWait;
        std::vector<nlohmann::json> lines;
        while (auto line = nextLineBefore(deadline)) {
            if (line->contains("token_expires_in")) {
                continue;
            }
            lines.push_back(*line);
            if (line->contains("checkpoint_complete")) {
                break;
            }
        }
        return lines;
    }

    // Waits for the stream to end; true if it did.
    bool waitForEnd() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kLineWait, [&] { return m_ended; });
    }

    // Bytes after the last newline (a cut line), once the stream ended.
    std::string unterminatedRest() {
        std::lock_guard lock(m_mutex);
        return m_pending;
    }

    std::string body() {
        std::lock_guard lock(m_mutex);
        return m_body;
    }

private:
    std::optional<nlohmann::json> nextLineBefore(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, deadline, [&] { return !m_lines.empty() || m_ended; });
        if (m_lines.empty()) {
            return std::nullopt;
        }
        const std::string line = std::move(m_lines.front());
        m_lines.pop_front();
        return nlohmann::json::parse(line);
    }

    httplib::Client m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    std::string m_pending;
    std::string m_body;
    int m_status = 0;
    bool m_ended = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace testing_support

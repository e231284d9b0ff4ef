#include "sync_stream.h"

#include "checkpoint_tracker.h"
#include "oplog_store.h"
#include "sync_lines.h"

#include <chrono>
#include <httplib.h>
#include <iostream>
#include <set>
#include <vector>

namespace devserver::sync {
namespace {

using namespace std::chrono_literals;

// Lines of one checkpoint go out in as few writes as possible (small TCP segments would wait
// for acknowledgements), but a large initial download is passed on in pieces of this size.
constexpr std::size_t kFlushThreshold = 64 * 1024;

// Operations read from the log at a time, and sent in one data line.
constexpr std::size_t kPageSize = 1000;

// How often a waiting stream looks whether the server is shutting down or the client left.
constexpr auto kStopPollInterval = 500ms;

std::int64_t epochSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point steadyAt(std::int64_t epochSecond) {
    const auto wait = std::chrono::seconds(epochSecond - epochSeconds());
    return std::chrono::steady_clock::now() + wait;
}

class LineWriter {
public:
    explicit LineWriter(httplib::DataSink& sink)
        : m_sink(sink) {}

    void append(const std::string& lines) { m_buffer += lines; }

    [[nodiscard]] bool flushIfLarge() { return m_buffer.size() < kFlushThreshold || flush(); }

    [[nodiscard]] bool flush() {
        if (m_buffer.empty()) {
            return true;
        }
        const bool written = m_sink.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return written;
    }

    // Writes the buffer up to the middle of its last line and drops the rest.
    void writeUpToMiddleOfLastLine() {
        const std::size_t lastLineStart =
            m_buffer.size() < 2 ? 0 : m_buffer.rfind('\n', m_buffer.size() - 2) + 1;
        const std::size_t cut = lastLineStart + (m_buffer.size() - lastLineStart) / 2;
        (void)m_sink.write(m_buffer.data(), cut);
        m_buffer.clear();
    }

private:
    httplib::DataSink& m_sink;
    std::string m_buffer;
};

// Counts a stream as open for as long as it runs.
class CountedAsOpen {
public:
    CountedAsOpen(SyncStats& stats, std::string userId)
        : m_stats(stats)
        , m_userId(std::move(userId)) {
        m_stats.streamOpened(m_userId);
    }
    ~CountedAsOpen() { m_stats.streamClosed(m_userId); }
    CountedAsOpen(const CountedAsOpen&) = delete;
    CountedAsOpen& operator=(const CountedAsOpen&) = delete;

private:
    SyncStats& m_stats;
    const std::string m_userId;
};

} // namespace

SyncStream::SyncStream(StreamRequest request, StreamOptions options, ConnectionPool& pool,
                       ChangeFeed& feed, SyncStats& stats, std::function<bool()> serverRunning,
                       std::unique_ptr<StreamLimiter::Slot> slot)
    : m_request(std::move(request))
    , m_options(std::move(options))
    , m_pool(pool)
    , m_feed(feed)
    , m_stats(stats)
    , m_serverRunning(std::move(serverRunning))
    , m_slot(std::move(slot)) {}

bool SyncStream::run(httplib::DataSink& sink) {
    const CountedAsOpen counted(m_stats, m_options.userId);
    OplogStore store(m_pool);
    ChangeFeed::Subscription changes(m_feed, m_options.userId);
    CheckpointTracker tracker(m_request.bucketPositions);
    LineWriter writer(sink);
    const std::int64_t expiresAt = m_options.tokenExpiresAt;
    std::int64_t nextKeepAlive = nextKeepAliveAt(epochSeconds(), expiresAt);
    bool first = true;
    std::uint64_t seen = changes.generation();

    try {
        while (m_serverRunning()) {
            const std::int64_t now = epochSeconds();
            if (now >= expiresAt) {
                writer.append(keepAliveLine(0));
                if (writer.flush()) {
                    sink.done();
                }
                return true;
            }
            if (now >= nextKeepAlive) {
                writer.append(keepAliveLine(expiresAt - now));
                if (!writer.flush()) {
                    return false;
                }
                nextKeepAlive = nextKeepAliveAt(now, expiresAt);
            }

            if (first || changes.generation() != seen) {
                seen = changes.generation();
                const Snapshot snapshot =
                    store.readSnapshot(m_options.userId, m_request.clientId, m_request.only);
                m_stats.snapshotRead(m_options.userId);
                std::set<std::string> buckets;
                for (const auto& bucket : snapshot.buckets) {
                    buckets.insert(bucket.bucket);
                }
                changes.setBuckets(std::move(buckets));
                if (auto plan = tracker.next(snapshot)) {
                    writer.append(plan->checkpointLine);
                    std::vector<std::string> fetched;
                    for (const auto& fetch : plan->fetches) {
                        fetched.push_back(fetch.bucket);
                        // Page by page: the client applies one page while the next is read.
                        std::int64_t after = fetch.after;
                        while (true) {
                            auto page = store.readOperationPage(fetch.bucket, after, plan->lastOpId,
                                                                kPageSize + 1);
                            const bool more = page.size() > kPageSize;
                            if (more) {
                                page.pop_back();
                            }
                            if (page.empty()) {
                                break;
                            }
                            writer.append(dataLines(fetch.bucket, after, page, m_request.rawData,
                                                    kPageSize, more));
                            after = page.back().opId;
                            if (!writer.flushIfLarge()) {
                                return false;
                            }
                            if (!more) {
                                break;
                            }
                        }
                    }
                    // Operations compacted while they were read may have moved beyond this
                    // checkpoint: then it is left incomplete, and the next one (which the
                    // operations they moved to bring about) completes it.
                    if (store.compactionTarget(fetched) <= plan->lastOpId) {
                        writer.append(checkpointCompleteLine(plan->lastOpId));
                    }
                    if (first && m_options.cutMidLine) {
                        writer.writeUpToMiddleOfLastLine();
                        return false;
                    }
                    if (!writer.flush()) {
                        return false;
                    }
                }
                first = false;
                continue; // something may have changed while this checkpoint was built
            }

            // A client that went away must not keep this connection thread until the next
            // keep-alive finds out.
            if (!sink.is_writable()) {
                return false;
            }
            changes.waitForChange(seen,
                                  std::min(steadyAt(nextKeepAlive),
                                           std::chrono::steady_clock::now() + kStopPollInterval));
        }
    } catch (const std::exception& error) {
        // The client reconnects after its retry delay, by which time the database may be back.
        std::cerr << "sync: stream for user " << m_options.userId
                  << " ended by an error: " << error.what() << '\n';
    }
    if (writer.flush()) {
        sink.done();
    }
    return true;
}

} // namespace devserver::sync

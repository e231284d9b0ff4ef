// How fast a change reaches another user's open sync stream on the local backend: from sending
// a REST write as user A to the checkpoint_complete that carries it on user B's stream, over
// 200 writes on loopback. Needs the backend running (scripts/backend-up.sh). Prints figures.

#include "support/devserver_client.h"

#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A random UUID as text without braces, so each run creates fresh list, item, membership and
// client ids.
std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Nearest rank on a sorted copy: index = round(p × (n − 1)). With 200 samples, p = 0.95 gives
// 189.05 + 0.5, which truncates to index 189, and p = 1.0 gives index 199, the maximum.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Uses the steady clock, so changes to the wall clock do not affect the figures.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// True when one of the checkpoint's data lines puts `itemId` with `name`.
bool carries(const std::vector<json>& lines, const std::string& itemId, const std::string& name) {
    // Lines without "data", such as the checkpoint and checkpoint_complete lines, are skipped.
    for (const auto& line : lines) {
        if (!line.contains("data")) {
            continue;
        }
        for (const auto& op : line["data"]["data"]) {
            if (op["object_id"] == itemId && op["op"] == "PUT" &&
                json::parse(op["data"].get<std::string>())["name"] == name) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int main() {
    constexpr int kWarmUp = 10;
    constexpr int kWrites = 200;
    try {
        testing_support::LocalBackend backend;
        const auto writer = backend.createUser("bench-writer");
        const auto reader = backend.createUser("bench-reader");
        const std::string listId = newId();
        const std::string itemId = newId();
        const std::string stamp = "2024-05-01T10:00:00.000";
        // The writer creates the list, the reader joins it as a member, and the writer creates the
        // item. Each step must answer 201.
        if (backend.rest("POST", "/rest/v1/lists", writer,
                         {{"id", listId},
                          {"name", "Bench"},
                          {"owner_id", writer.id},
                          {"position", 0},
                          {"created_at", stamp},
                          {"updated_at", stamp}}) != 201 ||
            backend.rest("POST", "/rest/v1/list_members", reader,
                         {{"id", newId()},
                          {"list_id", listId},
                          {"user_id", reader.id},
                          {"created_at", stamp}}) != 201 ||
            backend.rest("POST", "/rest/v1/items", writer,
                         {{"id", itemId},
                          {"list_id", listId},
                          {"name", "start"},
                          {"position", 0},
                          {"is_checked", false},
                          {"created_at", stamp},
                          {"updated_at", stamp}}) != 201) {
            std::fprintf(stderr, "could not set up the list\n");
            return 1;
        }

        // The reader's stream asks for raw_data, which is why carries() parses each op's data from
        // a string.
        testing_support::SyncStreamReader stream(
            backend.syncUrl(), "Token " + reader.accessToken,
            {{"buckets", json::array()}, {"raw_data", true}, {"client_id", newId()}});
        // Waits for the first checkpoint before any write, so the initial sync is not timed as
        // part of write 0.
        if (stream.status() != 200 || stream.nextCheckpoint().empty()) {
            std::fprintf(stderr, "the sync stream did not open\n");
            return 1;
        }

        std::vector<double> endToEnd;
        std::vector<double> restRoundTrip;
        std::vector<double> afterCommit;
        for (int i = 0; i < kWarmUp + kWrites; ++i) {
            const std::string name = "item " + std::to_string(i);
            const auto start = Clock::now();
            if (backend.rest("PATCH", "/rest/v1/items?id=eq." + itemId, writer, {{"name", name}}) !=
                204) {
                std::fprintf(stderr, "write %d failed\n", i);
                return 1;
            }
            const double rest = millisecondsSince(start);
            // Reads checkpoints until one carries this write's name. Checkpoints without it are
            // consumed and skipped.
            for (;;) {
                const auto lines = stream.nextCheckpoint();
                // An empty batch, or one that does not end in checkpoint_complete, means the
                // stream stopped.
                if (lines.empty() || !lines.back().contains("checkpoint_complete")) {
                    std::fprintf(stderr, "the stream ended before write %d arrived\n", i);
                    return 1;
                }
                if (carries(lines, itemId, name)) {
                    break;
                }
            }
            if (i >= kWarmUp) {
                endToEnd.push_back(millisecondsSince(start));
                restRoundTrip.push_back(rest);
                // For example, 12.4 ms end to end minus a 3.1 ms REST answer gives 9.3 ms from
                // commit to checkpoint.
                afterCommit.push_back(endToEnd.back() - rest);
            }
        }

        std::printf("sync latency over %d REST writes (loopback):\n", kWrites);
        std::printf("  write sent -> checkpoint_complete on the other user's stream: "
                    "median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                    percentile(endToEnd, 0.5), percentile(endToEnd, 0.95),
                    percentile(endToEnd, 1.0));
        std::printf("  of which the REST round trip:                                  "
                    "median %.2f ms, p95 %.2f ms\n",
                    percentile(restRoundTrip, 0.5), percentile(restRoundTrip, 0.95));
        std::printf("  from the REST answer (write committed) to checkpoint_complete:  "
                    "median %.2f ms, p95 %.2f ms\n",
                    percentile(afterCommit, 0.5), percentile(afterCommit, 0.95));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}

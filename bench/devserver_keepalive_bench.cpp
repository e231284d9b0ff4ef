// Small requests to the local backend on a kept-alive connection, against the same requests on
// a fresh connection each: a kept-alive request should cost no more than a fresh one (it skips
// the connection set-up). When the server writes an answer's headers and body separately
// without TCP_NODELAY, the body waits for the client's delayed acknowledgement (~40 ms on
// Linux) on every kept-alive request, and the ratio shows it.
// Needs the local backend up (scripts/backend-up.sh). Prints medians and the ratio.

#include "support/local_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace backend = testing_support::local_backend;
using nlohmann::json;

namespace {

constexpr int kSamples = 200;

std::string uuid4() {
    static std::mt19937_64 random{std::random_device{}()};
    const auto a = random();
    const auto b = random();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

double medianMs(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// One request on `client`; its time in milliseconds, or a negative number when it failed.
using Request = std::function<bool(httplib::Client&)>;

double timed(httplib::Client& client, const Request& request) {
    const auto start = std::chrono::steady_clock::now();
    if (!request(client)) {
        std::fprintf(stderr, "a request failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A client that sends each request at once, as Qt's and browsers' HTTP clients do: otherwise a
// request body written after its headers waits for the server's delayed acknowledgement, and
// the figures would show the client's delay instead of the server's.
httplib::Client newClient() {
    auto client = backend::apiClient();
    client.set_tcp_nodelay(true);
    return client;
}

// Median of kept-alive requests on one connection, and of requests on a new connection each;
// with a key, both go into bench/run's table ("@@ result <key>_kept_ms ...").
void compare(const char* label, const Request& request, const char* key = nullptr) {
    std::vector<double> kept;
    {
        auto client = newClient();
        client.set_keep_alive(true);
        (void)timed(client, request); // opens the connection
        for (int i = 0; i < kSamples; ++i) {
            kept.push_back(timed(client, request));
        }
    }
    std::vector<double> fresh;
    for (int i = 0; i < kSamples; ++i) {
        auto client = newClient(); // connects for this one request
        fresh.push_back(timed(client, request));
    }
    const double keptMs = medianMs(kept);
    const double freshMs = medianMs(fresh);
    std::printf("  %-34s kept-alive %6.2f ms   fresh connection %6.2f ms   ratio %5.2f\n", label,
                keptMs, freshMs, keptMs / freshMs);
    if (key) {
        std::printf("@@ result %s_kept_ms %.3f\n@@ result %s_fresh_ms %.3f\n", key, keptMs, key,
                    freshMs);
    }
    std::fflush(stdout);
}

} // namespace

int main() {
    const json session = backend::signIn(backend::uniqueEmail("keepalive"), "Keepalive");
    const std::string token = session["access_token"];
    const std::string userId = session["user"]["id"];
    const httplib::Headers headers = {{"apikey", backend::anonKey()},
                                      {"Authorization", "Bearer " + token}};
    const std::string listId = uuid4();
    const std::string itemId = uuid4();
    {
        auto client = backend::apiClient();
        client.Post("/rest/v1/lists", headers,
                    json{{"id", listId}, {"name", "Bench"}, {"owner_id", userId}}.dump(),
                    "application/json");
        client.Post("/rest/v1/items", headers,
                    json{{"id", itemId}, {"list_id", listId}, {"name", "Milk"}}.dump(),
                    "application/json");
    }

    std::printf("small requests to the local backend, median of %d each\n", kSamples);
    const std::string items = "/rest/v1/items?select=id,name&list_id=eq." + listId;
    compare(
        "REST GET (one item)",
        [&](httplib::Client& client) {
            const auto res = client.Get(items.c_str(), headers);
            return res && res->status == 200;
        },
        "rest_get");
    const std::string patchPath = "/rest/v1/items?id=eq." + itemId;
    bool checked = false;
    compare("REST PATCH (tick an item)", [&](httplib::Client& client) {
        checked = !checked;
        const auto res = client.Patch(patchPath.c_str(), headers,
                                      json{{"is_checked", checked}}.dump(), "application/json");
        return res && res->status == 204;
    });
    compare("auth GET /user", [&](httplib::Client& client) {
        const auto res = client.Get("/auth/v1/user", headers);
        return res && res->status == 200;
    });

    auto client = backend::apiClient();
    client.Delete(("/rest/v1/lists?id=eq." + listId).c_str(), headers);
    return 0;
}

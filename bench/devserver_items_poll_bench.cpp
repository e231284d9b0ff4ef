// REST throughput of the local backend for the items poll of the main screen's direct path:
// all items of a 1,000-item list in display order, then the profiles of their authors.
// Needs the local backend up (scripts/backend-up.sh). Prints requests per second.

#include "support/local_backend.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace backend = testing_support::local_backend;
using nlohmann::json;

namespace {

// Builds a random version-4 UUID from two 64-bit draws: the format fixes the version digit "4",
// and the fourth group gets its top bits from 0x8000 over a 14-bit mask. For example, (b >> 48) &
// 0x3FFF = 0x0123 prints "8123".
std::string uuid4() {
    static std::mt19937_64 random{std::random_device{}()};
    const auto a = random();
    const auto b = random();
    // Holds 36 characters plus the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

// Holds the signed-in user's token and id and the id of the list made for this run; every polling
// thread reads it and none writes it.
struct Fixture {
    std::string token;
    std::string userId;
    std::string listId;
};

// Each request sends the anon key and the user's bearer token.
httplib::Headers headers(const std::string& token) {
    return {{"apikey", backend::anonKey()}, {"Authorization", "Bearer " + token}};
}

// Signs in a new user, creates one list, then inserts every item in a single bulk POST. It exits
// the process unless that insert answers 201. The list POST's answer is not checked.
Fixture makeList(int itemCount) {
    const json session = backend::signIn(backend::uniqueEmail("bench"), "Bench");
    Fixture f{session["access_token"], session["user"]["id"], uuid4()};
    auto client = backend::apiClient();
    const json list = {{"id", f.listId}, {"name", "Bench"}, {"owner_id", f.userId}};
    client.Post("/rest/v1/lists", headers(f.token), list.dump(), "application/json");
    json items = json::array();
    for (int i = 0; i < itemCount; ++i) {
        // Fields vary with i. For i = 0: quantity null, unit "kg", ticked by the user. For i = 1:
        // quantity 2, unit null, unticked.
        items.push_back({{"id", uuid4()},
                         {"list_id", f.listId},
                         {"name", "Item " + std::to_string(i)},
                         {"quantity", i % 7 == 0 ? json() : json(i % 5 + 1)},
                         {"unit", i % 3 == 0 ? json("kg") : json()},
                         {"added_by", f.userId},
                         {"checked_by", i % 4 == 0 ? json(f.userId) : json()},
                         {"position", i},
                         {"is_checked", i % 4 == 0},
                         {"created_at", "2025-05-01T10:00:00.000"},
                         {"updated_at", "2025-05-01T10:00:00.000"}});
    }
    auto res = client.Post("/rest/v1/items", headers(f.token), items.dump(), "application/json");
    if (!res || res->status != 201) {
        std::fprintf(stderr, "could not insert the items: %s\n",
                     res ? res->body.c_str() : "no answer");
        std::exit(1);
    }
    return f;
}

// One poll: the items, then the profiles of everyone who added or ticked one.
bool poll(httplib::Client& client, const Fixture& f, std::size_t& bytes) {
    // Orders the items the way the screen does: ticked first, then higher position, then newer
    // update, with nulls last in each key.
    const std::string items = "/rest/v1/items?select=*&list_id=eq." + f.listId +
                              "&order=is_checked.desc.nullslast,position.desc.nullslast,"
                              "updated_at.desc.nullslast";
    auto res = client.Get(items.c_str(), headers(f.token));
    if (!res || res->status != 200) {
        return false;
    }
    // Records only the items body's size; the profiles answer is not counted.
    bytes = res->body.size();
    // Only the one user added or ticked items, so the in-list holds just that id.
    const std::string profiles =
        "/rest/v1/profiles?select=id,display_name,avatar_url,color,created_at&id=in.(" + f.userId +
        ")";
    auto people = client.Get(profiles.c_str(), headers(f.token));
    return people && people->status == 200;
}

// Starts `clients` threads, each with its own kept-alive client, polling until a shared deadline.
// A failed poll ends its thread, and once all threads have joined the process exits.
double pollsPerSecond(const Fixture& f, int clients, std::chrono::seconds duration,
                      std::size_t& bytes) {
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto end = std::chrono::steady_clock::now() + duration;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            auto client = backend::apiClient();
            client.set_keep_alive(true);
            std::size_t size = 0;
            while (std::chrono::steady_clock::now() < end) {
                if (!poll(client, f, size)) {
                    failed = true;
                    return;
                }
                bytes = size;
                ++done;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    if (failed) {
        std::fprintf(stderr, "a poll failed\n");
        std::exit(1);
    }
    // Divides completed polls by the requested seconds, not the measured time. For example, 2,500
    // polls over 5 s gives 500 polls/s.
    return static_cast<double>(done) / static_cast<double>(duration.count());
}

} // namespace

int main() {
    constexpr int kItems = 1000;
    const Fixture fixture = makeList(kItems);
    std::size_t bytes = 0;
    {
        auto client = backend::apiClient();
        // This untimed poll fills `bytes` before the header line prints it; its success is not
        // checked.
        poll(client, fixture, bytes); // warm the connection pool and the catalog
    }
    std::printf("items poll against the local backend, %d items (%zu bytes of JSON per poll)\n",
                kItems, bytes);
    // Each client count polls the same list. A poll is two requests, so the requests figure is
    // twice the poll rate.
    for (const int clients : {1, 2, 4}) {
        const double polls = pollsPerSecond(fixture, clients, std::chrono::seconds(5), bytes);
        std::printf("  %d client%s: %7.1f polls/s = %7.1f REST requests/s (items + profiles)\n",
                    clients, clients == 1 ? " " : "s", polls, 2 * polls);
    }
    auto client = backend::apiClient();
    // Deletes the list made for the run; the signed-in user is left in place.
    client.Delete(("/rest/v1/lists?id=eq." + fixture.listId).c_str(), headers(fixture.token));
    return 0;
}

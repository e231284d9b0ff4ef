// POST /sync/stream and GET /write-checkpoint2.json, authenticated with the access token that
// the auth endpoints issue (`Authorization: Token <jwt>`, or `Bearer <jwt>`).

#include "change_feed.h"
#include "connection_drop.h"
#include "oplog_store.h"
#include "server_context.h"
#include "stream_limiter.h"
#include "stream_request.h"
#include "sync_stream.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

namespace devserver {
namespace {

using nlohmann::json;

// Every error response has the same body shape, with the status repeated inside it.
void sendError(httplib::Response& response, int status, const std::string& name,
               const std::string& code, const std::string& description) {
    response.status = status;
    response.set_content(
        json{{"error",
              {{"name", name}, {"code", code}, {"status", status}, {"description", description}}}}
            .dump(),
        "application/json");
}

// The scheme is matched case-insensitively, and everything after the first space is handed on as
// the token. A header with no space, or an absent header, finds npos and gets a 401. Claims with
// an empty sub are refused, since sub is the key for the stream limiter and the stats.
std::optional<AccessClaims> authenticate(const httplib::Request& request, ServerContext& context,
                                         httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    const auto space = header.find(' ');
    std::string scheme = header.substr(0, space);
    for (auto& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (space == std::string::npos || (scheme != "token" && scheme != "bearer")) {
        sendError(response, 401, "AuthorizationError", "PSYNC_S2101", "Authentication required");
        return std::nullopt;
    }
    auto claims = context.verifyAccessToken(std::string_view(header).substr(space + 1));
    if (!claims || claims->sub.empty()) {
        sendError(response, 401, "AuthorizationError", "PSYNC_S2101",
                  "Invalid or expired access token");
        return std::nullopt;
    }
    return claims;
}

// Applies an armed fault for `route`. Returns true when the request has been dealt with.
bool applyFault(const std::optional<FaultAction>& fault, const httplib::Request& request,
                httplib::Response& response) {
    if (!fault) {
        return false;
    }
    // The delay comes first. A fault that only delays then returns false and the request proceeds
    // normally.
    if (fault->delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    }
    if (fault->dropConnection) {
        if (!sync::dropConnection(request)) {
            std::cerr << "sync: could not find the connection to drop\n";
        }
        // The request counts as handled. When the drop succeeded, the client never sees this
        // status.
        response.status = 500;
        return true;
    }
    if (fault->failStatus > 0) {
        sendError(response, fault->failStatus, "ServiceError", "PSYNC_S2001", "Injected failure");
        return true;
    }
    return false;
}

} // namespace

// Example: with 16 server threads at most 8 streams may be open in all, and any count of 9 or
// fewer allows 1.
void registerSyncRoutes(httplib::Server& server, ServerContext& context, int threads) {
    // Shared by the handlers; live as long as the server keeps them.
    auto feed = std::make_shared<sync::ChangeFeed>(context.databaseUri());
    // A few threads stay free for write checkpoints and for refusing streams.
    auto limiter = std::make_shared<sync::StreamLimiter>(context.settings().maxStreamsPerUser,
                                                         std::max(1, threads - 8));

    // The server is captured by reference for the is_running check inside each stream, so it must
    // outlive every stream.
    server.Post("/sync/stream", [&server, &context, feed, limiter](const httplib::Request& request,
                                                                   httplib::Response& response) {
        // The fault is looked up before authentication, so an armed fault also hits
        // unauthenticated requests.
        const auto fault = context.faults().take("sync/stream");
        if (applyFault(fault, request, response)) {
            return;
        }
        const auto claims = authenticate(request, context, response);
        if (!claims) {
            return;
        }
        sync::StreamRequest streamRequest;
        try {
            streamRequest = sync::StreamRequest::parse(request.body);
        } catch (const sync::InvalidStreamRequest& error) {
            sendError(response, 400, "ValidationError", "PSYNC_S2001", error.what());
            return;
        }
        sync::StreamLimiter::Refusal refusal = sync::StreamLimiter::Refusal::None;
        // Admission comes after parsing, so a malformed body takes no place.
        auto slot = limiter->admit(claims->sub, refusal);
        if (!slot) {
            sendError(response, 429, "ServiceError", "PSYNC_S2304",
                      refusal == sync::StreamLimiter::Refusal::UserAtLimit
                          ? "Maximum active concurrent connections limit has been reached: "
                            "this user has " +
                                std::to_string(limiter->perUser()) + " open sync streams"
                          : "Maximum active concurrent connections limit has been reached");
            return;
        }

        // The slot moves into the stream, so the place is held until the stream object is
        // destroyed. The content provider owns the stream through its shared_ptr. The mid-line cut
        // applies only when a fault was armed for this request.
        auto stream = std::make_shared<sync::SyncStream>(
            std::move(streamRequest),
            sync::StreamOptions{claims->sub, claims->exp, fault && fault->cutStreamMidLine},
            context.syncPool(), *feed, context.syncStats(),
            [&server] { return server.is_running(); }, std::move(slot));
        response.set_header("Cache-Control", "no-store");
        // Proxies must pass every line on at once.
        response.set_header("X-Accel-Buffering", "no");
        // The handler returns at once, and run is called later on this connection's thread.
        // Capturing feed keeps the ChangeFeed alive, because SyncStream holds only a reference to
        // it.
        response.set_chunked_content_provider(
            "application/x-ndjson",
            [stream, feed](std::size_t /*offset*/, httplib::DataSink& sink) {
                return stream->run(sink);
            });
    });

    // A missing client_id parameter reads as an empty string, the same client id a stream gets
    // when its body names none.
    server.Get("/write-checkpoint2.json", [&context, feed](const httplib::Request& request,
                                                           httplib::Response& response) {
        if (applyFault(context.faults().take("write-checkpoint"), request, response)) {
            return;
        }
        const auto claims = authenticate(request, context, response);
        if (!claims) {
            return;
        }
        try {
            sync::OplogStore store(context.syncPool());
            const std::int64_t checkpoint =
                store.nextWriteCheckpoint(claims->sub, request.get_param_value("client_id"));
            response.set_content(
                json{{"data", {{"write_checkpoint", std::to_string(checkpoint)}}}}.dump(),
                "application/json");
        } catch (const std::exception& error) {
            // Any exception, including database errors from the pool or the upsert, is logged and
            // answered with a 500.
            std::cerr << "sync: write checkpoint failed: " << error.what() << '\n';
            sendError(response, 500, "InternalServerError", "PSYNC_S2001",
                      "Could not create a write checkpoint");
        }
    });
}

} // namespace devserver

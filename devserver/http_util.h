#pragma once

// Small helpers shared by the endpoints: JSON answers, headers, bearer tokens, fault actions.

#include "faults.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace devserver {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);

// The token of an `Authorization: Bearer <token>` header (the scheme is matched ignoring case;
// `Token` is accepted as well, as the sync service does).
[[nodiscard]] std::optional<std::string> bearerToken(const httplib::Request& req);

// True when `value` equals `expected`, in time independent of where they differ.
[[nodiscard]] bool constantTimeEquals(const std::string& value, const std::string& expected);

// The route key of a request path for fault switches: "/rest/v1/items" -> "rest/items",
// "/auth/v1/token" -> "auth/token", "/rest/v1/rpc/f" -> "rest/rpc/f"; empty for other paths.
[[nodiscard]] std::string faultRouteKey(const std::string& path);

// Carries out an armed fault for a request: waits the delay, then either closes the connection
// without an answer or answers with the failure status. Returns true when the request has been
// answered (or dropped) and must not be handled any further.
bool applyFault(const FaultAction& action, const httplib::Request& req, httplib::Response& res);

// Closes the client's connection of `req` at once, without an answer.
void dropConnection(const httplib::Request& req);

} // namespace devserver

#pragma once

// Plain HTTP against the running local backend for the devserver's own tests: users signed in
// through the admin shortcut, and requests with the headers the Supabase clients send.

#include "support/local_backend.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>

namespace devserver_test {

namespace backend = testing_support::local_backend;
using nlohmann::json;

struct Reply {
    int status = -1; // -1: no answer (connection failed or dropped)
    std::string body;
    httplib::Headers headers;

    [[nodiscard]] json parsed() const { return json::parse(body.empty() ? "null" : body); }
    [[nodiscard]] std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline Reply toReply(const httplib::Result& result) {
    Reply reply;
    if (result) {
        reply.status = result->status;
        reply.body = result->body;
        reply.headers = result->headers;
    }
    return reply;
}

struct User {
    std::string id;
    std::string email;
    std::string accessToken;
    std::string refreshToken;
};

inline User newUser(const std::string& name) {
    const json session = backend::signIn(backend::uniqueEmail(name), name);
    return {session["user"]["id"], session["user"]["email"], session["access_token"],
            session["refresh_token"]};
}

// Headers of a REST call as a signed-in user (or with the anon key when `token` is empty).
inline httplib::Headers restHeaders(const std::string& token, httplib::Headers extra = {}) {
    extra.emplace("apikey", backend::anonKey());
    extra.emplace("Authorization", "Bearer " + (token.empty() ? backend::anonKey() : token));
    return extra;
}

inline Reply get(const std::string& path, const httplib::Headers& headers) {
    auto client = backend::apiClient();
    return toReply(client.Get(path.c_str(), headers));
}

inline Reply post(const std::string& path, const std::string& body,
                  const httplib::Headers& headers) {
    auto client = backend::apiClient();
    return toReply(client.Post(path.c_str(), headers, body, "application/json"));
}

inline Reply patch(const std::string& path, const std::string& body,
                   const httplib::Headers& headers) {
    auto client = backend::apiClient();
    return toReply(client.Patch(path.c_str(), headers, body, "application/json"));
}

inline Reply del(const std::string& path, const httplib::Headers& headers) {
    auto client = backend::apiClient();
    return toReply(client.Delete(path.c_str(), headers));
}

// Percent-encodes a query value.
inline std::string encode(const std::string& value) {
    return httplib::detail::encode_query_param(value);
}

} // namespace devserver_test

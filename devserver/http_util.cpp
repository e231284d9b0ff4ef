/*
 * Helpers shared by the request handlers: JSON answers, reading the Authorization header,
 * comparing keys, and carrying out injected faults. faultRouteKey() maps a request path to the key
 * that Faults arms, and applyFault() performs the taken action, closing the connection by finding
 * its socket among the process's descriptors.
 */
#include "http_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace devserver {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

// The scheme, matched case-insensitively, must be "Bearer" or "Token", and spaces around the token
// are trimmed, so "bearer  abc " gives "abc". A header with no space, another scheme or an empty
// token gives nullopt.
std::optional<std::string> bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    const auto space = header.find(' ');
    if (space == std::string::npos) {
        return std::nullopt;
    }
    std::string scheme = header.substr(0, space);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "bearer" && scheme != "token") {
        return std::nullopt;
    }
    std::string token = header.substr(space + 1);
    token.erase(0, token.find_first_not_of(' '));
    while (!token.empty() && token.back() == ' ') {
        token.pop_back();
    }
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

bool constantTimeEquals(const std::string& value, const std::string& expected) {
    // A length mismatch returns early, so only the contents are compared in constant time, not the
    // length.
    if (value.size() != expected.size()) {
        return false;
    }
    return CRYPTO_memcmp(value.data(), expected.data(), value.size()) == 0;
}

std::string faultRouteKey(const std::string& path) {
    // "/rest/v1/items/" gives "rest/items" and "/auth/v1/token" gives "auth/token", since
    // substr(1, 4) picks "rest" or "auth". The bare prefix or any other path gives an empty key,
    // meaning no fault applies.
    for (const std::string prefix : {"/rest/v1/", "/auth/v1/"}) {
        if (path.rfind(prefix, 0) == 0 && path.size() > prefix.size()) {
            std::string rest = path.substr(prefix.size());
            while (!rest.empty() && rest.back() == '/') {
                rest.pop_back();
            }
            return prefix.substr(1, 4) + "/" + rest;
        }
    }
    return {};
}

void dropConnection(const httplib::Request& req) {
    // httplib does not hand the socket to handlers: find it among our descriptors by the
    // connection's two ends, and shut it down so the client sees the connection close.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // "." and ".." parse as 0 and are skipped with the standard descriptors; the directory's
        // own descriptor is skipped too.
        if (fd <= 2 || fd == dirfd(dir)) {
            continue;
        }
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // Only connected IPv4 sockets are considered; listening sockets fail getpeername.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            local.sin_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        // The connection is matched by its local and remote port numbers only.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            // shutdown() rather than close(): the descriptor stays valid for httplib, which still
            // closes it, while the client sees the connection end.
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

bool applyFault(const FaultAction& action, const httplib::Request& req, httplib::Response& res) {
    // The delay comes first; an action with only a delay returns false so the request is then
    // handled normally.
    if (action.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(action.delayMs));
    }
    if (action.dropConnection) {
        dropConnection(req);
        res.status = 500; // never reaches the client: the connection is gone
        return true;
    }
    if (action.failStatus > 0) {
        sendJson(res, action.failStatus,
                 {{"code", "FAULT"},
                  {"message", "Injected failure"},
                  {"details", nullptr},
                  {"hint", nullptr}});
        return true;
    }
    return false;
}

} // namespace devserver

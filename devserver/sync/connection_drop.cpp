/*
 * Finds the socket carrying a given request by scanning the process's open descriptors, then shuts
 * it down in both directions, which ends that client connection. A descriptor matches when both
 * its peer and its local address and port equal those recorded on the request.
 */
#include "connection_drop.h"

#include <arpa/inet.h>
#include <charconv>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>

namespace devserver::sync {
namespace {

bool sameEndpoint(const sockaddr_storage& address, const std::string& host, int port) {
    char text[INET6_ADDRSTRLEN] = {};
    int actualPort = -1;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        actualPort = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        actualPort = ntohs(in6.sin6_port);
    } else {
        return false;
    }
    // Compares addresses as inet_ntop text, so the request's host must be in exactly that form.
    return actualPort == port && host == text;
}

} // namespace

bool dropConnection(const httplib::Request& request) {
    std::error_code error;
    // With the error_code overload, an unreadable directory gives an empty loop and a false
    // result. Descriptors that are not connected sockets fail getpeername or getsockname and are
    // skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) {
            continue;
        }
        sockaddr_storage peer{};
        sockaddr_storage local{};
        socklen_t peerLength = sizeof peer;
        socklen_t localLength = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
            continue;
        }
        if (sameEndpoint(peer, request.remote_addr, request.remote_port) &&
            sameEndpoint(local, request.local_addr, request.local_port)) {
            return ::shutdown(fd, SHUT_RDWR) == 0;
        }
    }
    return false;
}

} // namespace devserver::sync

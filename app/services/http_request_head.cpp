#include "services/http_request_head.h"

#include <QList>

namespace {

// Method tokens here are limited to ASCII letters, '-' and '_'; an empty token fails.
bool isToken(const QByteArray& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace

HttpRequestHead HttpRequestHead::parse(const QByteArray& received, qsizetype maxBytes) {
    HttpRequestHead result;
    const qsizetype end = received.indexOf("\r\n\r\n");
    // The head including its empty line must fit: with maxBytes 8192, an end found at 8190 needs
    // 8194 bytes and counts as TooLarge. Without an end, fewer than maxBytes bytes still counts as
    // Incomplete.
    if (end < 0 || end + 4 > maxBytes) {
        result.status = received.size() >= maxBytes ? Status::TooLarge : Status::Incomplete;
        return result;
    }
    // The first CRLF always exists once the blank line does. A double space yields an empty part,
    // which fails the checks below.
    const QList<QByteArray> parts = received.left(received.indexOf("\r\n")).split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') ||
        !parts[2].startsWith("HTTP/")) {
        result.status = Status::Malformed;
        return result;
    }
    result.status = Status::Complete;
    result.method = parts[0];
    // The path only: the query of the sign-in callback carries its one-time code.
    result.path = parts[1];
    // "/callback?code=abc#x" keeps "/callback".
    for (qsizetype at = 0; at < result.path.size(); ++at) {
        if (result.path.at(at) == '?' || result.path.at(at) == '#') {
            result.path.truncate(at);
            break;
        }
    }
    // Control characters would let a request forge log lines.
    for (char& c : result.path) {
        // The cast keeps bytes at 0x80 and above, so UTF-8 in the path passes through.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return result;
}

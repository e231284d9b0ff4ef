#pragma once

#include <QByteArray>

// The head of an HTTP request (request line, headers, an empty line) as far as a small local
// server needs it: whether it is complete, and its method and path. Headers are not read.
struct HttpRequestHead {
    enum class Status {
        Incomplete, // no end of the head yet: wait for more
        TooLarge,   // no end within the limit: drop the client
        Malformed,  // not an HTTP request line: drop the client
        Complete,   // answer it
    };
    Status status = Status::Incomplete;
    // Complete only: the method (letters, '-' and '_') and the path without its query or
    // fragment, control characters replaced by '?' so that it can be logged as it is.
    QByteArray method;
    QByteArray path;

    // Reads the head at the start of `received`, which must end within `maxBytes` (its empty
    // line included); bytes after the head are not looked at.
    [[nodiscard]] static HttpRequestHead parse(const QByteArray& received, qsizetype maxBytes);
};

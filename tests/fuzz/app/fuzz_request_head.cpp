// The loopback sign-in server's reading of a request head: any bytes a local program sends.

#include "fuzz_check.h"
#include "services/http_request_head.h"

namespace {

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

void check(const QByteArray& received, qsizetype limit) {
    const HttpRequestHead head = HttpRequestHead::parse(received, limit);
    switch (head.status) {
    case HttpRequestHead::Status::Incomplete:
        FUZZ_CHECK(received.size() < limit);
        FUZZ_CHECK(!received.left(limit).contains("\r\n\r\n"));
        break;
    case HttpRequestHead::Status::TooLarge:
        FUZZ_CHECK(received.size() >= limit);
        break;
    case HttpRequestHead::Status::Malformed:
        FUZZ_CHECK(head.method.isEmpty() && head.path.isEmpty());
        break;
    case HttpRequestHead::Status::Complete:
        FUZZ_CHECK(received.indexOf("\r\n\r\n") + 4 <= limit);
        FUZZ_CHECK(!head.method.isEmpty());
        for (const char c : head.method) {
            FUZZ_CHECK(isTokenCharacter(c));
        }
        FUZZ_CHECK(head.path.startsWith('/'));
        FUZZ_CHECK(!head.path.contains('#'));
        for (const char c : head.path) {
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
            FUZZ_CHECK(c != ' ');
        }
        FUZZ_CHECK(head.path.size() < received.size());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray received =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // The server's own limit, and a small one so that short inputs reach the edge too.
    check(received, 8 * 1024);
    check(received, 64);
    return 0;
}

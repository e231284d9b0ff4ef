// Bodies of POST /sync/stream: a request the stream can serve, or a refusal with a reason.

#include "stream_request.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        const auto request = devserver::sync::StreamRequest::parse(body);
        for (const auto& [bucket, after] : request.bucketPositions) {
            if (after < 0) {
                __builtin_trap(); // op ids are never negative
            }
        }
    } catch (const devserver::sync::InvalidStreamRequest&) {
        // refused with a 400
    }
    return 0;
}

#pragma once

// Decoding an uploaded recording: AAC in an MPEG-4 file, held in memory, to 16 kHz mono 16-bit
// samples for the speech recogniser (FFmpeg's libraries). The upload is outside input: only the
// MPEG-4 demuxer and the AAC decoder are allowed, nothing outside the buffer is ever opened,
// and decoding stops at a length limit.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace devserver::voice {

class AudioDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when the recording is longer than the limit.
class AudioTooLong : public AudioDecodeError {
public:
    using AudioDecodeError::AudioDecodeError;
};

struct AudioInfo {
    std::string codec;   // "aac"
    std::string profile; // "LC" for AAC low complexity
    int sampleRate = 0;
    int channels = 0;
    std::int64_t bitRate = 0; // bits per second, as the file states it
    double seconds = 0;
};

// What the file holds, from its headers. Throws AudioDecodeError.
[[nodiscard]] AudioInfo probeMp4Audio(std::string_view file);

// The first audio stream, decoded, mixed to one channel and resampled to 16 kHz. Throws
// AudioDecodeError, or AudioTooLong beyond `maxSeconds` of sound.
[[nodiscard]] std::vector<std::int16_t> decodeMp4AudioTo16kMono(std::string_view file,
                                                                double maxSeconds);

} // namespace devserver::voice

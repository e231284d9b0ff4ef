/*
 * Reads an AAC recording held in an MPEG-4 file in memory, either reporting its header facts or
 * decoding it to 16 kHz mono 16-bit samples. Both entry points open the buffer through Mp4Audio,
 * which feeds libavformat from a MemoryFile cursor via the read and seek callbacks, allows only
 * the MPEG-4 demuxers and the AAC codec, and refuses to open any other file. Decoding sends
 * packets of the chosen stream through the AAC decoder and passes each frame through one resampler
 * into a growing vector. At the end it drains the decoder first and then the resampler, in that
 * order. Every failure throws AudioDecodeError, and crossing the length limit throws AudioTooLong.
 */
#include "voice/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace devserver::voice {

namespace {

// Output rate of the resampler; maxSamples and every output count below are in samples at this
// rate.
constexpr int targetRate = 16'000;
// Size of the buffer handed to avio_alloc_context; from then on libavformat owns that buffer and
// may replace it.
constexpr int ioBufferSize = 32 * 1024;

// Read cursor over the caller's bytes; it does not own them, so the string_view given to Mp4Audio
// must outlive the Mp4Audio.
struct MemoryFile {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::int64_t position = 0;
};

// Copies at most `size` bytes from the cursor and advances it; e.g. a 100-byte file at position 96
// asked for 32768 bytes gives 4, and the next call at position 100 returns AVERROR_EOF rather than
// 0.
int readFromMemory(void* opaque, std::uint8_t* buffer, int size) {
    auto* file = static_cast<MemoryFile*>(opaque);
    const std::int64_t left = file->size - file->position;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    const int count = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buffer, file->data + file->position, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}

// AVSEEK_FORCE is cleared so that a forced seek is handled like the plain seek with the same
// whence.
std::int64_t seekInMemory(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(opaque);
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = 0;
    switch (whence) {
    // A size query reports the whole length and leaves the cursor where it is.
    case AVSEEK_SIZE:
        return file->size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = file->position + offset;
        break;
    // E.g. in a 100-byte file, offset -8 from the end moves the cursor to 92.
    case SEEK_END:
        target = file->size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // A target equal to the size (end of file) is allowed; anything outside [0, size] is refused
    // and the position stays unchanged.
    if (target < 0 || target > file->size) {
        return AVERROR(EINVAL);
    }
    file->position = target;
    return target;
}

// The demuxer may want to open further files (references in the file); it gets none.
int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// These deleters let unique_ptr call the FFmpeg free functions, which take a pointer to the
// pointer.
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// An MPEG-4 file in memory, opened with its first audio stream found.
class Mp4Audio {
public:
    // Each failure path calls release() or frees the buffer directly before it throws, because the
    // destructor never runs for a constructor that throws.
    explicit Mp4Audio(std::string_view file) {
        m_file.data = reinterpret_cast<const std::uint8_t*>(file.data());
        m_file.size = static_cast<std::int64_t>(file.size());
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferSize));
        if (!buffer) {
            throw AudioDecodeError("out of memory");
        }
        // The write flag is 0 and there is no write callback, so the context only reads. &m_file
        // is the opaque value passed to both callbacks, which is why copying is deleted.
        m_io = avio_alloc_context(buffer, ioBufferSize, 0, &m_file, readFromMemory, nullptr,
                                  seekInMemory);
        if (!m_io) {
            av_free(buffer);
            throw AudioDecodeError("out of memory");
        }
        m_format = avformat_alloc_context();
        if (!m_format) {
            release();
            throw AudioDecodeError("out of memory");
        }
        // With AVFMT_FLAG_CUSTOM_IO, closing the input does not close pb, so release() must free
        // m_io itself.
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_format->io_open = refuseToOpen;
        // The whitelists are av_strdup'd because the format context takes ownership of them and
        // frees them along with itself.
        m_format->format_whitelist = av_strdup("mov,mp4,m4a,3gp,3g2,mj2");
        m_format->codec_whitelist = av_strdup("aac");
        // Frees the context itself when it fails.
        if (avformat_open_input(&m_format, nullptr, av_find_input_format("mp4"), nullptr) < 0) {
            release();
            throw AudioDecodeError("the recording is not an MPEG-4 file");
        }
        // Reads ahead into the streams so that codec parameters such as the sample rate and the
        // channel layout are filled in.
        if (avformat_find_stream_info(m_format, nullptr) < 0) {
            release();
            throw AudioDecodeError("the recording's streams cannot be read");
        }
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (m_stream < 0) {
            release();
            throw AudioDecodeError("the recording holds no sound");
        }
        // The codec of the chosen stream is checked as well, because the best audio stream could
        // still be something other than AAC.
        if (parameters()->codec_id != AV_CODEC_ID_AAC) {
            release();
            throw AudioDecodeError("the recording's sound is not AAC");
        }
    }
    ~Mp4Audio() { release(); }
    Mp4Audio(const Mp4Audio&) = delete;
    Mp4Audio& operator=(const Mp4Audio&) = delete;

    [[nodiscard]] AVFormatContext* format() const { return m_format; }
    [[nodiscard]] int stream() const { return m_stream; }
    [[nodiscard]] const AVCodecParameters* parameters() const {
        return m_format->streams[m_stream]->codecpar;
    }

private:
    // After a failed avformat_open_input, m_format is already null, so only the IO context is
    // freed. The code frees m_io->buffer rather than the original pointer because libavformat may
    // have replaced that buffer.
    void release() {
        if (m_format) {
            avformat_close_input(&m_format);
        }
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
    }

    MemoryFile m_file;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    // Stays -1 until a stream is found; parameters() is valid only once construction has
    // succeeded.
    int m_stream = -1;
};

} // namespace

// Opens the file and reads only its stream parameters, without decoding any sound.
AudioInfo probeMp4Audio(std::string_view file) {
    const Mp4Audio audio(file);
    const AVCodecParameters* parameters = audio.parameters();
    AudioInfo info;
    info.codec = avcodec_get_name(parameters->codec_id);
    // The profile name may be null when the profile is unknown; in that case the profile is left
    // empty.
    const char* profile = avcodec_profile_name(parameters->codec_id, parameters->profile);
    info.profile = profile ? profile : "";
    info.sampleRate = parameters->sample_rate;
    info.channels = parameters->ch_layout.nb_channels;
    info.bitRate = parameters->bit_rate;
    // The duration is in AV_TIME_BASE units (microseconds), e.g. 2'500'000 becomes 2.5 s. An
    // unknown or zero duration leaves seconds at 0.
    if (audio.format()->duration > 0) {
        info.seconds = double(audio.format()->duration) / AV_TIME_BASE;
    }
    return info;
}

std::vector<std::int16_t> decodeMp4AudioTo16kMono(std::string_view file, double maxSeconds) {
    const Mp4Audio audio(file);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> decoder(avcodec_alloc_context3(codec));
    // The decoder context is allocated before the null-codec check, so all four failures share one
    // error and the unique_ptr frees whatever was made.
    if (!codec || !decoder ||
        avcodec_parameters_to_context(decoder.get(), audio.parameters()) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        throw AudioDecodeError("the AAC decoder cannot be opened for the recording");
    }
    const int rate = decoder->sample_rate;
    const int channels = decoder->ch_layout.nb_channels;
    // The rate and channel bounds are checked before the resampler is built from these values.
    if (rate < 8'000 || rate > 96'000 || channels < 1 || channels > 8) {
        throw AudioDecodeError("the recording's sample rate or channel count is out of range");
    }
    AVChannelLayout inputLayout{};
    // A layout with unspecified order is replaced by the default layout for its channel count, so
    // the resampler knows how to downmix it.
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&inputLayout, channels);
    } else if (av_channel_layout_copy(&inputLayout, &decoder->ch_layout) < 0) {
        throw AudioDecodeError("out of memory");
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* rawResampler = nullptr;
    const int configured = swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_S16, targetRate,
                                               &inputLayout, decoder->sample_fmt, rate, 0, nullptr);
    // The input layout is released before the result is checked, so it is freed on both the
    // success path and the failure path.
    av_channel_layout_uninit(&inputLayout);
    // The resampler is owned before swr_init, so it is freed if the throw below happens.
    std::unique_ptr<SwrContext, ResamplerDeleter> resampler(rawResampler);
    if (configured < 0 || swr_init(resampler.get()) < 0) {
        throw AudioDecodeError("the recording cannot be resampled");
    }

    // E.g. 30 s gives 480'000 samples; a fractional product is truncated.
    const auto maxSamples = static_cast<std::size_t>(maxSeconds * targetRate);
    std::vector<std::int16_t> samples;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) {
        throw AudioDecodeError("out of memory");
    }

    // Converts `input` (or, with none, what the resampler still holds) and appends it.
    auto append = [&](const AVFrame* input) {
        const int inputCount = input ? input->nb_samples : 0;
        const int room = swr_get_out_samples(resampler.get(), inputCount);
        if (room < 0) {
            throw AudioDecodeError("the recording cannot be resampled");
        }
        const std::size_t start = samples.size();
        samples.resize(start + static_cast<std::size_t>(room));
        auto* out = reinterpret_cast<std::uint8_t*>(samples.data() + start);
        const int converted = swr_convert(
            resampler.get(), &out, room,
            input ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr, inputCount);
        if (converted < 0) {
            throw AudioDecodeError("the recording cannot be resampled");
        }
        samples.resize(start + static_cast<std::size_t>(converted));
        // The limit is checked after every append, so decoding stops at the first frame that
        // pushes the total past maxSamples.
        if (samples.size() > maxSamples) {
            throw AudioTooLong("the recording is too long");
        }
    };
    auto drainFrames = [&] {
        for (;;) {
            // EAGAIN means the decoder needs more input, and AVERROR_EOF means it is fully drained
            // after the flush; both end this drain without error.
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            if (received < 0) {
                throw AudioDecodeError("the recording's sound is damaged");
            }
            append(frame.get());
            // Unreferencing the frame lets it be reused for the next frame that is received.
            av_frame_unref(frame.get());
        }
    };

    // A read error ends the loop just as the end of the file does.
    while (av_read_frame(audio.format(), packet.get()) >= 0) {
        if (packet->stream_index == audio.stream()) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // EAGAIN is tolerated, and the drain that follows makes room in the decoder.
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                throw AudioDecodeError("the recording's sound is damaged");
            }
            drainFrames();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet puts the decoder into draining mode, so the frames it still holds come out in
    // the drain below.
    avcodec_send_packet(decoder.get(), nullptr);
    drainFrames();
    // Only after the decoder is drained is the resampler flushed of the samples still held in its
    // delay.
    append(nullptr);
    return samples;
}

} // namespace devserver::voice

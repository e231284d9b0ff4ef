#pragma once

// Offline speech recognition with CMU pocketsphinx (Debian's pocketsphinx with its US English
// acoustic model), restricted to the grammar of shopping requests. Decoders are expensive to
// set up and not thread-safe: a few are kept and lent out one request at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace devserver::voice {

class RecognizerBusy : public std::runtime_error {
public:
    RecognizerBusy()
        : std::runtime_error("every speech decoder is busy") {}
};

class SpeechRecognizer {
public:
    struct Settings {
        // Holds the acoustic model (en-us/) and the pronouncing dictionary
        // (cmudict-en-us.dict).
        std::string modelDir = "/usr/share/pocketsphinx/model/en-us";
        // Recognitions at the same time; further requests wait for a free decoder.
        int decoders = 2;
    };

    explicit SpeechRecognizer(Settings settings);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // The words heard in 16 kHz mono 16-bit audio, separated by single spaces; empty when
    // nothing was recognised. Waits up to `wait` for a free decoder, then throws
    // RecognizerBusy. Throws std::runtime_error when the model cannot be loaded.
    [[nodiscard]] std::string recognize(const std::vector<std::int16_t>& samples,
                                        std::chrono::milliseconds wait);

private:
    class Decoder;

    [[nodiscard]] std::unique_ptr<Decoder> borrow(std::chrono::milliseconds wait);
    void giveBack(std::unique_ptr<Decoder> decoder);
    // The dictionary lines of the grammar's words, read once from the model's dictionary.
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& pronunciations();

    Settings m_settings;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Decoder>> m_idle;
    int m_made = 0;
    std::vector<std::pair<std::string, std::string>> m_pronunciations;
    bool m_pronunciationsRead = false;
};

} // namespace devserver::voice

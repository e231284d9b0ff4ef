/*
 * Turns 16 kHz samples into text with a small pool of pocketsphinx decoders guarded by m_mutex.
 * borrow hands out an idle decoder, or builds a new one while fewer than Settings::decoders exist,
 * and otherwise waits on m_freed until the deadline. recognize decodes with the borrowed decoder
 * and returns it through giveBack whether or not decoding throws. Every decoder is built from the
 * same pronunciation list, read once from the dictionary and topped up with extraPronunciations(),
 * and from shoppingGrammar(). Before decoding, the samples are padded with quiet and seeded noise.
 */
#include "voice/speech_recognizer.h"

#include "voice/item_extractor.h"

#include <algorithm>
#include <fstream>
#include <pocketsphinx.h>
#include <random>
#include <set>

namespace devserver::voice {

namespace {

// The recogniser's features are unstable on digital silence (synthetic speech, or a recorder
// that gates its input): the samples go in between 300 ms of quiet and with a faint noise
// floor of about -50 dBFS, as a real microphone has. The noise is the same for every
// recording, so the same recording is always heard the same way.
std::vector<std::int16_t> withNoiseFloor(const std::vector<std::int16_t>& samples) {
    // 16000 * 3 / 10 = 4800 samples, which is 300 ms at 16 kHz, placed on each side of the speech.
    constexpr std::size_t quiet = 16'000 * 3 / 10;
    // Uniform noise in [-100, 100]: 100 / 32768 is about 0.003, which is roughly -50 dBFS.
    constexpr int noiseAmplitude = 100;
    // The padding starts as zeros, so the buffer holds samples.size() + 9600 values.
    std::vector<std::int16_t> conditioned(samples.size() + 2 * quiet, 0);
    std::copy(samples.begin(), samples.end(),
              conditioned.begin() + static_cast<std::ptrdiff_t>(quiet));
    // A new generator with a fixed seed is made on every call, so the noise sequence starts over
    // for each recording.
    std::minstd_rand noise(20240501);
    std::uniform_int_distribution<int> level(-noiseAmplitude, noiseAmplitude);
    // Noise is added to the padding and to the speech alike. The clamp keeps the sum inside int16,
    // so 32700 + 100 becomes 32767.
    for (std::int16_t& sample : conditioned) {
        sample = static_cast<std::int16_t>(std::clamp(sample + level(noise), -32768, 32767));
    }
    return conditioned;
}

} // namespace

class SpeechRecognizer::Decoder {
public:
    Decoder(const std::string& modelDir,
            const std::vector<std::pair<std::string, std::string>>& pronunciations,
            const std::string& grammar) {
        const std::string acousticModel = modelDir + "/en-us";
        // The acoustic model is read from modelDir/en-us, and pocketsphinx's log goes to
        // /dev/null.
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acousticModel.c_str(), "-logfn",
                               "/dev/null", "-wip", "0.05", nullptr);
        if (!m_config) {
            throw std::runtime_error("pocketsphinx refused its settings");
        }
        m_decoder = ps_init(m_config);
        if (!m_decoder) {
            // A constructor that throws runs no destructor, so each failure path frees whatever
            // was already made.
            cmd_ln_free_r(m_config);
            throw std::runtime_error("cannot load the speech model from " + acousticModel);
        }
        for (const auto& [word, phones] : pronunciations) {
            // The words are added before the grammar is set, so the grammar's words are in the
            // decoder's dictionary when its search is built. Return values are not checked.
            ps_add_word(m_decoder, word.c_str(), phones.c_str(), FALSE);
        }
        // The grammar is registered under the name "shopping" and then made the active search. If
        // either step fails, the decoder is not usable.
        if (ps_set_jsgf_string(m_decoder, "shopping", grammar.c_str()) != 0 ||
            ps_set_search(m_decoder, "shopping") != 0) {
            ps_free(m_decoder);
            cmd_ln_free_r(m_config);
            throw std::runtime_error("pocketsphinx refused the shopping grammar");
        }
    }
    ~Decoder() {
        ps_free(m_decoder);
        cmd_ln_free_r(m_config);
    }
    // The class owns raw pocketsphinx handles, so copying would free them twice.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::string decode(const std::vector<std::int16_t>& samples) {
        if (ps_start_utt(m_decoder) != 0) {
            throw std::runtime_error("pocketsphinx could not start an utterance");
        }
        // The whole recording is one utterance.
        const std::vector<std::int16_t> conditioned = withNoiseFloor(samples);
        // The whole buffer is passed with full_utt set, as one complete utterance.
        ps_process_raw(m_decoder, conditioned.data(), conditioned.size(), FALSE, TRUE);
        ps_end_utt(m_decoder);
        int32 score = 0;
        const char* hypothesis = ps_get_hyp(m_decoder, &score);
        // When no hypothesis is produced, the result is the empty string.
        return hypothesis ? std::string(hypothesis) : std::string();
    }

private:
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
};

SpeechRecognizer::SpeechRecognizer(Settings settings)
    : m_settings(std::move(settings)) {}

SpeechRecognizer::~SpeechRecognizer() = default;

const std::vector<std::pair<std::string, std::string>>& SpeechRecognizer::pronunciations() {
    // Called with m_mutex held.
    if (m_pronunciationsRead) {
        return m_pronunciations;
    }
    // Only dictionary lines for words the grammar uses are kept.
    const std::set<std::string> wanted = grammarWords();
    std::set<std::string> found;
    std::ifstream dictionary(m_settings.modelDir + "/cmudict-en-us.dict");
    // If the file cannot be opened, nothing is stored and m_pronunciationsRead stays false, so the
    // next call tries again.
    if (!dictionary) {
        throw std::runtime_error("cannot read the pronouncing dictionary in " +
                                 m_settings.modelDir);
    }
    std::string line;
    while (std::getline(dictionary, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        // The entry keeps any "(n)" suffix. For "tomato(2) T AH M AA T OW", the entry is
        // "tomato(2)", the word is "tomato", and the phones are "T AH M AA T OW".
        const std::string entry = line.substr(0, space);
        // Alternative pronunciations are listed as "word(2)".
        const std::string word = entry.substr(0, entry.find('('));
        if (wanted.count(word)) {
            m_pronunciations.emplace_back(entry, line.substr(space + 1));
            found.insert(word);
        }
    }
    for (const ExtraWord& extra : extraPronunciations()) {
        // An extra pronunciation is used only when the dictionary had no line at all for that
        // word.
        if (!found.count(extra.word)) {
            m_pronunciations.emplace_back(extra.word, extra.phones);
        }
    }
    m_pronunciationsRead = true;
    return m_pronunciations;
}

std::unique_ptr<SpeechRecognizer::Decoder>
SpeechRecognizer::borrow(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // This is a loop because a wakeup can be spurious, or another borrower can take the freed
    // decoder first. With decoders = 2 and both lent out, the caller waits here.
    while (m_idle.empty() && m_made >= m_settings.decoders) {
        // Even after a timeout, a decoder that came back in the meantime is still taken.
        if (m_freed.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty()) {
            throw RecognizerBusy();
        }
    }
    if (!m_idle.empty()) {
        std::unique_ptr<Decoder> decoder = std::move(m_idle.back());
        m_idle.pop_back();
        return decoder;
    }
    // The dictionary is read, and the decoder built, with m_mutex held, so other borrowers and
    // giveBack wait until this finishes.
    const auto& words = pronunciations();
    // The slot is counted before the decoder is built, so concurrent borrowers cannot exceed the
    // limit. It is released again if building fails.
    ++m_made;
    try {
        return std::make_unique<Decoder>(m_settings.modelDir, words, shoppingGrammar());
    } catch (...) {
        --m_made;
        throw;
    }
}

void SpeechRecognizer::giveBack(std::unique_ptr<Decoder> decoder) {
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(decoder));
    }
    // Notified after the lock is released, to wake one waiter in borrow.
    m_freed.notify_one();
}

std::string SpeechRecognizer::recognize(const std::vector<std::int16_t>& samples,
                                        std::chrono::milliseconds wait) {
    std::unique_ptr<Decoder> decoder = borrow(wait);
    std::string text;
    try {
        text = decoder->decode(samples);
    } catch (...) {
        // A decoder whose decode threw goes back to the pool, so failures never shrink it.
        giveBack(std::move(decoder));
        throw;
    }
    giveBack(std::move(decoder));
    return text;
}

} // namespace devserver::voice

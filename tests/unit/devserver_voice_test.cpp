// The local backend's stand-in for the Gemini model, without a listener: the items it reads
// out of recognised words, the grammar the recogniser listens with, and the decoding of
// uploads (a spoken request as the recorder writes it, and uploads that are not one).

#include "voice/audio_decoder.h"
#include "voice/item_extractor.h"
#include "voice/speech_recognizer.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace devserver::voice;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string, which the tests assert
// against before using it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct ExtractCase {
    const char* text;
    // Each expected item is name, quantity and unit, with {} where the phrase gives none.
    std::vector<ExtractedItem> items;
};

class ItemExtraction : public testing::TestWithParam<ExtractCase> {};

TEST_P(ItemExtraction, ReadsTheItemsOutOfWhatWasHeard) {
    EXPECT_EQ(extractItems(GetParam().text), GetParam().items) << GetParam().text;
}

// Traced from the cases: number words and digits become quantities, "a dozen" is 12, "half a
// dozen" 6, "a couple of" 2, "a" or "an" 1; unit words are normalised ("litres" to liters, "kilos"
// to kilograms) and names lowercased; multi-word names stay whole; filler alone gives no items.
INSTANTIATE_TEST_SUITE_P(
    Phrases, ItemExtraction,
    testing::Values(
        ExtractCase{"two litres of milk and bread", {{"milk", 2, "liters"}, {"bread", {}, {}}}},
        ExtractCase{"three apples and two bananas", {{"apples", 3, {}}, {"bananas", 2, {}}}},
        ExtractCase{"a dozen eggs", {{"eggs", 12, {}}}},
        ExtractCase{"half a dozen eggs, a couple of lemons", {{"eggs", 6, {}}, {"lemons", 2, {}}}},
        ExtractCase{"an onion and a bottle of wine", {{"onion", 1, {}}, {"wine", 1, "bottle"}}},
        ExtractCase{"2 kilos of Potatoes", {{"potatoes", 2, "kilograms"}}},
        ExtractCase{"bags of rice", {{"rice", {}, "bags"}}},
        ExtractCase{"peanut butter and toilet paper",
                    {{"peanut butter", {}, {}}, {"toilet paper", {}, {}}}},
        // A unit word alone is the name.
        ExtractCase{"two cans", {{"cans", 2, {}}}}, ExtractCase{"", {}},
        ExtractCase{"and and , a dozen", {}}));

TEST(ShoppingGrammar, NamesEveryWordItUsesAndOnlyThose) {
    const std::string grammar = shoppingGrammar();
    // The top rule accepts one item followed by any number of "and item" repeats.
    EXPECT_NE(grammar.find("public <request> = <item> ( and <item> )*;"), std::string::npos);
    const std::set<std::string> words = grammarWords();
    for (const char* word : {"and", "of", "two", "dozen", "litres", "milk", "bread", "peanut"}) {
        EXPECT_TRUE(words.count(word)) << word;
    }
    // No word may hold a space or grammar syntax character, so each one can go into a rule as a
    // plain token.
    for (const std::string& word : words) {
        EXPECT_EQ(word.find_first_of(" <>|()[];*"), std::string::npos) << word;
    }
}

TEST(AudioDecoder, DecodesTheRecordersFormatTo16kMono) {
    // String literal concatenation joins the fixture directory macro with the file name.
    const std::string file = readFile(BRELO_VOICE_FIXTURES "/three_apples_two_bananas.m4a");
    ASSERT_FALSE(file.empty());

    const AudioInfo info = probeMp4Audio(file);
    EXPECT_EQ(info.codec, "aac");
    EXPECT_EQ(info.profile, "LC");
    EXPECT_EQ(info.sampleRate, 44'100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_GT(info.seconds, 1.0);

    // 60 is the longest allowed duration in seconds; at 16 000 samples per second the sample count
    // must match the probed length within 0.15 s, and a peak above 1000 shows the result is not
    // silence.
    const std::vector<std::int16_t> samples = decodeMp4AudioTo16kMono(file, 60);
    EXPECT_NEAR(double(samples.size()) / 16'000, info.seconds, 0.15);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1000) << "no speech decoded";

    // The recording is longer than one second, so a 0.5-second limit must throw AudioTooLong.
    EXPECT_THROW((void)decodeMp4AudioTo16kMono(file, 0.5), AudioTooLong);
}

TEST(AudioDecoder, RefusesWhatIsNotAacInMpeg4) {
    const std::string speech = readFile(BRELO_VOICE_FIXTURES "/three_apples_two_bananas.m4a");
    const std::string mp3InMp4 = readFile(BRELO_VOICE_FIXTURES "/mp3_in_mp4.m4a");
    const std::string wave = readFile(BRELO_VOICE_FIXTURES "/three_apples_two_bananas.wav");
    ASSERT_FALSE(mp3InMp4.empty());
    ASSERT_FALSE(wave.empty());
    // Every seventh byte from offset 64 on is flipped with 0x5a, so the first 64 bytes stay as
    // recorded while what follows is corrupted.
    std::string garbled = speech;
    for (std::size_t i = 64; i < garbled.size(); i += 7) {
        garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
    }

    for (const auto& [what, bytes] :
         std::vector<std::pair<std::string, std::string>>{{"empty", ""},
                                                          {"text", "not audio at all"},
                                                          {"WAVE file", wave},
                                                          {"MP3 in MPEG-4", mp3InMp4},
                                                          {"cut short", speech.substr(0, 200)},
                                                          {"garbled", garbled}}) {
        // Every one of these uploads must throw AudioDecodeError, including a 200-byte prefix of
        // valid speech.
        EXPECT_THROW((void)decodeMp4AudioTo16kMono(bytes, 60), AudioDecodeError) << what;
    }
}

TEST(SpeechRecognizer, HearsASpokenRequest) {
    SpeechRecognizer recognizer(SpeechRecognizer::Settings{});
    const std::vector<std::int16_t> samples =
        decodeMp4AudioTo16kMono(readFile(BRELO_VOICE_FIXTURES "/three_apples_two_bananas.m4a"), 60);
    // The heard text goes through extractItems, so the test checks the items rather than exact
    // wording.
    const std::string heard = recognizer.recognize(samples, std::chrono::seconds(10));
    EXPECT_EQ(extractItems(heard),
              (std::vector<ExtractedItem>{{"apples", 3, {}}, {"bananas", 2, {}}}))
        << heard;
    // One second of silence at 16 kHz must give empty text.
    EXPECT_EQ(recognizer.recognize(std::vector<std::int16_t>(16'000, 0), std::chrono::seconds(10)),
              "");
}

} // namespace

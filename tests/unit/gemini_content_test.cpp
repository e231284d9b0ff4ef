// The Gemini client's request body and its reading of answers: the text of the first
// candidate, answers without text, blocked prompts and answers, malformed answers.

#include "platform/gemini/content.h"
#include "platform/gemini/errors.h"
#include "support/param_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Invalid JSON or a non-object document gives an empty object.
QJsonObject json(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

TEST(GeminiContent, RequestBodyHasTheTurnsInOrderAndOnlyTheSettingsGiven) {
    gemini::GenerationConfig config;
    config.responseMimeType = u"application/json"_s;
    // One user turn holds a text part and a bytes part; only responseMimeType is set in the
    // config, so only that setting may appear in the body.
    const QJsonObject body = gemini::generateContentRequest(
        {gemini::Content::user({gemini::Part::fromText(u"Listen"_s),
                                gemini::Part::fromBytes(u"audio/mp4"_s, "\x00\x01\xff"_ba)})},
        config);

    // The three bytes go out base64-encoded under inlineData with their MIME type.
    EXPECT_EQ(body, json(uR"({"contents": [{"role": "user", "parts": [
                                  {"text": "Listen"},
                                  {"inlineData": {"mimeType": "audio/mp4", "data": "AAH/"}}]}],
                              "generationConfig": {"responseMimeType": "application/json"}})"_s));
    // With no turns and a default config the generationConfig key is left out entirely, not sent
    // empty.
    EXPECT_FALSE(gemini::generateContentRequest({}, {}).contains(u"generationConfig"_s));
}

struct TextCase {
    const char* title;
    QString answer;
    // No value means text() must return no text.
    std::optional<QString> text;
    // The answer is withheld (BlockedError) with this reason.
    QString blockedReason = {};
};

class GeminiAnswerText : public testing::TestWithParam<TextCase> {};

TEST_P(GeminiAnswerText, IsTheFirstCandidatesTextOrABlock) {
    const TextCase& c = GetParam();
    const auto response = gemini::GenerateContentResponse::fromJson(json(c.answer));
    // An empty reason means text() returns a value to compare; otherwise it must throw
    // BlockedError carrying that reason, and returning normally is a failure.
    if (c.blockedReason.isEmpty()) {
        EXPECT_EQ(response.text(), c.text);
    } else {
        try {
            (void)response.text();
            ADD_FAILURE() << "not blocked";
        } catch (const gemini::BlockedError& error) {
            EXPECT_EQ(error.reason(), c.blockedReason);
        }
    }
}

// From the cases: text parts of the first candidate are joined in order, parts marked as thought
// are skipped, and later candidates are ignored; a SAFETY finish blocks even when text is present.
INSTANTIATE_TEST_SUITE_P(
    Answers, GeminiAnswerText,
    testing::Values(TextCase{"text parts joined, thoughts left out",
                             uR"({"candidates": [{"content": {"role": "model", "parts": [
                        {"text": "{\"items\": "}, {"text": "thinking", "thought": true},
                        {"text": "[]}"}]}, "finishReason": "STOP"},
                      {"content": {"parts": [{"text": "second"}]}}]})"_s,
                             u"{\"items\": []}"_s},
                    TextCase{
                        "no candidate and no block is no text", uR"({"usageMetadata": {}})"_s, {}},
                    TextCase{"a candidate without text parts is no text",
                             uR"({"candidates": [{"content": {"parts": [{"inlineData":
                        {"mimeType": "audio/mp4", "data": ""}}]}}]})"_s,
                             {}},
                    TextCase{"a candidate without content is no text",
                             uR"({"candidates": [{"finishReason": "MAX_TOKENS"}]})"_s,
                             {}},
                    TextCase{"blocked prompt",
                             uR"({"promptFeedback": {"blockReason": "SAFETY"}})"_s,
                             {},
                             u"SAFETY"_s},
                    TextCase{"answer stopped for safety",
                             uR"({"candidates": [{"content": {"parts": [{"text": "x"}]},
                                      "finishReason": "SAFETY"}]})"_s,
                             {},
                             u"SAFETY"_s},
                    TextCase{"answer stopped for recitation",
                             uR"({"candidates": [{"finishReason": "RECITATION"}]})"_s,
                             {},
                             u"RECITATION"_s}),
    testing_support::TitleName());

// Wrong JSON types in the answer make fromJson itself throw NetworkError, before text() is
// reached.
TEST(GeminiContent, MalformedAnswersAreNetworkErrors) {
    for (const QString& answer : {uR"({"candidates": "x"})"_s, uR"({"candidates": [1]})"_s,
                                  uR"({"candidates": [{"content": {"parts": [{"text": 5}]}}]})"_s,
                                  uR"({"candidates": [{"content": {"parts": {}}}]})"_s}) {
        EXPECT_THROW((void)gemini::GenerateContentResponse::fromJson(json(answer)),
                     gemini::NetworkError)
            << answer.toStdString();
    }
}

} // namespace

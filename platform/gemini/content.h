#pragma once

// The typed request and answer of a generate-content call, and their JSON forms (the field
// names of the REST interface, in lower camel case).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace gemini {

struct InlineData {
    QString mimeType;
    QByteArray bytes; // sent as base64
};

// One part of a turn: a text, or bytes with their MIME type.
struct Part {
    std::optional<QString> text;
    std::optional<InlineData> inlineData;
    // Answers only: the part is the model's reasoning, not its answer.
    bool thought = false;

    [[nodiscard]] static Part fromText(QString text);
    [[nodiscard]] static Part fromBytes(QString mimeType, QByteArray bytes);
};

// One turn of the conversation: "user" or "model".
struct Content {
    QString role;
    QList<Part> parts;

    [[nodiscard]] static Content user(QList<Part> parts);
};

struct GenerationConfig {
    // e.g. "application/json": the model answers with text of that type.
    std::optional<QString> responseMimeType;
};

struct Candidate {
    Content content;
    QString finishReason; // "STOP", "MAX_TOKENS", "SAFETY", ...; empty when absent
    QString finishMessage;
};

struct PromptFeedback {
    QString blockReason; // "SAFETY", "BLOCKLIST", ...; empty when the prompt was not blocked
    QString blockReasonMessage;
};

struct GenerateContentResponse {
    QList<Candidate> candidates;
    std::optional<PromptFeedback> promptFeedback;

    // Reads the service's answer; fields it does not know are ignored. Throws NetworkError
    // when `json` is not an answer at all (a candidate or part of the wrong type).
    [[nodiscard]] static GenerateContentResponse fromJson(const QJsonObject& json);

    // The text of the first candidate: its text parts (not the thought parts) joined, or
    // nothing when it has none or there is no candidate. Throws BlockedError when the prompt
    // was blocked (no candidate, with a block reason) or the first candidate stopped for
    // safety or recitation.
    [[nodiscard]] std::optional<QString> text() const;
};

// The body of a generate-content request.
[[nodiscard]] QJsonObject generateContentRequest(const QList<Content>& contents,
                                                 const GenerationConfig& config);

} // namespace gemini

/*
 * Converts Gemini content between its types and JSON: a request body built from turns and an
 * optional response MIME type, and a parsed response whose text() either joins the first
 * candidate's non-thought text parts or throws BlockedError when the prompt or answer was blocked.
 * Parsing tolerates absent or null fields but throws NetworkError, via malformed(), for a field of
 * the wrong JSON type.
 */
#include "platform/gemini/content.h"

#include "platform/gemini/errors.h"

#include <QJsonArray>

namespace gemini {

namespace {

QJsonObject partToJson(const Part& part) {
    // A part may carry text, inline data, both or neither; only the present fields are written,
    // and the bytes go out as Base64.
    QJsonObject json;
    if (part.text) {
        json.insert(QStringLiteral("text"), *part.text);
    }
    if (part.inlineData) {
        json.insert(QStringLiteral("inlineData"),
                    QJsonObject{{QStringLiteral("mimeType"), part.inlineData->mimeType},
                                {QStringLiteral("data"),
                                 QString::fromLatin1(part.inlineData->bytes.toBase64())}});
    }
    return json;
}

QJsonObject contentToJson(const Content& content) {
    QJsonArray parts;
    for (const Part& part : content.parts) {
        parts.append(partToJson(part));
    }
    return {{QStringLiteral("role"), content.role}, {QStringLiteral("parts"), parts}};
}

// Every shape error ends here, as a NetworkError naming the field that was wrong, for example
// "(parts)".
[[noreturn]] void malformed(const char* what) {
    throw NetworkError(
        QStringLiteral("The model service sent a malformed answer (%1)").arg(QLatin1String(what)));
}

Part partFromJson(const QJsonValue& value) {
    if (!value.isObject()) {
        malformed("part");
    }
    const QJsonObject json = value.toObject();
    Part part;
    const QJsonValue text = json.value(QStringLiteral("text"));
    if (text.isString()) {
        part.text = text.toString();
    } else if (!text.isUndefined() && !text.isNull()) {
        malformed("text");
    }
    // thought defaults to false when absent or not a boolean.
    part.thought = json.value(QStringLiteral("thought")).toBool(false);
    const QJsonValue data = json.value(QStringLiteral("inlineData"));
    // inlineData that is not an object is ignored rather than rejected; missing fields become an
    // empty MIME type and empty bytes.
    if (data.isObject()) {
        const QJsonObject inlineData = data.toObject();
        part.inlineData = InlineData{
            inlineData.value(QStringLiteral("mimeType")).toString(),
            QByteArray::fromBase64(inlineData.value(QStringLiteral("data")).toString().toLatin1())};
    }
    return part;
}

Content contentFromJson(const QJsonValue& value) {
    // A candidate without content gets an empty Content, with no role and no parts.
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        malformed("content");
    }
    const QJsonObject json = value.toObject();
    Content content;
    content.role = json.value(QStringLiteral("role")).toString();
    const QJsonValue parts = json.value(QStringLiteral("parts"));
    if (parts.isArray()) {
        for (const QJsonValue& part : parts.toArray()) {
            content.parts.append(partFromJson(part));
        }
    } else if (!parts.isUndefined() && !parts.isNull()) {
        malformed("parts");
    }
    return content;
}

// Only these two finish reasons count as blocked; any other reason, including an empty one, lets
// text() return whatever text arrived.
bool stoppedForBlockedContent(const Candidate& candidate) {
    return candidate.finishReason == QLatin1String("SAFETY") ||
           candidate.finishReason == QLatin1String("RECITATION");
}

} // namespace

Part Part::fromText(QString text) {
    Part part;
    part.text = std::move(text);
    return part;
}

Part Part::fromBytes(QString mimeType, QByteArray bytes) {
    Part part;
    part.inlineData = InlineData{std::move(mimeType), std::move(bytes)};
    return part;
}

Content Content::user(QList<Part> parts) {
    return {QStringLiteral("user"), std::move(parts)};
}

GenerateContentResponse GenerateContentResponse::fromJson(const QJsonObject& json) {
    GenerateContentResponse response;
    const QJsonValue candidates = json.value(QStringLiteral("candidates"));
    if (candidates.isArray()) {
        for (const QJsonValue& value : candidates.toArray()) {
            if (!value.isObject()) {
                malformed("candidate");
            }
            const QJsonObject candidate = value.toObject();
            response.candidates.append(
                {contentFromJson(candidate.value(QStringLiteral("content"))),
                 candidate.value(QStringLiteral("finishReason")).toString(),
                 candidate.value(QStringLiteral("finishMessage")).toString()});
        }
    } else if (!candidates.isUndefined() && !candidates.isNull()) {
        malformed("candidates");
    }
    const QJsonValue feedback = json.value(QStringLiteral("promptFeedback"));
    if (feedback.isObject()) {
        // Absent block fields become empty strings, which text() treats as no block.
        response.promptFeedback =
            PromptFeedback{feedback[QStringLiteral("blockReason")].toString(),
                           feedback[QStringLiteral("blockReasonMessage")].toString()};
    }
    return response;
}

std::optional<QString> GenerateContentResponse::text() const {
    // With no candidates, a non-empty blockReason throws; otherwise the result is nullopt, the
    // same as a candidate with no text parts.
    if (candidates.isEmpty()) {
        if (promptFeedback && !promptFeedback->blockReason.isEmpty()) {
            QString message =
                QStringLiteral("The prompt was blocked due to ") + promptFeedback->blockReason;
            if (!promptFeedback->blockReasonMessage.isEmpty()) {
                message += QStringLiteral(": ") + promptFeedback->blockReasonMessage;
            }
            throw BlockedError(message, promptFeedback->blockReason);
        }
        return std::nullopt;
    }
    const Candidate& first = candidates.first();
    if (stoppedForBlockedContent(first)) {
        QString message = QStringLiteral("The answer was blocked due to ") + first.finishReason;
        if (!first.finishMessage.isEmpty()) {
            message += QStringLiteral(": ") + first.finishMessage;
        }
        throw BlockedError(message, first.finishReason);
    }
    std::optional<QString> text;
    // Text parts are joined in order, skipping thought parts; text stays nullopt if none qualify,
    // so an empty string means an empty text part was present. Example: "Hel", thought "plan",
    // "lo" give "Hello".
    for (const Part& part : first.content.parts) {
        if (part.text && !part.thought) {
            text = text.value_or(QString()) + *part.text;
        }
    }
    return text;
}

QJsonObject generateContentRequest(const QList<Content>& contents, const GenerationConfig& config) {
    QJsonArray turns;
    for (const Content& content : contents) {
        turns.append(contentToJson(content));
    }
    QJsonObject body{{QStringLiteral("contents"), turns}};
    QJsonObject generationConfig;
    if (config.responseMimeType) {
        generationConfig.insert(QStringLiteral("responseMimeType"), *config.responseMimeType);
    }
    // generationConfig is sent only when some option is set, so the default config adds nothing to
    // the body.
    if (!generationConfig.isEmpty()) {
        body.insert(QStringLiteral("generationConfig"), generationConfig);
    }
    return body;
}

} // namespace gemini

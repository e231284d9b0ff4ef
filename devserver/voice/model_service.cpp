/*
 * Answers generateContent-shaped POST requests. It checks the API key and resource names,
 * validates the JSON request, transcribes any audio/mp4 recordings and replies with the shopping
 * items found in the transcript. A request first meets the pre-routing fault hook and then
 * generateContent; the outcome is sent as JSON. A record of the request (key state, headers, body
 * summary, audio facts, transcript, status) replaces the previous one under m_lastMutex, where the
 * admin route reads it. Errors, including those from httplib's own error and exception handlers,
 * take the {"error":{code,message,status}} shape. Transcripts of several recordings are joined
 * with " and " before extractItems reads them.
 */
#include "voice/model_service.h"

#include "http_util.h"
#include "voice/audio_decoder.h"
#include "voice/item_extractor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <openssl/evp.h>
#include <regex>
#include <set>

namespace devserver::voice {

namespace {

// Capture groups 1 to 3 are the project, location and model, read through req.matches. The model
// group stops at ':' so that the ":generateContent" suffix stays outside it.
constexpr const char* generatePath =
    R"(/v1beta/projects/([^/]+)/locations/([^/]+)/publishers/google/models/([^/:]+):generateContent)";
// The key under which a queued fault is taken for requests that end in ":generateContent".
constexpr const char* faultRoute = "model/generateContent";
// The error texts quote the limits 32 and 4 literally, so changing a constant here means changing
// its message too.
constexpr int maxJsonDepth = 32;
constexpr std::size_t maxTurns = 32;
constexpr std::size_t maxParts = 32;
constexpr std::size_t maxAudioParts = 4;
// A recording waits this long for a free speech decoder before the request is refused.
constexpr std::chrono::seconds decoderWait{20};

// Thrown from the parser callback to abort parsing; it is caught separately so it can be told
// apart from a syntax error.
struct DepthExceeded {};

nlohmann::json googleError(int code, const std::string& status, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}, {"status", status}}}};
}

void sendGoogleError(httplib::Response& res, int code, const std::string& status,
                     const std::string& message) {
    sendJson(res, code, googleError(code, status, message));
}

// Allows 1 to 100 characters drawn from letters, digits, '.', '_' and '-'; e.g. "my project" fails
// because of the space.
bool isIdentifier(const std::string& text) {
    static const std::regex pattern("[A-Za-z0-9._-]{1,100}");
    return std::regex_match(text, pattern);
}

// Standard or URL-safe base64, padding optional; nothing else is accepted.
std::optional<std::string> decodeBase64(const std::string& text) {
    // -1 marks bytes outside the alphabet. '-' and '_' take the same values as '+' and '/', so
    // both alphabets are accepted, even mixed within one string.
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table{};
        table.fill(-1);
        const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) {
            table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
        }
        table['-'] = 62;
        table['_'] = 63;
        return table;
    }();
    std::size_t length = text.size();
    while (length > 0 && text[length - 1] == '=') {
        --length;
    }
    // More than two '=' is rejected, and so is a remainder of one character, because 6 bits cannot
    // make a byte; e.g. "QUJDR" (length 5) fails.
    if (text.size() - length > 2 || length % 4 == 1) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(length * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int value = values[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            return std::nullopt;
        }
        // E.g. "TWE" has 18 bits and gives two bytes, and its last 2 bits are dropped. The mask
        // keeps only the 8 bits just above `bits`, so the older bits that pile up in buffer are
        // ignored.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

// Lower-case hex of the SHA-256 digest, two digits per byte, 64 characters in all. The summary
// uses it to identify a recording without keeping the recording's bytes.
std::string sha256Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

// The field under its JSON name or the proto name the REST interface also accepts.
const nlohmann::json* field(const nlohmann::json& object, const char* jsonName,
                            const char* protoName) {
    // When both names are present, the JSON name wins.
    if (auto it = object.find(jsonName); it != object.end()) {
        return &*it;
    }
    if (auto it = object.find(protoName); it != object.end()) {
        return &*it;
    }
    return nullptr;
}

// Its message becomes the message of the 400 response as it stands.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AudioPart {
    std::string mimeType;
    std::string bytes;
};

// Texts and recordings are kept in the order they appear across all turns.
struct ParsedRequest {
    std::vector<std::string> texts;
    std::vector<AudioPart> audio;
    nlohmann::json summary; // the body with the recordings summarised
};

ParsedRequest parseRequest(const nlohmann::json& body) {
    static const std::set<std::string> knownFields{
        "contents",        "generationConfig",  "generation_config",  "safetySettings",
        "safety_settings", "systemInstruction", "system_instruction", "tools",
        "toolConfig",      "tool_config",       "cachedContent",      "cached_content",
        "labels"};
    if (!body.is_object()) {
        throw BadRequest("Invalid JSON payload received. The body must be a JSON object.");
    }
    // Every top-level name is checked before anything else. An unknown name is cut to 64
    // characters in the message.
    for (const auto& [name, value] : body.items()) {
        if (!knownFields.count(name)) {
            throw BadRequest("Invalid JSON payload received. Unknown name \"" + name.substr(0, 64) +
                             "\": Cannot find field.");
        }
    }
    ParsedRequest parsed;
    // The summary starts as a copy of the body, and each inlineData part in it is overwritten
    // below.
    parsed.summary = body;
    const auto contents = body.find("contents");
    if (contents == body.end() || !contents->is_array() || contents->empty() ||
        contents->size() > maxTurns) {
        throw BadRequest("contents must be a list of 1 to 32 turns.");
    }
    for (std::size_t turn = 0; turn < contents->size(); ++turn) {
        const nlohmann::json& content = (*contents)[turn];
        const std::string where = "contents[" + std::to_string(turn) + "]";
        if (!content.is_object()) {
            throw BadRequest(where + " must be an object.");
        }
        // The role is optional; when it is present it must be one of the two strings.
        if (const auto role = content.find("role"); role != content.end()) {
            if (!role->is_string() || (*role != "user" && *role != "model")) {
                throw BadRequest(where + ".role must be \"user\" or \"model\".");
            }
        }
        const auto parts = content.find("parts");
        if (parts == content.end() || !parts->is_array() || parts->empty() ||
            parts->size() > maxParts) {
            throw BadRequest(where + ".parts must be a list of 1 to 32 parts.");
        }
        for (std::size_t index = 0; index < parts->size(); ++index) {
            const nlohmann::json& part = (*parts)[index];
            const std::string partWhere = where + ".parts[" + std::to_string(index) + "]";
            if (!part.is_object()) {
                throw BadRequest(partWhere + " must be an object.");
            }
            const nlohmann::json* inlineData = field(part, "inlineData", "inline_data");
            const auto text = part.find("text");
            // The part must hold exactly one key, and that key must be text or inlineData. Having
            // both, having neither, or any extra key is rejected, e.g.
            // {"text":"x","thought":true}.
            if ((text != part.end()) == (inlineData != nullptr) || part.size() != 1) {
                throw BadRequest(partWhere + " must hold exactly one of text and inlineData.");
            }
            if (text != part.end()) {
                if (!text->is_string()) {
                    throw BadRequest(partWhere + ".text must be a string.");
                }
                parsed.texts.push_back(text->get<std::string>());
                continue;
            }
            // An inlineData that is not an object leaves both pointers null and reaches the same
            // error as a missing field.
            const nlohmann::json* mimeType =
                inlineData->is_object() ? field(*inlineData, "mimeType", "mime_type") : nullptr;
            const nlohmann::json* data =
                inlineData->is_object() ? field(*inlineData, "data", "data") : nullptr;
            if (!mimeType || !mimeType->is_string() || !data || !data->is_string()) {
                throw BadRequest(partWhere + ".inlineData needs a mimeType and data.");
            }
            std::optional<std::string> bytes = decodeBase64(data->get<std::string>());
            if (!bytes) {
                throw BadRequest("Invalid value at '" + partWhere +
                                 ".inline_data.data' (TYPE_BYTES), Base64 decoding failed.");
            }
            const std::string type = mimeType->get<std::string>();
            parsed.summary["contents"][turn]["parts"][index] = {
                {"inlineData",
                 {{"mimeType", type}, {"bytes", bytes->size()}, {"sha256", sha256Hex(*bytes)}}}};
            // A non-audio type and an audio type other than audio/mp4 get different messages.
            if (type.rfind("audio/", 0) != 0) {
                throw BadRequest("Unsupported MIME type: " + type.substr(0, 64) +
                                 " (this stand-in takes audio only).");
            }
            if (type != "audio/mp4") {
                throw BadRequest("Unsupported MIME type: " + type.substr(0, 64) +
                                 " (this stand-in transcribes audio/mp4, AAC, only).");
            }
            // The count is checked before the push, so the fifth recording is the one refused.
            if (parsed.audio.size() == maxAudioParts) {
                throw BadRequest("At most 4 recordings per request.");
            }
            parsed.audio.push_back({type, std::move(*bytes)});
        }
    }
    // generationConfig is optional. Only its responseMimeType is checked, against three values,
    // and its other fields pass without a check.
    if (const nlohmann::json* config = field(body, "generationConfig", "generation_config")) {
        if (!config->is_object()) {
            throw BadRequest("generationConfig must be an object.");
        }
        if (const nlohmann::json* mime = field(*config, "responseMimeType", "response_mime_type")) {
            if (!mime->is_string() ||
                (*mime != "application/json" && *mime != "text/plain" && *mime != "text/x.enum")) {
                throw BadRequest("Unsupported response MIME type.");
            }
        }
    }
    return parsed;
}

// A process-wide atomic counter gives concurrent requests distinct ids; the first id ends in "-1".
std::string responseId() {
    static std::atomic<std::uint64_t> counter{0};
    return "brelo-local-" + std::to_string(++counter);
}

} // namespace

ModelService::ModelService(const Settings& settings, Faults& faults)
    : m_settings(settings)
    , m_faults(faults)
    , m_recognizer(SpeechRecognizer::Settings{settings.speechModelDir, 2}) {}

// Only the most recent record is kept, and the admin route reads it under the same mutex.
void ModelService::remember(nlohmann::json record) {
    std::lock_guard lock(m_lastMutex);
    m_lastRequest = std::move(record);
}

void ModelService::registerRoutes(httplib::Server& server) {
    // Bodies larger than this get status 413 from httplib, which the error handler below rewrites.
    server.set_payload_max_length(m_settings.maxModelBodyBytes);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // ":generateContent" is 16 characters long, so the length test requires something before
        // the suffix. The route is skipped only when applyFault reports that it handled the
        // request.
        if (req.path.size() > 16 && req.path.ends_with(":generateContent")) {
            if (auto action = m_faults.take(faultRoute); action && applyFault(*action, req, res)) {
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request&, httplib::Response& res) {
            // A body that a handler has already written is left alone.
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            // An oversized body is reported as 400 INVALID_ARGUMENT, in the same shape as the
            // other errors.
            if (res.status == 413) {
                sendGoogleError(res, 400, "INVALID_ARGUMENT",
                                "Request payload size exceeds the limit: " +
                                    std::to_string(m_settings.maxModelBodyBytes) + " bytes.");
            } else if (res.status == 404) {
                sendGoogleError(res, 404, "NOT_FOUND", "The requested URL was not found.");
            } else {
                // Other statuses keep httplib's default handling.
                return httplib::Server::HandlerResponse::Unhandled;
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    // No internal error text reaches a caller.
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::cerr << "devserver: model " << req.path << " failed: " << e.what() << "\n";
            } catch (...) {
                std::cerr << "devserver: model " << req.path << " failed\n";
            }
            // Whatever was thrown, the caller gets the same generic 500; the details go only to
            // stderr.
            sendGoogleError(res, 500, "INTERNAL", "Internal error encountered.");
        });
    server.Post(generatePath, [this](const httplib::Request& req, httplib::Response& res) {
        // The record is built even for rejected requests, and it is remembered before the reply,
        // so the admin route also sees requests that failed.
        nlohmann::json record{{"path", req.path}};
        const Outcome outcome = generateContent(req, record);
        record["status"] = outcome.status;
        remember(std::move(record));
        sendJson(res, outcome.status, outcome.body);
    });
}

void ModelService::registerAdminRoutes(httplib::Server& adminServer, AdminCheck mayAdminister) {
    adminServer.Post("/__admin/model/last-request",
                     [this, mayAdminister](const httplib::Request& req, httplib::Response& res) {
                         // Nothing is read until mayAdminister approves the request; the lock
                         // keeps this read from overlapping remember().
                         if (!mayAdminister(req, res)) {
                             return;
                         }
                         std::lock_guard lock(m_lastMutex);
                         sendJson(res, 200, {{"request", m_lastRequest}});
                     });
}

ModelService::Outcome ModelService::generateContent(const httplib::Request& req,
                                                    nlohmann::json& record) {
    const std::string project = req.matches[1];
    const std::string location = req.matches[2];
    const std::string model = req.matches[3];

    // The header is used first; the "key" query parameter is used only when the header is absent
    // or empty.
    std::string key = req.get_header_value("x-goog-api-key");
    if (key.empty() && req.has_param("key")) {
        key = req.get_param_value("key");
    }
    // "missing", "valid" or "invalid" is recorded for every request; the comparison runs in
    // constant time against the configured key.
    record["api_key"] = key.empty()                                       ? "missing"
                        : constantTimeEquals(key, m_settings.modelApiKey) ? "valid"
                                                                          : "invalid";
    record["content_type"] = req.get_header_value("Content-Type");
    record["x_goog_api_client"] = req.get_header_value("x-goog-api-client");
    // The checks run in a fixed order, so a request with several faults gets the first one's
    // error; e.g. a wrong project is reported even when the model name is also wrong.
    if (key.empty()) {
        return {403, googleError(403, "PERMISSION_DENIED",
                                 "Method doesn't allow unregistered callers (callers without "
                                 "established identity). Please use API Key or other form of API "
                                 "consumer identity to call this API.")};
    }
    if (record["api_key"] != "valid") {
        return {400, googleError(400, "INVALID_ARGUMENT",
                                 "API key not valid. Please pass a valid API key.")};
    }
    if (!isIdentifier(project) || !isIdentifier(location) || !isIdentifier(model)) {
        return {400, googleError(400, "INVALID_ARGUMENT", "Malformed resource name.")};
    }
    if (project != m_settings.modelProject) {
        return {403, googleError(403, "PERMISSION_DENIED",
                                 "Permission denied on resource project " + project + ".")};
    }
    if (model.rfind("gemini-", 0) != 0) {
        return {404, googleError(404, "NOT_FOUND",
                                 "Publisher Model `projects/" + project + "/locations/" + location +
                                     "/publishers/google/models/" + model +
                                     "` was not found or your project does not have access to "
                                     "it.")};
    }
    // A prefix match admits parameters such as "application/json; charset=utf-8".
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        return {400, googleError(400, "INVALID_ARGUMENT",
                                 "Invalid JSON payload received: the body must be "
                                 "application/json.")};
    }

    nlohmann::json body;
    try {
        // Opening an object or array deeper than maxJsonDepth aborts parsing with DepthExceeded.
        // That exception is caught before the general JSON exception.
        body = nlohmann::json::parse(
            req.body, [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                if ((event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start) &&
                    depth > maxJsonDepth) {
                    throw DepthExceeded{};
                }
                return true;
            });
    } catch (const DepthExceeded&) {
        return {400, googleError(400, "INVALID_ARGUMENT",
                                 "Invalid JSON payload received: nested too deeply.")};
    } catch (const nlohmann::json::exception&) {
        return {400, googleError(400, "INVALID_ARGUMENT",
                                 "Invalid JSON payload received: not valid JSON.")};
    }

    ParsedRequest request;
    try {
        request = parseRequest(body);
    } catch (const BadRequest& error) {
        return {400, googleError(400, "INVALID_ARGUMENT", error.what())};
    }
    // The body summary is recorded only after parsing succeeds, so records of malformed requests
    // have no body.
    record["body"] = request.summary;

    std::string transcript;
    double audioSeconds = 0;
    nlohmann::json audioInfo = nlohmann::json::array();
    // Each recording is probed, decoded and recognised in turn; any failure ends the whole request
    // with that error.
    for (const AudioPart& audio : request.audio) {
        std::vector<std::int16_t> samples;
        try {
            const AudioInfo info = probeMp4Audio(audio.bytes);
            audioInfo.push_back({{"codec", info.codec},
                                 {"profile", info.profile},
                                 {"sample_rate", info.sampleRate},
                                 {"channels", info.channels},
                                 {"bit_rate", info.bitRate},
                                 {"seconds", info.seconds}});
            // AudioTooLong is caught before its base class AudioDecodeError, which would otherwise
            // give it the generic message.
            samples = decodeMp4AudioTo16kMono(audio.bytes, m_settings.maxAudioSeconds);
        } catch (const AudioTooLong&) {
            return {400, googleError(400, "INVALID_ARGUMENT",
                                     "The audio is longer than " +
                                         std::to_string(m_settings.maxAudioSeconds) +
                                         " seconds, more than this stand-in transcribes.")};
        } catch (const AudioDecodeError& error) {
            return {400, googleError(400, "INVALID_ARGUMENT",
                                     std::string("Unable to process the audio: ") + error.what())};
        }
        // E.g. 48'000 samples give 3 seconds.
        audioSeconds += double(samples.size()) / 16'000;
        try {
            // Waits up to decoderWait for a free decoder; RecognizerBusy then becomes a 429.
            const std::string heard = m_recognizer.recognize(samples, decoderWait);
            // The " and " lets extractItems keep items from separate recordings apart, and an
            // empty transcript adds no separator; e.g. "milk", "" and "bread" give "milk and
            // bread".
            transcript += (transcript.empty() || heard.empty() ? "" : " and ") + heard;
        } catch (const RecognizerBusy&) {
            return {429, googleError(429, "RESOURCE_EXHAUSTED",
                                     "Resource exhausted. Please try again later.")};
        }
    }
    record["audio"] = audioInfo;
    record["transcript"] = transcript;

    // The answer is JSON text carried as the part's text.
    const std::string answer = itemsAnswer(extractItems(transcript)).dump();
    std::size_t promptWords = 0;
    for (const std::string& text : request.texts) {
        // Counts spaces plus one for each text; e.g. "list the items" counts 3, and an empty text
        // counts 1.
        promptWords += static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    }
    // Rough token counts in the service's manner: text by words, audio at 32 per second.
    const auto promptTokens = static_cast<long long>(promptWords * 4 / 3 + audioSeconds * 32);
    // E.g. 3 words and 3 s of audio give 3 * 4 / 3 = 4, plus 96, so 100 prompt tokens; a
    // 40-character answer gives 11.
    const auto answerTokens = static_cast<long long>(answer.size() / 4 + 1);
    // There is one candidate with finishReason STOP, the total is the sum of the two counts, and
    // modelVersion echoes the requested model name.
    return {200,
            {{"candidates",
              {{{"content", {{"role", "model"}, {"parts", {{{"text", answer}}}}}},
                {"finishReason", "STOP"}}}},
             {"usageMetadata",
              {{"promptTokenCount", promptTokens},
               {"candidatesTokenCount", answerTokens},
               {"totalTokenCount", promptTokens + answerTokens}}},
             {"modelVersion", model},
             {"responseId", responseId()}}};
}

} // namespace devserver::voice

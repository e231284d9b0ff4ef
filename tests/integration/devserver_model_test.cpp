// The local backend's Gemini stand-in under outside input: the path, key and project it
// checks, the request shapes it refuses (with Google's error shape), sizes, depths and lengths
// beyond its limits, recordings that are not what they claim, and the last-request record
// behind the admin token (which never holds the key).

#include "support/local_backend.h"
#include "support/param_names.h"

#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace backend = testing_support::local_backend;
using nlohmann::json;

namespace {

// Sends requests to the local model endpoint, which is served on apiPort() + 2, and checks each
// answer. A known recording must come back as a transcription result, each refused request must
// get a Google-style error body, and an oversized body must not stop the service. The last-request
// record must be readable only with the admin token. send wraps httplib and returns status -1 when
// no reply arrives, parsing the body without exceptions. audioRequest builds request bodies from
// fixture recordings encoded by a local base64 function, and the refusal cases run as one
// parameterized test over a table of Refusal rows.
constexpr const char* apiKey = BRELO_LOCAL_BACKEND_MODEL_API_KEY;
// Both values come from build definitions; the last-request test searches the record for the key's
// exact text.
constexpr const char* project = BRELO_LOCAL_BACKEND_MODEL_PROJECT;

// Reads the whole file as bytes in binary mode, so the recordings reach base64 unchanged.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Standard base64 with '=' padding: each full 3-byte group becomes four characters and a 1- or
// 2-byte tail is padded, so "Ma" gives TWE= and "M" gives TQ==.
std::string base64(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text.push_back(alphabet[(n >> shift) & 63]);
        }
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        text.push_back(alphabet[(n >> 18) & 63]);
        text.push_back(alphabet[(n >> 12) & 63]);
        // With only one tail byte, the third character is '=' as well, so the tail always yields
        // four characters.
        text.push_back(i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::string fixtureBase64(const std::string& name) {
    return base64(readFile(std::string(BRELO_VOICE_FIXTURES "/") + name));
}

// Defaults to the configured project and gemini-2.5-flash; the tests swap either one to reach the
// project and model checks.
std::string modelPath(const std::string& projectId = project,
                      const std::string& model = "gemini-2.5-flash") {
    return "/v1beta/projects/" + projectId + "/locations/us-central1/publishers/google/models/" +
           model + ":generateContent";
}

// One user turn with the prompt at parts[0] and the audio at parts[1], asking for a JSON answer;
// the last-request test reads the MIME type from parts[1].
json audioRequest(const std::string& base64, const std::string& mimeType = "audio/mp4") {
    return {{"contents",
             {{{"role", "user"},
               {"parts",
                {{{"text", "List the items."}},
                 {{"inlineData", {{"mimeType", mimeType}, {"data", base64}}}}}}}}},
            {"generationConfig", {{"responseMimeType", "application/json"}}}};
}

struct Answer {
    int status = -1; // -1: no answer
    json body;
};

Answer send(const std::string& path, const std::string& body,
            httplib::Headers headers = {{"x-goog-api-key", apiKey}},
            const std::string& contentType = "application/json") {
    // The model endpoint listens two ports above the REST API; the 60 s timeouts leave room for
    // large uploads.
    httplib::Client client(backend::kHost, backend::apiPort() + 2);
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    const auto result = client.Post(path.c_str(), headers, body, contentType.c_str());
    // With no HTTP reply (a connection failure or a timeout), send returns the default Answer:
    // status -1 and a null body.
    if (!result) {
        return {};
    }
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so checks
    // on it fail instead of throwing.
    return {result->status, json::parse(result->body, nullptr, false)};
}

// Returns an empty string unless the body is an object with an error member, so a missing error
// fails the comparison.
std::string errorStatus(const Answer& answer) {
    return answer.body.is_object() && answer.body.contains("error")
               ? answer.body["error"].value("status", "")
               : "";
}

// The items arrive as JSON text inside the first part of the first candidate, so they are parsed a
// second time for the comparison.
json heardItems(const Answer& answer) {
    return json::parse(
        answer.body["candidates"][0]["content"]["parts"][0]["text"].get<std::string>());
}

TEST(DevserverModel, AnswersARecordingWithTheItemsHeard) {
    const Answer answer =
        send(modelPath(), audioRequest(fixtureBase64("two_bottles_of_water.m4a")).dump());
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["candidates"][0]["content"]["role"], "model");
    EXPECT_EQ(answer.body["candidates"][0]["finishReason"], "STOP");
    EXPECT_EQ(heardItems(answer),
              json::parse(R"({"items": [{"name": "water", "quantity": 2, "unit": "bottles"}]})"));
    EXPECT_GT(answer.body["usageMetadata"]["totalTokenCount"].get<int>(), 0);

    // The key may come as the "key" parameter, as Google's APIs take it.
    const Answer byParameter =
        send(modelPath() + "?key=" + apiKey, audioRequest(fixtureBase64("silence.m4a")).dump(), {});
    ASSERT_EQ(byParameter.status, 200) << byParameter.body.dump();
    // The silent recording yields an empty items list, not an error.
    EXPECT_EQ(heardItems(byParameter), json::parse(R"({"items": []})"));
}

// One refused request: its path, body and headers, the HTTP status that must also appear as
// error.code, the expected error status and a fragment of the message.
struct Refusal {
    const char* title;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int status;
    const char* errorStatus;
    // A part of the message that names the reason.
    const char* reason;
};

// Prints only the title, so googletest's output names the case instead of dumping a large body.
std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << refusal.title;
}

class DevserverModelRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(DevserverModelRefusals, AnswerWithGooglesErrorShape) {
    const Refusal& refusal = GetParam();
    const Answer answer = send(refusal.path, refusal.body, refusal.headers);
    EXPECT_EQ(answer.status, refusal.status) << answer.body.dump();
    EXPECT_EQ(errorStatus(answer), refusal.errorStatus) << answer.body.dump();
    EXPECT_EQ(answer.body["error"]["code"], refusal.status);
    // Only the fragment has to appear; the rest of the message is not checked.
    EXPECT_NE(answer.body["error"].value("message", "").find(refusal.reason), std::string::npos)
        << answer.body.dump();
}

// Empty arrays only: nested(2) is "[[]]"; the refusal table puts 200 levels inside the contents
// member.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

const httplib::Headers withKey{{"x-goog-api-key", apiKey}};

// Most rows send an empty audio payload, so their refusal depends on the key, project, model or
// request shape; a missing key expects 403 PERMISSION_DENIED, while a wrong key expects 400
// INVALID_ARGUMENT.
INSTANTIATE_TEST_SUITE_P(
    Requests, DevserverModelRefusals,
    testing::Values(Refusal{"no key",
                            modelPath(),
                            audioRequest("").dump(),
                            {},
                            403,
                            "PERMISSION_DENIED",
                            "unregistered callers"},
                    Refusal{"wrong key",
                            modelPath(),
                            audioRequest("").dump(),
                            {{"x-goog-api-key", "AIza-wrong"}},
                            400,
                            "INVALID_ARGUMENT",
                            "API key not valid"},
                    Refusal{"other project", modelPath("someone-else"), audioRequest("").dump(),
                            withKey, 403, "PERMISSION_DENIED",
                            "Permission denied on resource project"},
                    Refusal{"unknown model", modelPath(project, "imagen-3"),
                            audioRequest("").dump(), withKey, 404, "NOT_FOUND", "was not found"},
                    Refusal{"not JSON", modelPath(), "{\"contents\": [", withKey, 400,
                            "INVALID_ARGUMENT", "not valid JSON"},
                    Refusal{"nested too deeply", modelPath(), "{\"contents\": " + nested(200) + "}",
                            withKey, 400, "INVALID_ARGUMENT", "nested too deeply"},
                    Refusal{"unknown field", modelPath(), R"({"contents": [], "surprise": 1})",
                            withKey, 400, "INVALID_ARGUMENT", "Unknown name"},
                    Refusal{"no contents", modelPath(), R"({"generationConfig": {}})", withKey, 400,
                            "INVALID_ARGUMENT", "contents must be"},
                    Refusal{"a turn of another role", modelPath(),
                            R"({"contents": [{"role": "system", "parts": [{"text": "x"}]}]})",
                            withKey, 400, "INVALID_ARGUMENT", "role must be"},
                    Refusal{"text and data in one part", modelPath(),
                            R"({"contents": [{"parts": [{"text": "x",
                    "inlineData": {"mimeType": "audio/mp4", "data": ""}}]}]})",
                            withKey, 400, "INVALID_ARGUMENT", "exactly one of text and inlineData"},
                    Refusal{"data that is not base64", modelPath(), audioRequest("AAAA$$$$").dump(),
                            withKey, 400, "INVALID_ARGUMENT", "Base64 decoding failed"},
                    Refusal{"an image", modelPath(), audioRequest("AAAA", "image/png").dump(),
                            withKey, 400, "INVALID_ARGUMENT", "takes audio only"},
                    Refusal{"audio it does not decode", modelPath(),
                            audioRequest("AAAA", "audio/wav").dump(), withKey, 400,
                            "INVALID_ARGUMENT", "transcribes audio/mp4"},
                    Refusal{"audio/mp4 that is not MPEG-4", modelPath(),
                            audioRequest(base64("RIFF....WAVEfmt not mp4 at all")).dump(), withKey,
                            400, "INVALID_ARGUMENT", "Unable to process the audio"},
                    Refusal{"a recording longer than the limit", modelPath(),
                            audioRequest(fixtureBase64("long_silence.m4a")).dump(), withKey, 400,
                            "INVALID_ARGUMENT", "longer than 120 seconds"},
                    Refusal{"an unsupported answer type", modelPath(),
                            R"({"contents": [{"parts": [{"text": "x"}]}],
                    "generationConfig": {"responseMimeType": "image/png"}})",
                            withKey, 400, "INVALID_ARGUMENT", "Unsupported response MIME type"}),
    testing_support::TitleName());

TEST(DevserverModel, BodiesBeyondTheSizeLimitAreRefusedAndServiceGoesOn) {
    // 21 MiB of base64 text (22,020,096 characters) plus the request envelope.
    const std::string huge = audioRequest(std::string(21 * 1024 * 1024, 'A')).dump();
    const Answer answer = send(modelPath(), huge);
    // The stand-in answers before reading the body; the client may not get to read it.
    if (answer.status != -1) {
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(errorStatus(answer), "INVALID_ARGUMENT");
    }
    // A normal request right afterwards shows that the oversized one left the endpoint serving.
    EXPECT_EQ(send(modelPath(), audioRequest(fixtureBase64("silence.m4a")).dump()).status, 200);
}

TEST(DevserverModel, LastRequestIsForTheAdminOnlyAndNeverHoldsTheKey) {
    ASSERT_EQ(send(modelPath(), audioRequest(fixtureBase64("silence.m4a")).dump()).status, 200);

    // The admin route is on the REST API port, not the model port.
    httplib::Client client(backend::kHost, backend::apiPort());
    // Sent without the admin token, so a 401 is expected.
    const auto refused = client.Post("/__admin/model/last-request", "{}", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    const json record = backend::admin("/__admin/model/last-request", json::object())["request"];
    EXPECT_EQ(record["path"], modelPath());
    // The key is recorded only as the word valid; the final check searches the whole record for
    // the key's text.
    EXPECT_EQ(record["api_key"], "valid");
    EXPECT_EQ(record["body"]["contents"][0]["parts"][1]["inlineData"]["mimeType"], "audio/mp4");
    EXPECT_EQ(record.dump().find(apiKey), std::string::npos);
}

} // namespace

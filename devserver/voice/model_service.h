#pragma once

// The local stand-in for the Gemini API of Firebase AI Logic (Vertex AI backend), on a listener
// of its own:
//
//   POST /v1beta/projects/<project>/locations/<location>/publishers/google/models/<model>
//        :generateContent
//
// with the same headers (x-goog-api-key, JSON body) and the same answer shape as the service.
// The recording of the request (an inline "audio/mp4" part, AAC) is decoded, recognised with
// pocketsphinx against a grammar of shopping requests, and the items heard are answered as the
// JSON text the voice prompt asks for. Errors come in Google's error shape
// ({"error": {"code", "message", "status"}}).
//
// The last request is kept for tests behind the admin token (POST /__admin/model/last-request
// on the admin listener), with its recording summarised (size, SHA-256, what it holds).

#include "faults.h"
#include "settings.h"
#include "voice/speech_recognizer.h"

#include <functional>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace devserver::voice {

class ModelService {
public:
    // Answers 404/401/403 itself and returns false unless the caller may use the admin routes.
    using AdminCheck = std::function<bool(const httplib::Request&, httplib::Response&)>;

    ModelService(const Settings& settings, Faults& faults);

    // The generate-content route, its error answers and its faults ("model/generateContent")
    // on the model's own listener.
    void registerRoutes(httplib::Server& server);
    void registerAdminRoutes(httplib::Server& adminServer, AdminCheck mayAdminister);

private:
    struct Outcome {
        int status = 200;
        nlohmann::json body;
    };

    [[nodiscard]] Outcome generateContent(const httplib::Request& req, nlohmann::json& record);
    void remember(nlohmann::json record);

    const Settings& m_settings;
    Faults& m_faults;
    SpeechRecognizer m_recognizer;
    std::mutex m_lastMutex;
    nlohmann::json m_lastRequest;
};

} // namespace devserver::voice

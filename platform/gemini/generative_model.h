#pragma once

// A Gemini model behind Firebase AI Logic's Vertex AI backend: one generate-content request at
// a time per call, with a timeout and cancellation. The API key travels in the x-goog-api-key
// header only; it never appears in a URL, a log line or an error text.

#include "platform/gemini/content.h"
#include "platform/gemini/errors.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <qcorotask.h>
#include <stop_token>

class QNetworkAccessManager;

namespace gemini {

// Where requests go and as which Firebase project.
struct ServiceSettings {
    // The service's base URL, e.g. https://firebasevertexai.googleapis.com.
    QUrl baseUrl;
    // The Firebase project's web API key and id.
    QString apiKey;
    QString projectId;
    QString location = QStringLiteral("us-central1");
    // A request that has not finished after this long fails with NetworkError.
    std::chrono::milliseconds requestTimeout{180'000};
};

class GenerativeModel {
public:
    // `model` is the model's short name, e.g. "gemini-2.5-flash".
    GenerativeModel(ServiceSettings settings, QString model, GenerationConfig config = {});
    ~GenerativeModel();
    GenerativeModel(const GenerativeModel&) = delete;
    GenerativeModel& operator=(const GenerativeModel&) = delete;

    // <base>/v1beta/projects/<project>/locations/<location>/publishers/google/models/<model>
    // :generateContent
    [[nodiscard]] QUrl generateContentUrl() const;

    // Sends one generate-content request with `contents` and the model's generation settings.
    // Throws NetworkError, ApiError, or CancelledError once `stop` is requested.
    [[nodiscard]] QCoro::Task<GenerateContentResponse> generateContent(QList<Content> contents,
                                                                       std::stop_token stop = {});

private:
    ServiceSettings m_settings;
    QString m_model;
    GenerationConfig m_config;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Checked after every suspension: a request still running when the model is destroyed
    // stops instead of touching it.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace gemini

// The Gemini client against the local backend's stand-in: its URL, and each failure as the
// caller sees it (the service's refusals, no service, a timeout, cancellation).

#include "config/firebase_options.h"
#include "platform/gemini/generative_model.h"
#include "support/async.h"
#include "support/backend_admin.h"

#include <QFile>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testing_support::BackendAdmin;
using testing_support::run;

namespace {

// Builds the settings every test starts from: the local backend's AI service URL, key and project
// taken from the current platform's options. Tests copy the result and change one field each (the
// key, the base URL or the timeout), so only that field differs from a working request.
gemini::ServiceSettings standIn() {
    const FirebaseOptions options = FirebaseOptions::currentPlatform();
    gemini::ServiceSettings settings;
    settings.baseUrl = options.aiServiceUrl;
    settings.apiKey = options.apiKey;
    settings.projectId = options.projectId;
    return settings;
}

// Builds one user turn: a text instruction followed by the bytes of the silent audio fixture. If
// the file cannot be opened, the EXPECT records a failure but the request is still built, with
// empty audio bytes, because `readAll()` on an unopened file returns nothing.
QList<gemini::Content> silence() {
    QFile file(QStringLiteral(BRELO_VOICE_FIXTURES "/silence.m4a"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QList<gemini::Part> parts;
    parts.append(gemini::Part::fromText(u"List the items."_s));
    parts.append(gemini::Part::fromBytes(u"audio/mp4"_s, file.readAll()));
    return {gemini::Content::user(parts)};
}

// Sends the request and returns the exception of type `Error` that it raised. Any other exception
// type passes straight through to the test. A request that succeeds throws `runtime_error`
// instead, so a test can never pass by accident. The default stop token never requests a stop.
template <typename Error>
Error failureOf(gemini::GenerativeModel& model, std::stop_token stop = {}) {
    try {
        (void)run(model.generateContent(silence(), stop));
    } catch (const Error& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail as expected");
}

class GeminiClient : public testing::Test {
protected:
    // Resets the backend after each test so that a fault armed here cannot affect the next test.
    void TearDown() override { BackendAdmin::reset(); }
};

TEST_F(GeminiClient, AsksTheModelOfTheProjectAndLocation) {
    gemini::GenerativeModel model(standIn(), u"gemini-2.5-flash"_s);
    EXPECT_EQ(model.generateContentUrl().path(),
              u"/v1beta/projects/%1/locations/us-central1/publishers/google/models/"
              u"gemini-2.5-flash:generateContent"_s.arg(standIn().projectId));
    const gemini::GenerateContentResponse response = run(model.generateContent(silence()));
    EXPECT_EQ(response.text(), u"{\"items\":[]}"_s);
}

// Two refusals that carry the service's own error body become `ApiError`, with the HTTP status,
// status text and message as sent. The message must not echo the rejected key.
TEST_F(GeminiClient, RefusalsCarryTheServicesStatusAndMessage) {
    gemini::ServiceSettings wrongKey = standIn();
    wrongKey.apiKey = u"AIza-not-the-key"_s;
    gemini::GenerativeModel withWrongKey(wrongKey, u"gemini-2.5-flash"_s);
    const auto keyRefusal = failureOf<gemini::ApiError>(withWrongKey);
    EXPECT_EQ(keyRefusal.httpStatus(), 400);
    EXPECT_EQ(keyRefusal.status(), u"INVALID_ARGUMENT"_s);
    EXPECT_EQ(keyRefusal.message(), u"API key not valid. Please pass a valid API key."_s);
    EXPECT_FALSE(keyRefusal.message().contains(wrongKey.apiKey));

    gemini::GenerativeModel unknownModel(standIn(), u"imagen-3"_s);
    EXPECT_EQ(failureOf<gemini::ApiError>(unknownModel).status(), u"NOT_FOUND"_s);

    // A failure that is not the service's own error object.
    BackendAdmin::armFault(u"model/generateContent"_s, {{u"status"_s, 503}});
    gemini::GenerativeModel model(standIn(), u"gemini-2.5-flash"_s);
    // A bare 503 has no error object, so it surfaces as `NetworkError` but still keeps the HTTP
    // status.
    EXPECT_EQ(failureOf<gemini::NetworkError>(model).httpStatus(), 503);
}

TEST_F(GeminiClient, NoServiceAndTimeoutsAreNetworkErrors) {
    // A port that nothing answers on.
    QTcpServer reserved;
    // Binds a free local port only to learn its number, then closes it so that connecting there is
    // refused. A status of 0 means no HTTP response was received at all.
    ASSERT_TRUE(reserved.listen(QHostAddress::LocalHost));
    gemini::ServiceSettings nowhere = standIn();
    nowhere.baseUrl = QUrl(u"http://127.0.0.1:%1"_s.arg(reserved.serverPort()));
    reserved.close();
    gemini::GenerativeModel unreachable(nowhere, u"gemini-2.5-flash"_s);
    EXPECT_EQ(failureOf<gemini::NetworkError>(unreachable).httpStatus(), 0);

    // The backend delays its answer by 3000 ms while the client gives up after 300 ms, so the
    // timeout fires first. Like the refused connection, it reports status 0.
    BackendAdmin::armFault(u"model/generateContent"_s, {{u"delay_ms"_s, 3000}});
    gemini::ServiceSettings impatient = standIn();
    impatient.requestTimeout = std::chrono::milliseconds(300);
    gemini::GenerativeModel slow(impatient, u"gemini-2.5-flash"_s);
    EXPECT_EQ(failureOf<gemini::NetworkError>(slow).httpStatus(), 0);
}

TEST_F(GeminiClient, CancellationStopsTheRequest) {
    gemini::GenerativeModel model(standIn(), u"gemini-2.5-flash"_s);
    // A token stopped before the call fails without waiting. The second case stops after 200 ms,
    // while the backend is still holding its 5000 ms delay.
    std::stop_source before;
    before.request_stop();
    (void)failureOf<gemini::CancelledError>(model, before.get_token());

    BackendAdmin::armFault(u"model/generateContent"_s, {{u"delay_ms"_s, 5000}});
    std::stop_source during;
    QCoro::Task<gemini::GenerateContentResponse> request =
        model.generateContent(silence(), during.get_token());
    QTimer::singleShot(200, [&] { during.request_stop(); });
    EXPECT_THROW((void)run(std::move(request)), gemini::CancelledError);
}

} // namespace

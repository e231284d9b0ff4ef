// The voice button's state on a signed-in main screen, against the local backend and its
// Gemini stand-in: recordings go through the real VoiceService, model client and
// ShoppingListService. With prepared recordings (spoken requests encoded as the recorder writes
// them): the request as sent, the items that arrive, every banner, the cancel, and the failures
// of the recorder and the model. End to end: phrases spoken into a private sound server's
// microphone, recorded by the application's own recorder, recognised by the stand-in.

#include "config/env_config.h"
#include "config/firebase_options.h"
#include "models/items_list_model.h"
#include "platform/recorder/audio_recorder.h"
#include "platform/supabase/client.h"
#include "screens/shopping_list_screen.h"
#include "screens/voice_button_state.h"
#include "services/app_services.h"
#include "services/shopping_list_service.h"
#include "services/voice_service.h"
#include "support/app_client.h"
#include "support/async.h"
#include "support/backend_admin.h"
#include "support/log_capture.h"
#include "support/pulse_microphone.h"
#include "widgets/styled_snack_bar.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testing_support::BackendAdmin;
using testing_support::run;

using testing_support::appClient;
using testing_support::eventually;

namespace {

// Builds the path of a prepared file under the BRELO_VOICE_FIXTURES directory; nothing checks that
// the file exists.
QString fixture(const QString& name) {
    return QStringLiteral(BRELO_VOICE_FIXTURES "/") + name;
}

// A path that cannot be opened gives an empty array instead of an error, so a missing fixture
// makes the size and digest checks fail rather than throw.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hands over a prepared recording as if the microphone had recorded it.
class PreparedRecorder final : public recorder::AudioRecorder {
public:
    // Path of the fixture that stop copies to wherever start was told to record; tests set it
    // before each press.
    QString recording;
    // When set, start throws RecorderError with this text before any state changes, so
    // isRecordingChanged never fires and the button stays idle.
    std::optional<QString> startFailure;
    std::optional<QString> stopFailure;
    // Counts every call to start, failing ones included, because the increment comes before the
    // throw.
    int starts = 0;

    QCoro::Task<bool> hasPermission() override { co_return true; }

    QCoro::Task<> start(QString path) override {
        ++starts;
        if (startFailure) {
            throw recorder::RecorderError(*startFailure);
        }
        m_path = path;
        m_recording = true;
        emit isRecordingChanged(true);
        co_return;
    }

    // The recording flag is cleared and the change emitted before stopFailure is checked, so the
    // button leaves the red state even when stop throws.
    QCoro::Task<std::optional<QString>> stop() override {
        m_recording = false;
        emit isRecordingChanged(false);
        if (stopFailure) {
            throw recorder::RecorderError(*stopFailure);
        }
        // QFile::copy does not overwrite, so any file already at the target path is removed first;
        // a copy that still fails yields nullopt, the same as an empty recording.
        QFile::remove(m_path);
        if (!QFile::copy(recording, m_path)) {
            co_return std::nullopt;
        }
        co_return m_path;
    }

    bool isRecording() const override { return m_recording; }

private:
    QString m_path;
    bool m_recording = false;
};

// The private microphone, made before anything in the process touches audio.
class MicrophoneEnvironment : public testing::Environment {
public:
    // Null when the microphone could not be made; failure() then holds the reason.
    static testing_support::PulseMicrophone* microphone() { return s_microphone.get(); }
    static const std::string& failure() { return s_failure; }

    // Catching here keeps a missing sound server from stopping the whole run: only SpokenRequests,
    // which checks microphone(), fails.
    void SetUp() override {
        try {
            s_microphone = std::make_unique<testing_support::PulseMicrophone>();
        } catch (const std::exception& error) {
            s_failure = error.what();
        }
    }
    // The services, which may hold the application's recorder, are reset before the microphone is
    // destroyed.
    void TearDown() override {
        AppServices::reset();
        s_microphone.reset();
    }

private:
    static inline std::unique_ptr<testing_support::PulseMicrophone> s_microphone;
    static inline std::string s_failure;
};

// Registering at static initialisation makes the environment's SetUp run before any test;
// googletest takes ownership of the object, and the variable exists only to force the call.
[[maybe_unused]] const testing::Environment* const microphoneEnvironment =
    testing::AddGlobalTestEnvironment(new MicrophoneEnvironment);

// Names in the model's order, top row first.
QStringList namesOf(const ItemsListModel& model) {
    QStringList names;
    for (const ShoppingItem& item : model.items()) {
        names.append(item.name());
    }
    return names;
}

// A signed-in main screen with its voice button.
class VoiceScreen : public testing::Test {
protected:
    // Test mode sends the application's standard paths to test locations, and calling appClient()
    // once creates the shared client before any test signs in.
    static void SetUpTestSuite() {
        QStandardPaths::setTestModeEnabled(true);
        (void)appClient();
    }

    // Order matters: faults are cleared, the profile cached for the previous test's user is
    // dropped, and a new user is signed in before the screen starts, since the screen loads that
    // user's current list.
    void SetUp() override {
        BackendAdmin::reset();
        ShoppingListService::clearCachedProfile();
        const QJsonObject session = BackendAdmin::createUser(u"Voice Person"_s);
        (void)run(appClient().setSessionFromRefreshToken(session[u"refresh_token"].toString()));
        startScreen();
    }

    // The button state is bound only after the screen has finished loading and has a current list,
    // so its actions always have a list to add to.
    void startScreen() {
        screen = std::make_unique<ShoppingListScreen>();
        screen->start();
        ASSERT_TRUE(eventually([&] { return !screen->isLoading() && screen->hasCurrentList(); }));
        voice = std::make_unique<VoiceButtonState>();
        voice->setScreen(screen.get());
    }

    // The button state goes before the screen it points to; services and backend faults are then
    // reset for the next test.
    void TearDown() override {
        voice.reset();
        screen.reset();
        AppServices::reset();
        BackendAdmin::reset();
    }

    [[nodiscard]] QString banner() const { return screen->snackBar()->message(); }
    [[nodiscard]] SnackType bannerType() const { return screen->snackBar()->type(); }

    // Polls until the banner shows exactly this text; a different message in between does not end
    // the wait.
    bool bannerShows(const QString& text) {
        return eventually([&] { return banner() == text; });
    }

    // Reads the current list's items straight from the backend rather than from the screen model,
    // which proves whether anything was really stored.
    [[nodiscard]] QList<ShoppingItem> backendItems() const {
        return itemsOf(run(appClient()
                               .from(u"items"_s)
                               .select()
                               .eq(u"list_id"_s, screen->currentListId())
                               .execute()));
    }

    // A value that is not an array gives an empty list.
    static QList<ShoppingItem> itemsOf(const QJsonValue& rows) {
        QList<ShoppingItem> items;
        for (const QJsonValue& row : rows.toArray()) {
            items.append(ShoppingItem::fromJson(row.toObject().toVariantMap()));
        }
        return items;
    }

    std::unique_ptr<ShoppingListScreen> screen;
    std::unique_ptr<VoiceButtonState> voice;
};

// Recordings prepared beforehand stand in for the microphone.
class VoiceInput : public VoiceScreen {
protected:
    // The recorder is installed before the screen exists, and the raw pointer only observes it;
    // VoiceService owns it from here on.
    void SetUp() override {
        auto owned = std::make_unique<PreparedRecorder>();
        recorder = owned.get();
        VoiceService::installRecorder(std::move(owned));
        VoiceScreen::SetUp();
    }

    // Holds the button with `recording` as what the microphone hears, then lets go.
    void speak(const QString& recording) {
        // The screen turns red synchronously on the press, but the recorder starts asynchronously,
        // so the release waits until VoiceService reports recording; on release the screen is idle
        // at once while processing goes on.
        recorder->recording = recording;
        voice->onLongPressStart();
        EXPECT_TRUE(screen->isRecording()) << "red at once";
        ASSERT_TRUE(eventually([] { return VoiceService::isRecording(); }));
        voice->onLongPressEnd();
        EXPECT_FALSE(screen->isRecording()) << "idle at once";
    }

    PreparedRecorder* recorder = nullptr;
};

// Traces one full round: "Processing voice..." right after the release, then the success banner
// with both items; bananas, named last, sit above apples with quantities 2 and 3.
TEST_F(VoiceInput, HoldingAndLettingGoAddsTheItemsHeardAndReloads) {
    testing_support::LogCapture log;
    QSignalSpy reloads(screen.get(), &ShoppingListScreen::loadFinished);

    speak(fixture(u"three_apples_two_bananas.m4a"_s));
    EXPECT_EQ(banner(), u"Processing voice..."_s);
    EXPECT_EQ(bannerType(), SnackType::Info);
    EXPECT_TRUE(voice->isProcessing());

    ASSERT_TRUE(bannerShows(u"Added 2 items"_s)) << banner().toStdString();
    EXPECT_EQ(bannerType(), SnackType::Success);
    EXPECT_FALSE(voice->isProcessing());
    // Each item goes above the list's unticked items: the last one named ends on top.
    ASSERT_TRUE(eventually([&] { return namesOf(*screen->items()).size() == 2; }));
    EXPECT_EQ(namesOf(*screen->items()), (QStringList{u"bananas"_s, u"apples"_s}));
    const QList<ShoppingItem> items = screen->items()->items();
    EXPECT_EQ(items[0].quantity(), 2);
    EXPECT_EQ(items[1].quantity(), 3);
    EXPECT_TRUE(eventually([&] { return reloads.count() >= 1; })) << "the screen reloads";

    // The logged byte count equals the fixture's size because PreparedRecorder copies the file
    // unchanged.
    const QByteArray recording = fileBytes(fixture(u"three_apples_two_bananas.m4a"_s));
    EXPECT_TRUE(log.contains(u"[Voice] Sending %1 bytes to Gemini..."_s.arg(recording.size())));
    EXPECT_TRUE(log.contains(u"[Voice] Added 2 items to list"_s));
}

TEST_F(VoiceInput, TheRequestCarriesThePromptAndTheRecordingAsSent) {
    speak(fixture(u"three_apples_two_bananas.m4a"_s));
    ASSERT_TRUE(bannerShows(u"Added 2 items"_s)) << banner().toStdString();

    const QJsonObject request =
        BackendAdmin::admin(u"model/last-request"_s).json()[u"request"_s].toObject();
    const FirebaseOptions options = FirebaseOptions::currentPlatform();
    EXPECT_EQ(request[u"path"_s].toString(),
              u"/v1beta/projects/%1/locations/us-central1/publishers/google/models/"
              u"gemini-2.5-flash:generateContent"_s.arg(options.projectId));
    EXPECT_EQ(request[u"api_key"_s].toString(), u"valid"_s);
    EXPECT_TRUE(request[u"content_type"_s].toString().startsWith(u"application/json"_s));
    EXPECT_EQ(request[u"status"_s].toInt(), 200);

    const QByteArray recording = fileBytes(fixture(u"three_apples_two_bananas.m4a"_s));
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(recording, QCryptographicHash::Sha256).toHex());
    const QJsonObject expectedBody =
        QJsonDocument::fromJson(
            uR"({"contents": [{"role": "user", "parts": [
                {"text": %1},
                {"inlineData": {"mimeType": "audio/mp4", "bytes": %2, "sha256": "%3"}}]}],
             "generationConfig": {"responseMimeType": "application/json"}})"_s
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{VoiceService::prompt()})
                                           .toJson(QJsonDocument::Compact)
                                           .mid(1)
                                           .chopped(1)))
                .arg(recording.size())
                .arg(digest)
                .toUtf8())
            .object();
    EXPECT_EQ(request[u"body"_s].toObject(), expectedBody);
    // What the stand-in found in the recording: the recorder's format.
    const QJsonObject audio = request[u"audio"_s].toArray().first().toObject();
    EXPECT_EQ(audio[u"codec"_s].toString(), u"aac"_s);
    EXPECT_EQ(audio[u"profile"_s].toString(), u"LC"_s);
}

// With one item the banner drops the plural "s"; quantity and unit come from the recognised
// phrase.
TEST_F(VoiceInput, OneItemAddedIsReportedInTheSingular) {
    speak(fixture(u"two_bottles_of_water.m4a"_s));
    ASSERT_TRUE(bannerShows(u"Added 1 item"_s)) << banner().toStdString();
    ASSERT_TRUE(eventually([&] { return namesOf(*screen->items()) == QStringList{u"water"_s}; }));
    EXPECT_EQ(screen->items()->items().first().quantity(), 2);
    EXPECT_EQ(screen->items()->items().first().unit(), u"bottles"_s);
}

// A recording with no items is a warning, not an error: the service still logs a count of 0 and
// nothing reaches the backend.
TEST_F(VoiceInput, RecordingWithoutItemsSaysSoAndAddsNothing) {
    testing_support::LogCapture log;
    speak(fixture(u"silence.m4a"_s));
    ASSERT_TRUE(bannerShows(u"No items found — try again"_s)) << banner().toStdString();
    EXPECT_EQ(bannerType(), SnackType::Warning);
    EXPECT_TRUE(log.contains(u"[Voice] Added 0 items to list"_s));
    EXPECT_TRUE(backendItems().isEmpty());
}

// A tap while idle only shows the hint; start is never called.
TEST_F(VoiceInput, TapWhileIdleExplainsTheButtonAndDoesNotRecord) {
    voice->onTap();
    EXPECT_EQ(banner(), u"Hold to speak"_s);
    EXPECT_EQ(bannerType(), SnackType::Info);
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_FALSE(screen->isRecording());
}

// A long press that starts but never ends leaves the recording running; a tap then stops it and
// processes it like a release.
TEST_F(VoiceInput, TapWhileRecordingStopsAndProcesses) {
    recorder->recording = fixture(u"two_bottles_of_water.m4a"_s);
    voice->onLongPressStart();
    ASSERT_TRUE(eventually([] { return VoiceService::isRecording(); }));
    // The press ended without a release (the pointer was cancelled): still red.
    EXPECT_TRUE(screen->isRecording());
    voice->onTap();
    EXPECT_FALSE(screen->isRecording());
    ASSERT_TRUE(bannerShows(u"Added 1 item"_s)) << banner().toStdString();
}

// A recorder that throws on start gives a warning banner and leaves the button idle, with the
// recorder's message in the log.
TEST_F(VoiceInput, MicrophoneThatCannotStartTurnsTheButtonBack) {
    testing_support::LogCapture log;
    recorder->startFailure = u"No microphone is connected"_s;
    voice->onLongPressStart();
    ASSERT_TRUE(bannerShows(u"Mic unavailable"_s));
    EXPECT_EQ(bannerType(), SnackType::Warning);
    EXPECT_FALSE(screen->isRecording());
    EXPECT_TRUE(log.contains(u"[Voice UI] Start recording error: No microphone is connected"_s));
}

// After a failed stop the processing flag is cleared, and a second recording with the failure
// removed succeeds, so one failure does not block the button.
TEST_F(VoiceInput, RecorderThatFailsToStopReportsAFailedProcessing) {
    testing_support::LogCapture log;
    recorder->stopFailure = u"The recording did not finish"_s;
    speak(fixture(u"two_bottles_of_water.m4a"_s));
    ASSERT_TRUE(bannerShows(u"Voice processing failed"_s)) << banner().toStdString();
    EXPECT_TRUE(log.contains(u"[Voice UI] Processing error: The recording did not finish"_s));
    EXPECT_FALSE(voice->isProcessing());
    // The next recording starts again.
    recorder->stopFailure.reset();
    speak(fixture(u"two_bottles_of_water.m4a"_s));
    ASSERT_TRUE(bannerShows(u"Added 1 item"_s)) << banner().toStdString();
}

// A 503 from the model shows the same banner as an empty recording; only the log, with its error
// and stack lines, tells them apart.
TEST_F(VoiceInput, ModelFailureFindsNoItems) {
    testing_support::LogCapture log;
    BackendAdmin::armFault(u"model/generateContent"_s, {{u"status"_s, 503}});
    speak(fixture(u"three_apples_two_bananas.m4a"_s));
    ASSERT_TRUE(bannerShows(u"No items found — try again"_s)) << banner().toStdString();
    const QStringList lines = log.lines();
    const auto logged = [&](const QString& prefix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.startsWith(prefix); });
    };
    EXPECT_TRUE(logged(u"[Voice] Error: "_s));
    EXPECT_TRUE(logged(u"[Voice] Stack: "_s));
    EXPECT_TRUE(backendItems().isEmpty());
}

// The 8000 ms delay keeps the model request pending while cancelProcessing runs, so nothing is
// added afterwards.
TEST_F(VoiceInput, CancelStopsTheRequestAndAddsNothing) {
    // The stand-in holds its answer long enough to cancel it.
    BackendAdmin::armFault(u"model/generateContent"_s, {{u"delay_ms"_s, 8000}});
    speak(fixture(u"three_apples_two_bananas.m4a"_s));
    ASSERT_TRUE(voice->isProcessing());
    voice->cancelProcessing();
    ASSERT_TRUE(bannerShows(u"Voice input cancelled"_s)) << banner().toStdString();
    EXPECT_EQ(bannerType(), SnackType::Info);
    EXPECT_FALSE(voice->isProcessing());
    EXPECT_TRUE(backendItems().isEmpty());
}

// ---- end to end: spoken into the microphone ----

struct SpokenCase {
    // Used as the case's name in test output through the operator below.
    const char* phrase;
    // Sound file played into the private microphone.
    QString soundFile;
    // Names as they end up on screen (the last named on top) with their quantities.
    QList<std::pair<QString, std::optional<qint64>>> items;
};

// Lets googletest print the phrase for a failing case instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const SpokenCase& c) {
    return out << c.phrase;
}

class SpokenRequests : public VoiceScreen, public testing::WithParamInterface<SpokenCase> {
protected:
    // Resetting the services drops any PreparedRecorder an earlier VoiceInput test installed, so
    // the application makes its real recorder.
    void SetUp() override {
        if (!MicrophoneEnvironment::microphone()) {
            GTEST_FAIL() << "no microphone: " << MicrophoneEnvironment::failure();
        }
        // The application's own recorder, made on first use.
        AppServices::reset();
        VoiceScreen::SetUp();
    }
};

// The checks right after say rely on the level and elapsed time having changed by the time it
// returns.
TEST_P(SpokenRequests, AddTheItemsSaid) {
    const SpokenCase& c = GetParam();
    voice->onLongPressStart();
    ASSERT_TRUE(eventually([] { return VoiceService::isRecording(); })) << banner().toStdString();
    EXPECT_TRUE(voice->isCapturing());
    qreal loudest = 0;
    QObject::connect(voice.get(), &VoiceButtonState::levelChanged, voice.get(),
                     [&] { loudest = std::max(loudest, voice->level()); });
    MicrophoneEnvironment::microphone()->say(c.soundFile);
    EXPECT_GT(loudest, 0.05) << "the level follows the sound";
    EXPECT_NE(voice->elapsedText(), u"0:00"_s) << "the recorded time runs";
    voice->onLongPressEnd();

    // The expected banner follows the count: one item gives "Added 1 item", two give "Added 2
    // items".
    ASSERT_TRUE(bannerShows(
        u"Added %1 item%2"_s.arg(c.items.size()).arg(c.items.size() == 1 ? QString() : u"s"_s)))
        << banner().toStdString();
    // Waits for the row count first, then compares names and quantities top to bottom with the
    // expected order.
    ASSERT_TRUE(eventually([&] { return screen->items()->rowCount() == c.items.size(); }));
    QList<std::pair<QString, std::optional<qint64>>> shown;
    for (const ShoppingItem& item : screen->items()->items()) {
        shown.append({item.name(), item.quantity()});
    }
    EXPECT_EQ(shown, c.items);

    // The recorder wrote AAC low complexity in MPEG-4 (sample rate and channels follow the
    // microphone under Qt 6.4's GStreamer backend).
    const QJsonObject audio =
        BackendAdmin::admin(u"model/last-request"_s).json()[u"request"_s][u"audio"_s][0].toObject();
    EXPECT_EQ(audio[u"codec"_s].toString(), u"aac"_s);
    EXPECT_EQ(audio[u"profile"_s].toString(), u"LC"_s);
}

// Bread has no quantity, so its expected value is nullopt rather than 1.
INSTANTIATE_TEST_SUITE_P(Phrases, SpokenRequests,
                         testing::Values(SpokenCase{"three apples and two bananas",
                                                    fixture(u"three_apples_two_bananas.wav"_s),
                                                    {{u"bananas"_s, 2}, {u"apples"_s, 3}}},
                                         SpokenCase{"two liters of milk and bread",
                                                    fixture(u"milk_and_bread.wav"_s),
                                                    {{u"bread"_s, std::nullopt}, {u"milk"_s, 2}}},
                                         SpokenCase{"two bottles of water",
                                                    fixture(u"two_bottles_of_water.wav"_s),
                                                    {{u"water"_s, 2}}}));

} // namespace

// VoiceService's handling of the recorder: a stop that arrives while the start is still under
// way is carried out after it (the microphone is not left recording), a refused or failed start
// leaves nothing to stop, and a second start while recording does nothing.

#include "platform/recorder/audio_recorder.h"
#include "services/app_services.h"
#include "services/service_error.h"
#include "services/voice_service.h"
#include "support/async.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <qcorosignal.h>

using namespace Qt::StringLiterals;
using testing_support::run;

namespace {

// Opens once; whoever waits on it before then resumes.
class Gate : public QObject {
    Q_OBJECT

public:
    // Remembers that open() already ran, so a start that reaches the gate afterwards skips the
    // wait instead of waiting for an opened() signal that will not come again.
    bool isOpen = false;
    void open() {
        isOpen = true;
        emit opened();
    }

signals:
    void opened();
};

// A recorder that writes no file and records what it is asked to do.
class ScriptedRecorder final : public recorder::AudioRecorder {
public:
    // The answer hasPermission gives; the refused-microphone test sets it to false.
    bool permission = true;
    // While set, a start waits for the gate before it completes.
    Gate* startGate = nullptr;
    // When set, start throws RecorderError with this text after passing the gate, and recording
    // stays false.
    std::optional<QString> startFailure;
    // The calls in the order they happened: "start", then "started" or "start failed", and "stop"
    // or "stop while idle". Tests compare the whole list, so any extra or reordered call fails
    // them.
    QStringList events;

    QCoro::Task<bool> hasPermission() override { co_return permission; }

    // "start" is logged before the gate, so a test can see a start that has begun but not yet
    // finished.
    QCoro::Task<> start(QString path) override {
        events.append(u"start"_s);
        lastPath = path;
        if (startGate && !startGate->isOpen) {
            co_await qCoro(startGate, &Gate::opened);
        }
        if (startFailure) {
            events.append(u"start failed"_s);
            throw recorder::RecorderError(*startFailure);
        }
        recording = true;
        events.append(u"started"_s);
    }

    QCoro::Task<std::optional<QString>> stop() override {
        // A stop with no successful start before it is logged differently, so it shows up as a
        // mismatch in the event lists the tests expect.
        events.append(recording ? u"stop"_s : u"stop while idle"_s);
        recording = false;
        co_return std::nullopt;
    }

    bool isRecording() const override { return recording; }

    // Set only by a start that succeeds, and cleared by every stop.
    bool recording = false;
    QString lastPath;
};

class VoiceRecordingOrder : public testing::Test {
protected:
    void SetUp() override {
        // The fixture keeps a raw pointer so it can inspect the recorder after ownership moves
        // into VoiceService.
        auto owned = std::make_unique<ScriptedRecorder>();
        recorder = owned.get();
        VoiceService::installRecorder(std::move(owned));
    }
    // Resets the services after each test; the second-start test, for one, ends with the service
    // still recording.
    void TearDown() override { AppServices::reset(); }

    ScriptedRecorder* recorder = nullptr;
};

TEST_F(VoiceRecordingOrder, StopDuringStartStopsTheRecorderOnceItHasStarted) {
    Gate gate;
    recorder->startGate = &gate;

    // Both tasks are created before the gate opens, so the stop is requested while the start is
    // held at the gate.
    QCoro::Task<> starting = VoiceService::startRecording();
    QCoro::Task<int> stopping = VoiceService::stopRecordingAndProcess(u"list-1"_s);
    // The finger has lifted; the recorder is still starting.
    EXPECT_EQ(recorder->events, QStringList{u"start"_s});

    // Running the start first lets it finish, after which the queued stop has a started recorder
    // to stop.
    gate.open();
    run(std::move(starting));
    EXPECT_EQ(run(std::move(stopping)), 0);

    // "stop" comes after "started", never between "start" and "started", so the microphone is not
    // left on.
    EXPECT_EQ(recorder->events, (QStringList{u"start"_s, u"started"_s, u"stop"_s}));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(VoiceService::isRecording());
}

TEST_F(VoiceRecordingOrder, StartsAndStopsRunInTheOrderTheyCame) {
    Gate gate;
    recorder->startGate = &gate;

    // Four calls are queued while the first start waits at the gate. The expected six events show
    // that the second start is neither dropped nor run before the first stop.
    QCoro::Task<> first = VoiceService::startRecording();
    QCoro::Task<int> firstStop = VoiceService::stopRecordingAndProcess(u"list-1"_s);
    QCoro::Task<> second = VoiceService::startRecording();
    QCoro::Task<int> secondStop = VoiceService::stopRecordingAndProcess(u"list-1"_s);
    // A single open releases the first start; the second one finds isOpen already true and does
    // not wait.
    gate.open();
    run(std::move(first));
    EXPECT_EQ(run(std::move(firstStop)), 0);
    run(std::move(second));
    EXPECT_EQ(run(std::move(secondStop)), 0);

    EXPECT_EQ(recorder->events, (QStringList{u"start"_s, u"started"_s, u"stop"_s, u"start"_s,
                                             u"started"_s, u"stop"_s}));
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(VoiceRecordingOrder, RefusedMicrophoneFailsTheStartWithoutTouchingTheRecorder) {
    recorder->permission = false;
    // Collects the log lines written while it exists, for the contains() check below.
    testing_support::LogCapture log;

    try {
        run(VoiceService::startRecording());
        // Reached only when startRecording returns without throwing.
        ADD_FAILURE() << "the start did not fail";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.message(), u"Microphone permission denied"_s);
    }
    EXPECT_TRUE(log.contains(u"[Voice] Microphone permission denied — check app settings"_s));
    // An empty list means start was never called, since start logs "start" before anything else.
    EXPECT_TRUE(recorder->events.isEmpty());
    // A stop after a refused start does not reach the recorder at all, not even as "stop while
    // idle".
    EXPECT_EQ(run(VoiceService::stopRecordingAndProcess(u"list-1"_s)), 0);
    EXPECT_TRUE(recorder->events.isEmpty());
}

TEST_F(VoiceRecordingOrder, FailedStartLeavesNothingToStop) {
    Gate gate;
    recorder->startGate = &gate;
    // The failure comes after the gate, so the stop is queued behind a start that then throws.
    recorder->startFailure = u"No microphone is connected"_s;

    QCoro::Task<> starting = VoiceService::startRecording();
    QCoro::Task<int> stopping = VoiceService::stopRecordingAndProcess(u"list-1"_s);
    gate.open();
    // The recorder's own RecorderError reaches the caller of startRecording, unlike the
    // ServiceError of a refused permission.
    EXPECT_THROW(run(std::move(starting)), recorder::RecorderError);
    // The queued stop still finishes and leaves the recorder's events untouched.
    EXPECT_EQ(run(std::move(stopping)), 0);

    EXPECT_EQ(recorder->events, (QStringList{u"start"_s, u"start failed"_s}));
    EXPECT_FALSE(VoiceService::isRecording());
}

TEST_F(VoiceRecordingOrder, SecondStartWhileRecordingDoesNothing) {
    testing_support::LogCapture log;
    run(VoiceService::startRecording());
    run(VoiceService::startRecording());

    EXPECT_EQ(recorder->events, (QStringList{u"start"_s, u"started"_s}));
    // Only one "Recording started" line shows that the second start neither restarted the recorder
    // nor logged.
    EXPECT_EQ(log.count(u"[Voice] Recording started"_s), 1);
    EXPECT_TRUE(VoiceService::isRecording());
}

TEST_F(VoiceRecordingOrder, RecordsIntoVoiceCommandInAPrivateTemporaryFolder) {
    run(VoiceService::startRecording());

    const QFileInfo file(recorder->lastPath);
    EXPECT_EQ(file.fileName(), u"voice_command.m4a"_s);
    const QFileInfo folder(file.absolutePath());
    EXPECT_TRUE(folder.isDir());
    // Masking out every group and other bit and expecting nothing left means only the owner can
    // access the folder.
    EXPECT_EQ(folder.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                      QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
              QFile::Permissions());
    // The same file every time within the process.
    EXPECT_EQ(VoiceService::_recordingPath(), recorder->lastPath);
}

} // namespace

#include "voice_recording_order_test.moc"

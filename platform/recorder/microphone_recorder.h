#pragma once

// The system's default microphone recorded with Qt Multimedia into AAC-LC in MPEG-4, with the
// sound level measured alongside.
//
// Every recording gets a capture session of its own, made at start and released at stop: the
// microphone is open only while a recording runs, and Qt 6.4's GStreamer capture pipeline,
// when reused for a further recording, can stall without an error. A start completes once
// sound arrives; one that stays silent is retried once with a new session.

#include "platform/recorder/audio_recorder.h"

#include <QAudioFormat>
#include <chrono>
#include <memory>

class QAudioInput;
class QAudioSource;
class QIODevice;
class QMediaCaptureSession;
class QMediaRecorder;

namespace recorder {

class MicrophoneRecorder final : public AudioRecorder {
    Q_OBJECT

public:
    explicit MicrophoneRecorder(QObject* parent = nullptr);
    ~MicrophoneRecorder() override;

    // How long a start waits for the first sound before it tries once more.
    std::chrono::milliseconds firstSoundTimeout{5000};
    // How long a stop waits for the file to be finished.
    std::chrono::milliseconds finishTimeout{10000};

    // Desktop systems have no microphone permission for programs: always true. A missing
    // microphone fails the start instead.
    [[nodiscard]] QCoro::Task<bool> hasPermission() override;
    [[nodiscard]] QCoro::Task<> start(QString path) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> stop() override;
    [[nodiscard]] bool isRecording() const override { return m_recording; }

    // Whether this system can record AAC into MPEG-4 audio (GStreamer's voaacenc and mp4mux).
    [[nodiscard]] static bool canEncodeAac();

private:
    enum class StartOutcome { Sound, Failed, Silent };

    void buildSession(const QString& path);
    [[nodiscard]] QCoro::Task<StartOutcome> awaitFirstSound();
    void startLevelMeter();
    void onLevelData();
    void releaseSession();
    void setRecording(bool recording);

    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    std::unique_ptr<QAudioSource> m_levelSource;
    QIODevice* m_levelStream = nullptr;
    QAudioFormat m_levelFormat;
    // The recorder's last error text; empty while none occurred.
    QString m_error;
    bool m_recording = false;
};

} // namespace recorder

#pragma once

// Recording the microphone into an audio file: the interface the voice input uses, and its
// settings. MicrophoneRecorder is the real one; tests use their own.

#include "platform/error.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <exception>
#include <optional>
#include <qcorotask.h>

namespace recorder {

// AAC low complexity in an MPEG-4 audio file.
struct RecordingSettings {
    static constexpr int bitRate = 128'000;
    static constexpr int sampleRate = 44'100;
    static constexpr int channelCount = 2;
    // The MIME type the file is sent as.
    static constexpr const char* mimeType = "audio/mp4";
};

// A failure of the recorder (no microphone, no AAC encoder, the device failing).
class RecorderError : public brelo::Error {
public:
    using brelo::Error::Error;
};

class AudioRecorder : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether the microphone may be used.
    [[nodiscard]] virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts recording into `path` (an existing file is replaced) and completes once sound
    // arrives from the microphone. Throws RecorderError; nothing keeps running then.
    [[nodiscard]] virtual QCoro::Task<> start(QString path) = 0;
    // Stops and completes once the file is complete, with its path; nothing when no recording
    // runs or no file was written. The microphone is released. Throws RecorderError when the
    // recording failed.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> stop() = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;

signals:
    // While recording, a few times a second: the loudest sample of the last moment, from 0
    // (silence) to 1 (full scale).
    void levelChanged(qreal level);
    // While recording: how much sound has been recorded.
    void durationChanged(qint64 milliseconds);
    void isRecordingChanged(bool recording);
};

} // namespace recorder

/*
 * Records the default microphone into an AAC file through a capture session built fresh for each
 * start and torn down at stop or on failure. A start builds the session, then awaitFirstSound
 * waits for a nonzero duration, an error or a timeout. A silent start is retried once, and only a
 * start that heard sound marks the recording running and opens a separate audio source for level
 * readings. A stop closes the level source, waits for the media recorder to reach the stopped
 * state or a timeout, then releases the session and reports the file. m_error collects the
 * recorder's error text from buildSession until the start or stop that reads it.
 */
#include "platform/recorder/microphone_recorder.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioSource>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <qcorosignal.h>

namespace recorder {

namespace {

// Ends a wait on whichever of several events comes first.
class Settle : public QObject {
    Q_OBJECT

public:
    // -1 while unsettled. The first settle() stores its value and each later call is ignored, so
    // settled() is emitted at most once.
    int outcome = -1;

    void settle(int value) {
        if (outcome < 0) {
            outcome = value;
            emit settled();
        }
    }

signals:
    void settled();
};

// canEncodeAac and buildSession share this, so the support check tests the same container and
// codec the recorder is given.
QMediaFormat recordingFormat() {
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    return format;
}

// The loudest sample of a block of audio, 0 to 1; 0 for sample formats it does not read.
qreal peakOf(const QByteArray& data, const QAudioFormat& format) {
    qreal peak = 0;
    switch (format.sampleFormat()) {
    case QAudioFormat::Int16: {
        const auto* samples = reinterpret_cast<const qint16*>(data.constData());
        // Interleaved channels are scanned together, and a trailing odd byte is dropped by the
        // integer division. Dividing by 32768 maps -32768 to exactly 1 and 32767 to about 0.99997.
        for (qsizetype i = 0; i < data.size() / qsizetype(sizeof(qint16)); ++i) {
            peak = std::max(peak, std::abs(qreal(samples[i])) / 32768.0);
        }
        break;
    }
    case QAudioFormat::Float: {
        const auto* samples = reinterpret_cast<const float*>(data.constData());
        for (qsizetype i = 0; i < data.size() / qsizetype(sizeof(float)); ++i) {
            peak = std::max(peak, qreal(std::abs(samples[i])));
        }
        break;
    }
    default:
        break;
    }
    // Float samples can exceed 1 in magnitude; 1.3, for example, is clamped to 1.
    return std::min(peak, qreal(1));
}

} // namespace

MicrophoneRecorder::MicrophoneRecorder(QObject* parent)
    : AudioRecorder(parent) {}

MicrophoneRecorder::~MicrophoneRecorder() {
    releaseSession();
}

bool MicrophoneRecorder::canEncodeAac() {
    const QMediaFormat format = recordingFormat();
    return format.isSupported(QMediaFormat::Encode);
}

QCoro::Task<bool> MicrophoneRecorder::hasPermission() {
    co_return true;
}

void MicrophoneRecorder::buildSession(const QString& path) {
    // Any earlier session and level source go first, and the old error text is cleared so it
    // cannot be reported for this attempt.
    releaseSession();
    m_error.clear();
    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = std::make_unique<QAudioInput>(QMediaDevices::defaultAudioInput());
    m_recorder = std::make_unique<QMediaRecorder>();
    m_session->setAudioInput(m_input.get());
    m_session->setRecorder(m_recorder.get());

    m_recorder->setMediaFormat(recordingFormat());
    m_recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    m_recorder->setAudioBitRate(RecordingSettings::bitRate);
    m_recorder->setAudioSampleRate(RecordingSettings::sampleRate);
    m_recorder->setAudioChannelCount(RecordingSettings::channelCount);
    m_recorder->setOutputLocation(QUrl::fromLocalFile(path));

    // Durations are forwarded during the first-sound wait too, before isRecording turns true.
    connect(m_recorder.get(), &QMediaRecorder::durationChanged, this,
            &MicrophoneRecorder::durationChanged);
    // This handler is connected before awaitFirstSound's own errorOccurred handler, so by Qt's
    // connection order m_error is already set when that wait settles as Failed. An empty text
    // becomes the fixed message.
    connect(m_recorder.get(), &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString& text) {
                m_error = text.isEmpty() ? QStringLiteral("The recorder failed") : text;
            });
}

QCoro::Task<MicrophoneRecorder::StartOutcome> MicrophoneRecorder::awaitFirstSound() {
    // settle is the context of all three connections and of the timer, so they are dropped when it
    // leaves scope, and a late signal or timeout cannot reach a finished frame.
    Settle settle;
    QMediaRecorder* mediaRecorder = m_recorder.get();
    connect(mediaRecorder, &QMediaRecorder::durationChanged, &settle, [&settle](qint64 ms) {
        if (ms > 0) {
            settle.settle(int(StartOutcome::Sound));
        }
    });
    connect(mediaRecorder, &QMediaRecorder::errorOccurred, &settle,
            [&settle] { settle.settle(int(StartOutcome::Failed)); });
    QTimer::singleShot(firstSoundTimeout, &settle,
                       [&settle] { settle.settle(int(StartOutcome::Silent)); });
    mediaRecorder->record();
    // record() can emit errorOccurred synchronously. Without this check, an outcome settled
    // already would never emit settled() again, and the await would never resume.
    if (settle.outcome < 0) {
        co_await qCoro(&settle, &Settle::settled);
    }
    co_return StartOutcome(settle.outcome);
}

QCoro::Task<> MicrophoneRecorder::start(QString path) {
    if (m_recording) {
        throw RecorderError(QStringLiteral("A recording is already running"));
    }
    if (QMediaDevices::defaultAudioInput().isNull()) {
        throw RecorderError(QStringLiteral("No microphone is connected"));
    }
    if (!canEncodeAac()) {
        throw RecorderError(QStringLiteral(
            "This system cannot record AAC audio (the GStreamer AAC encoder is missing)"));
    }
    // The object can be destroyed while the coroutine is suspended, so the guard is checked after
    // each await before any member is touched.
    const QPointer<MicrophoneRecorder> self(this);
    // There are two attempts. Silent releases the session and rebuilds it, so with the default
    // 5000 ms timeout a silent microphone fails after about 10 s. Failed throws at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        buildSession(path);
        const StartOutcome outcome = co_await awaitFirstSound();
        if (!self) {
            throw RecorderError(QStringLiteral("The recorder went away"));
        }
        if (outcome == StartOutcome::Sound) {
            setRecording(true);
            startLevelMeter();
            co_return;
        }
        // The error text is copied before the session is torn down.
        const QString error = m_error;
        releaseSession();
        if (outcome == StartOutcome::Failed) {
            throw RecorderError(error);
        }
    }
    throw RecorderError(QStringLiteral("The microphone delivered no sound"));
}

QCoro::Task<std::optional<QString>> MicrophoneRecorder::stop() {
    if (!m_recording || !m_recorder) {
        co_return std::nullopt;
    }
    const QPointer<MicrophoneRecorder> self(this);
    // Recording turns off and the level meter closes before the wait, so no level readings arrive
    // while the file is finished.
    setRecording(false);
    m_levelSource.reset();
    m_levelStream = nullptr;
    QMediaRecorder* mediaRecorder = m_recorder.get();
    // A recorder that has already stopped, for example after an error, skips the wait.
    if (mediaRecorder->recorderState() != QMediaRecorder::StoppedState) {
        Settle finished;
        connect(mediaRecorder, &QMediaRecorder::recorderStateChanged, &finished,
                [&finished](QMediaRecorder::RecorderState state) {
                    if (state == QMediaRecorder::StoppedState) {
                        finished.settle(0);
                    }
                });
        // An outcome of 0 means the recorder reached StoppedState; 1 means finishTimeout passed
        // first.
        QTimer::singleShot(finishTimeout, &finished, [&finished] { finished.settle(1); });
        mediaRecorder->stop();
        if (finished.outcome < 0) {
            co_await qCoro(&finished, &Settle::settled);
        }
        if (!self) {
            throw RecorderError(QStringLiteral("The recorder went away"));
        }
        if (finished.outcome == 1) {
            m_error = QStringLiteral("The recording did not finish");
        }
    }
    // This is read before releaseSession destroys the recorder.
    const QString path = m_recorder->actualLocation().toLocalFile();
    const QString error = m_error;
    releaseSession();
    const bool written = !path.isEmpty() && QFileInfo(path).isFile();
    // An error is thrown only when no file exists. A file written despite an error or a timed-out
    // finish is returned, and the error is dropped.
    if (!error.isEmpty() && !written) {
        throw RecorderError(error);
    }
    co_return written ? std::optional<QString>(path) : std::nullopt;
}

void MicrophoneRecorder::startLevelMeter() {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    QAudioFormat format;
    // 16 kHz mono Int16 is tried first; otherwise the device's preferred format is used. peakOf
    // reports 0 for any format other than Int16 or Float.
    format.setSampleRate(16'000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        format = device.preferredFormat();
    }
    m_levelFormat = format;
    // The buffer below holds 50 ms. At 16 kHz mono Int16 that is 16000 × 0.05 × 2 = 1600 bytes.
    m_levelSource = std::make_unique<QAudioSource>(device, format);
    // About twenty level readings a second.
    m_levelSource->setBufferSize(format.bytesForDuration(50'000));
    m_levelStream = m_levelSource->start();
    // start() returns null when the source cannot open. The recording then runs without level
    // readings.
    if (m_levelStream) {
        connect(m_levelStream, &QIODevice::readyRead, this, &MicrophoneRecorder::onLevelData);
    }
}

void MicrophoneRecorder::onLevelData() {
    // A call that arrives after stop or releaseSession has cleared the stream does nothing.
    if (!m_levelStream) {
        return;
    }
    const QByteArray data = m_levelStream->readAll();
    if (!data.isEmpty()) {
        emit levelChanged(peakOf(data, m_levelFormat));
    }
}

void MicrophoneRecorder::releaseSession() {
    // m_levelStream came from m_levelSource->start(), so it is cleared together with the source.
    m_levelSource.reset();
    m_levelStream = nullptr;
    // The recorder leaves the session before the session and its input go.
    m_recorder.reset();
    m_input.reset();
    m_session.reset();
    // This emits isRecordingChanged(false) only when a recording was running. stop calls
    // setRecording(false) before this, so only one signal is emitted.
    setRecording(false);
}

void MicrophoneRecorder::setRecording(bool recording) {
    if (recording != m_recording) {
        m_recording = recording;
        emit isRecordingChanged(recording);
    }
}

} // namespace recorder

#include "microphone_recorder.moc"

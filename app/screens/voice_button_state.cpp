/*
 * Drives the main screen's voice button from its gestures. A long press sets the screen's
 * recording flag and starts the shared recorder. Letting go clears the flag, awaits processing for
 * the current list and reports the outcome in a banner. Recorder signals feed the capturing flag,
 * sound level and elapsed time, which reset together whenever capturing flips. A processing
 * counter tracks recordings still with the model, so overlapping stops keep the progress shown
 * until the last one returns. Each coroutine holds a QPointer to itself and re-checks it after the
 * await.
 */
#include "screens/voice_button_state.h"

#include "platform/recorder/audio_recorder.h"
#include "services/error_text.h"
#include "services/voice_service.h"
#include "utils/log.h"
#include "widgets/styled_snack_bar.h"

VoiceButtonState::VoiceButtonState(QObject* parent)
    : QObject(parent) {}

VoiceButtonState::~VoiceButtonState() = default;

// isRecording reads through the screen, so switching screens moves the connection to the new
// screen's flag and announces both values.
void VoiceButtonState::setScreen(ShoppingListScreen* screen) {
    if (screen == _screen) {
        return;
    }
    disconnect(_screenRecording);
    _screen = screen;
    if (_screen) {
        _screenRecording = connect(_screen, &ShoppingListScreen::isRecordingChanged, this,
                                   &VoiceButtonState::isRecordingChanged);
    }
    emit screenChanged();
    emit isRecordingChanged();
}

QString VoiceButtonState::elapsedText() const {
    // For example, 67500 ms gives 67 seconds, shown as "1:07" with the seconds padded to two
    // digits.
    const qint64 seconds = _elapsedMs / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// ---- gestures ----

void VoiceButtonState::onLongPressStart() {
    // The empty handler only makes the task run to its end; the gesture waits for nothing.
    QCoro::connect(_startRecording(), this, [] {});
}

void VoiceButtonState::onLongPressEnd() {
    QCoro::connect(_stopRecording(), this, [] {});
}

void VoiceButtonState::onTap() {
    if (isRecording()) {
        QCoro::connect(_stopRecording(), this, [] {});
    } else if (_screen) {
        _screen->snackBar()->info(QStringLiteral("Hold to speak"));
    }
}

void VoiceButtonState::cancelProcessing() {
    if (isProcessing()) {
        // The flag lasts until the processing count drops to zero, so an empty result reads as
        // cancelled instead of "No items found".
        _cancelRequested = true;
        VoiceService::cancelProcessing();
    }
}

// ---- the handlers ----

QCoro::Task<> VoiceButtonState::_startRecording() {
    if (!_screen || !_screen->hasCurrentList()) {
        co_return;
    }
    // Red at once, before the recorder has started.
    _screen->_setRecording(true);
    // Connecting before the start is awaited lets signals the recorder sends while starting reach
    // this object.
    followRecorder();
    const QPointer<VoiceButtonState> self(this);
    try {
        co_await VoiceService::startRecording();
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::voiceUi,
                   QStringLiteral("Start recording error: ") + errorText(error));
        if (self && self->screenShown()) {
            self->_screen->_setRecording(false);
            self->_screen->snackBar()->warning(QStringLiteral("Mic unavailable"));
        }
    }
}

QCoro::Task<> VoiceButtonState::_stopRecording() {
    if (!_screen || !_screen->isRecording() || !_screen->hasCurrentList()) {
        co_return;
    }
    // Taken before the await, so the items go to the list that was current when the recording
    // stopped.
    const QString listId = _screen->currentListId();
    // Back to idle at once; there is no separate look while the recording is processed.
    _screen->_setRecording(false);
    _screen->snackBar()->info(QStringLiteral("Processing voice..."));
    // Raised before the await and lowered after it, whether processing returned or threw.
    setProcessingCount(_processingCount + 1);

    const QPointer<VoiceButtonState> self(this);
    std::optional<int> count;
    try {
        count = co_await VoiceService::stopRecordingAndProcess(listId);
    } catch (const std::exception& error) {
        brelo::log(brelo::tags::voiceUi, QStringLiteral("Processing error: ") + errorText(error));
    }
    if (!self) {
        co_return;
    }
    // Read before setProcessingCount, which clears the flag once the count reaches zero.
    const bool cancelled = self->_cancelRequested;
    self->setProcessingCount(self->_processingCount - 1);
    if (!self->screenShown()) {
        co_return;
    }
    StyledSnackBar* banner = self->_screen->snackBar();
    // An empty optional means the call threw. For example, a count of 1 gives "Added 1 item" and 3
    // gives "Added 3 items".
    if (!count) {
        banner->warning(QStringLiteral("Voice processing failed"));
    } else if (*count < 1) {
        banner->show(cancelled ? QStringLiteral("Voice input cancelled")
                               : QStringLiteral("No items found — try again"),
                     cancelled ? SnackType::Info : SnackType::Warning);
    } else {
        banner->success(QStringLiteral("Added %1 item%2")
                            .arg(*count)
                            .arg(*count == 1 ? QString() : QStringLiteral("s")));
        // The reload is tied to the screen, so it ends with the screen rather than with this
        // object.
        QCoro::connect(self->_screen->_loadData(), self->_screen.data(), [] {});
    }
}

// ---- private ----

void VoiceButtonState::followRecorder() {
    // Old connections are dropped first, so repeated long presses never stack handlers on the one
    // shared recorder.
    for (const QMetaObject::Connection& connection : std::as_const(_recorderConnections)) {
        disconnect(connection);
    }
    recorder::AudioRecorder* audioRecorder = &VoiceService::recorder();
    _recorderConnections = {
        connect(audioRecorder, &recorder::AudioRecorder::levelChanged, this,
                [this](qreal level) {
                    _level = level;
                    emit levelChanged();
                }),
        connect(audioRecorder, &recorder::AudioRecorder::durationChanged, this,
                [this](qint64 milliseconds) {
                    // elapsedChanged fires only when the whole second changes: going from 1999 to
                    // 2001 ms emits it, but going from 2001 to 2500 ms does not.
                    const bool newSecond = milliseconds / 1000 != _elapsedMs / 1000;
                    _elapsedMs = milliseconds;
                    if (newSecond) {
                        emit elapsedChanged();
                    }
                }),
        connect(audioRecorder, &recorder::AudioRecorder::isRecordingChanged, this,
                &VoiceButtonState::setCapturing),
    };
    // Picks up the recorder's current state, since it may already be recording before these
    // connections existed.
    setCapturing(audioRecorder->isRecording());
}

void VoiceButtonState::setCapturing(bool capturing) {
    if (capturing == _isCapturing) {
        return;
    }
    _isCapturing = capturing;
    // Level and time start from zero both when capture starts and when it stops.
    _level = 0;
    _elapsedMs = 0;
    emit isCapturingChanged();
    emit levelChanged();
    emit elapsedChanged();
}

void VoiceButtonState::setProcessingCount(int count) {
    const bool wasProcessing = isProcessing();
    _processingCount = count;
    if (_processingCount == 0) {
        // A pending cancel is forgotten only once no recording is left in processing.
        _cancelRequested = false;
    }
    if (wasProcessing != isProcessing()) {
        emit isProcessingChanged();
    }
}

#pragma once

#include "screens/shopping_list_screen.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcorotask.h>

// The main screen's voice button: holding it records, letting go sends the recording to the
// model and adds the items it heard to the current list, with a banner for the outcome. While
// recording it shows the sound level and the recorded time; while the model works it shows
// progress with a way to cancel.
//
// The button's look follows the screen's recording flag, which is set the moment the press
// counts as held and cleared the moment it ends, before the recorder has started or stopped.
class VoiceButtonState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ShoppingListScreen* screen READ screen WRITE setScreen NOTIFY screenChanged REQUIRED)
    // The screen's recording flag: the button is red while it is set.
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    // The microphone is delivering sound (the recorder has started and not yet stopped).
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    // The latest sound level while capturing, 0 to 1.
    Q_PROPERTY(qreal level READ level NOTIFY levelChanged)
    // The recorded time while capturing, as minutes and seconds ("0:07").
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    // A recording is with the model or its items are being added.
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)

public:
    explicit VoiceButtonState(QObject* parent = nullptr);
    ~VoiceButtonState() override;

    [[nodiscard]] ShoppingListScreen* screen() const { return _screen; }
    void setScreen(ShoppingListScreen* screen);
    [[nodiscard]] bool isRecording() const { return _screen && _screen->isRecording(); }
    [[nodiscard]] bool isCapturing() const { return _isCapturing; }
    [[nodiscard]] qreal level() const { return _level; }
    [[nodiscard]] QString elapsedText() const;
    [[nodiscard]] bool isProcessing() const { return _processingCount > 0; }

    // ---- gestures ----

    // The press has been held long enough to count as a long press.
    Q_INVOKABLE void onLongPressStart();
    // The finger lifts after a long press.
    Q_INVOKABLE void onLongPressEnd();
    // A tap: stops a recording, otherwise tells how to use the button.
    Q_INVOKABLE void onTap();
    // The cancel of the progress shown while the model works.
    Q_INVOKABLE void cancelProcessing();

    // ---- the handlers ----

    // Turns the button red at once, then starts the recorder; a failure turns it back with the
    // warning "Mic unavailable". Does nothing without a current list.
    QCoro::Task<> _startRecording();
    // Turns the button back at once, then stops the recording, has it processed and reports
    // the number of items added; the screen reloads after a success. Does nothing unless
    // recording with a current list.
    QCoro::Task<> _stopRecording();

signals:
    void screenChanged();
    void isRecordingChanged();
    void isCapturingChanged();
    void levelChanged();
    void elapsedChanged();
    void isProcessingChanged();

private:
    void followRecorder();
    void setCapturing(bool capturing);
    void setProcessingCount(int count);
    [[nodiscard]] bool screenShown() const { return !_screen.isNull(); }

    QPointer<ShoppingListScreen> _screen;
    QMetaObject::Connection _screenRecording;
    QList<QMetaObject::Connection> _recorderConnections;
    bool _isCapturing = false;
    qreal _level = 0;
    qint64 _elapsedMs = 0;
    int _processingCount = 0;
    // A cancel was asked for while processing; its outcome is not reported as a failure.
    bool _cancelRequested = false;
};

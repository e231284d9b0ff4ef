#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <stop_token>

namespace recorder {
class AudioRecorder;
}

// Voice input: records what the user says into a temporary file, sends the recording with a
// fixed instruction to the Gemini model, and adds the items of its JSON answer to a list
// through ShoppingListService::addItem, one after another.
//
// One recorder (made on first use) and one model handle per installation (AppServices). The
// recorder's starts and stops run one after another: a stop that arrives while the start is still
// under way waits for it, so a start never leaves the microphone recording behind an idle button.
// Processing (the model request and the adds) runs on its own and may overlap the next
// recording.
class VoiceService {
public:
    VoiceService() = delete;

    // The instruction sent with every recording.
    [[nodiscard]] static QString prompt();

    // Starts recording unless a recording runs. Throws ServiceError "Microphone permission
    // denied", or the recorder's failure (nothing is left recording then).
    [[nodiscard]] static QCoro::Task<> startRecording();

    // Stops the recording, sends it to the model and adds the items of the answer to the list.
    // Returns how many items were added: 0 when nothing was recording, there is no file or no
    // answer, or the request, the answer or an add failed (logged; items added before the
    // failure stay). Throws only when stopping the recorder or reading the file fails.
    [[nodiscard]] static QCoro::Task<int> stopRecordingAndProcess(QString listId);

    // Stops the model requests under way; their processing returns 0.
    static void cancelProcessing();

    // True from a successful start until the next stop.
    [[nodiscard]] static bool isRecording();

    // The recorder every recording uses, made on first use.
    [[nodiscard]] static recorder::AudioRecorder& recorder();

    // Tests: replace the recorder, and forget every recording and request under way
    // (AppServices::reset() forgets them and the recorder).
    static void installRecorder(std::unique_ptr<recorder::AudioRecorder> recorder);

    // Adds one item to a list (ShoppingListService::addItem in the application).
    using ItemAdder = std::function<QCoro::Task<>(
        QString listId, QString name, std::optional<qint64> quantity, std::optional<QString> unit)>;
    // Adds the items of the model's answer `answer` (a JSON object whose "items" lists
    // objects with "name", "quantity" and "unit") in order, each add finished before the next,
    // and returns how many were added. An element without a name (absent, null or empty in its
    // text form) is skipped; a quantity counts only as a whole number; names and units are
    // taken in their text form, unchanged. Throws ServiceError when the answer is not that
    // JSON or an element is not an object, and whatever an add throws; items added before
    // stay.
    [[nodiscard]] static QCoro::Task<int> _addItemsFromAnswer(QString listId, QString answer,
                                                              ItemAdder addItem);

    // The file every recording is written to: "voice_command.m4a" in the program's own
    // temporary folder.
    [[nodiscard]] static QString _recordingPath();
};

// Sends a recording (AAC in MPEG-4) with the prompt to the Gemini model and returns the text of
// its answer, or nothing when the answer has no text. Throws the model service's failure;
// `stop` cancels the request.
[[nodiscard]] QCoro::Task<std::optional<QString>> processAudioWithGemini(QByteArray bytes,
                                                                         std::stop_token stop = {});

#include "services/voice_service.h"

#include "config/firebase_options.h"
#include "platform/gemini/generative_model.h"
#include "platform/recorder/audio_recorder.h"
#include "platform/recorder/microphone_recorder.h"
#include "services/app_services.h"
#include "services/error_text.h"
#include "services/service_error.h"
#include "services/shopping_list_service.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <qcorosignal.h>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {

// One recorder operation (a start or a stop); the next one waits until it has finished.
class RecorderTurn : public QObject {
    Q_OBJECT

public:
    bool done = false;

    void finish() {
        done = true;
        emit finished();
    }

signals:
    void finished();
};

struct VoiceState {
    bool recording = false;
    std::unique_ptr<recorder::AudioRecorder> recorder;
    std::unique_ptr<gemini::GenerativeModel> model;
    // The last recorder operation handed out; starts and stops run in the order they came.
    std::shared_ptr<RecorderTurn> lastTurn;
    // The model requests under way.
    QList<std::shared_ptr<std::stop_source>> requests;
    std::unique_ptr<QTemporaryDir> temporaryDir;
};

} // namespace

// The voice input's part of the installation (AppServices::voice()). Coroutines under way keep
// the state they started with; the model requests among them end with the installation.
struct VoiceInstallation {
    ~VoiceInstallation() {
        // A copy: a stopped request may leave the list at once.
        const QList<std::shared_ptr<std::stop_source>> requests = state->requests;
        for (const auto& request : requests) {
            request->request_stop();
        }
    }

    std::shared_ptr<VoiceState> state = std::make_shared<VoiceState>();
};

namespace {

// Made on first use; goes with the installation (AppServices::reset()).
std::shared_ptr<VoiceState> currentState() {
    std::shared_ptr<VoiceInstallation>& voice = AppServices::current().voice();
    if (!voice) {
        voice = std::make_shared<VoiceInstallation>();
    }
    return voice->state;
}

// Waits until every recorder operation handed out before this one has finished.
QCoro::Task<std::shared_ptr<RecorderTurn>> takeTurn(std::shared_ptr<VoiceState> state) {
    const std::shared_ptr<RecorderTurn> previous = state->lastTurn;
    auto turn = std::make_shared<RecorderTurn>();
    state->lastTurn = turn;
    if (previous && !previous->done) {
        co_await qCoro(previous.get(), &RecorderTurn::finished);
    }
    co_return turn;
}

void endTurn(const std::shared_ptr<VoiceState>& state, const std::shared_ptr<RecorderTurn>& turn) {
    if (state->lastTurn == turn) {
        state->lastTurn.reset();
    }
    turn->finish();
}

// The name of an error's type, the nearest thing to a stack trace a C++ exception carries.
QString errorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
#else
    return QString::fromUtf8(mangled);
#endif
}

// A quantity counts only as a whole number within the 64-bit range.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || std::abs(number) >= 9.2e18) {
        return std::nullopt;
    }
    return value.toInteger(qint64(number));
}

// A double in its shortest text form, with ".0" for whole numbers ("2.0", "1.5").
QString numberText(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e21) {
        return QString::number(value, 'f', 0) + QStringLiteral(".0");
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The text form of a JSON value: texts unchanged, whole numbers without a point, other numbers
// in their shortest form, lists and objects written out with their elements in text form.
QString textForm(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        if (const std::optional<qint64> whole = wholeNumber(value)) {
            return QString::number(*whole);
        }
        return numberText(value.toDouble());
    case QJsonValue::Array: {
        QStringList elements;
        for (const QJsonValue& element : value.toArray()) {
            elements.append(textForm(element));
        }
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QJsonValue::Object: {
        QStringList entries;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            entries.append(it.key() + QStringLiteral(": ") + textForm(it.value()));
        }
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return QStringLiteral("null");
    }
}

gemini::GenerativeModel& model(VoiceState& state) {
    if (!state.model) {
        const FirebaseOptions options = FirebaseOptions::currentPlatform();
        gemini::ServiceSettings settings;
        settings.baseUrl = options.aiServiceUrl;
        settings.apiKey = options.apiKey;
        settings.projectId = options.projectId;
        settings.location = QStringLiteral("us-central1");
        gemini::GenerationConfig config;
        config.responseMimeType = QStringLiteral("application/json");
        state.model = std::make_unique<gemini::GenerativeModel>(
            settings, QStringLiteral("gemini-2.5-flash"), config);
    }
    return *state.model;
}

QCoro::Task<> addThroughShoppingList(QString listId, QString name, std::optional<qint64> quantity,
                                     std::optional<QString> unit) {
    (void)co_await ShoppingListService::addItem(std::move(listId), std::move(name), quantity,
                                                std::move(unit));
}

} // namespace

QString VoiceService::prompt() {
    return QStringLiteral(
        "You are a shopping assistant. Listen to the user and extract shopping items. Return a "
        "JSON object with a list of items. Example: {\"items\": [{\"name\": \"milk\", "
        "\"quantity\": 2, \"unit\": \"liters\"}]}. If no items are found, return {\"items\": "
        "[]}. Normalize names to be concise.");
}

recorder::AudioRecorder& VoiceService::recorder() {
    VoiceState& state = *currentState();
    if (!state.recorder) {
        state.recorder = std::make_unique<recorder::MicrophoneRecorder>();
    }
    return *state.recorder;
}

void VoiceService::installRecorder(std::unique_ptr<recorder::AudioRecorder> recorder) {
    // Recordings and requests under way belong to the recorder that goes.
    std::shared_ptr<VoiceInstallation>& voice = AppServices::current().voice();
    voice = std::make_shared<VoiceInstallation>();
    voice->state->recorder = std::move(recorder);
}

bool VoiceService::isRecording() {
    return currentState()->recording;
}

QString VoiceService::_recordingPath() {
    VoiceState& state = *currentState();
    if (!state.temporaryDir) {
        // A folder of this process (mode 0700) rather than the shared temporary folder, where
        // another account could plant a link under the fixed name.
        state.temporaryDir = std::make_unique<QTemporaryDir>();
    }
    if (!state.temporaryDir->isValid()) {
        throw ServiceError(QStringLiteral("No temporary folder for the recording: ") +
                           state.temporaryDir->errorString());
    }
    return state.temporaryDir->filePath(QStringLiteral("voice_command.m4a"));
}

QCoro::Task<> VoiceService::startRecording() {
    const std::shared_ptr<VoiceState> state = currentState();
    const std::shared_ptr<RecorderTurn> turn = co_await takeTurn(state);
    try {
        if (!state->recording) {
            recorder::AudioRecorder& audioRecorder = recorder();
            if (!co_await audioRecorder.hasPermission()) {
                brelo::log(brelo::tags::voice,
                           QStringLiteral("Microphone permission denied — check app settings"));
                throw ServiceError(QStringLiteral("Microphone permission denied"));
            }
            co_await audioRecorder.start(_recordingPath());
            state->recording = true;
            brelo::log(brelo::tags::voice, QStringLiteral("Recording started"));
        }
    } catch (...) {
        endTurn(state, turn);
        throw;
    }
    endTurn(state, turn);
}

QCoro::Task<int> VoiceService::stopRecordingAndProcess(QString listId) {
    const std::shared_ptr<VoiceState> state = currentState();
    // Behind a start that is still under way: its recording is stopped here, not left running.
    const std::shared_ptr<RecorderTurn> turn = co_await takeTurn(state);
    std::optional<QString> path;
    try {
        if (!state->recording) {
            endTurn(state, turn);
            co_return 0;
        }
        // Cleared first: a recorder that fails to stop must not block the next start.
        state->recording = false;
        path = co_await state->recorder->stop();
    } catch (...) {
        endTurn(state, turn);
        throw;
    }
    endTurn(state, turn);

    if (!path || !QFileInfo(*path).isFile()) {
        co_return 0;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ServiceError(QStringLiteral("Could not read the recording: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    file.close();

    const auto request = std::make_shared<std::stop_source>();
    state->requests.append(request);
    try {
        brelo::log(brelo::tags::voice,
                   QStringLiteral("Sending %1 bytes to Gemini...").arg(bytes.size()));
        const std::optional<QString> answer =
            co_await processAudioWithGemini(bytes, request->get_token());
        state->requests.removeOne(request);
        if (!answer) {
            brelo::log(brelo::tags::voice, QStringLiteral("Gemini returned null response"));
            co_return 0;
        }
        brelo::log(brelo::tags::voice, QStringLiteral("Gemini response: ") + *answer);
        const int count = co_await _addItemsFromAnswer(listId, *answer, addThroughShoppingList);
        brelo::log(brelo::tags::voice, QStringLiteral("Added %1 items to list").arg(count));
        co_return count;
    } catch (const std::exception& error) {
        state->requests.removeOne(request);
        brelo::log(brelo::tags::voice, QStringLiteral("Error: ") + errorText(error));
        brelo::log(brelo::tags::voice, QStringLiteral("Stack: ") + errorTypeName(error));
        co_return 0;
    }
}

void VoiceService::cancelProcessing() {
    const QList<std::shared_ptr<std::stop_source>> requests = currentState()->requests;
    for (const auto& request : requests) {
        request->request_stop();
    }
}

QCoro::Task<int> VoiceService::_addItemsFromAnswer(QString listId, QString answer,
                                                   ItemAdder addItem) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw ServiceError(QStringLiteral("The answer is not JSON: ") + parseError.errorString());
    }
    if (!document.isObject()) {
        throw ServiceError(QStringLiteral("The answer is not a JSON object"));
    }
    const QJsonValue itemsValue = document.object().value(QStringLiteral("items"));
    QJsonArray items;
    if (itemsValue.isArray()) {
        items = itemsValue.toArray();
    } else if (!itemsValue.isUndefined() && !itemsValue.isNull()) {
        throw ServiceError(QStringLiteral("The answer's \"items\" is not a list"));
    }

    int count = 0;
    for (const QJsonValue& element : items) {
        if (!element.isObject()) {
            throw ServiceError(QStringLiteral("An item of the answer is not an object"));
        }
        const QJsonObject item = element.toObject();
        const QJsonValue nameValue = item.value(QStringLiteral("name"));
        if (nameValue.isUndefined() || nameValue.isNull()) {
            continue;
        }
        const QString name = textForm(nameValue);
        if (name.isEmpty()) {
            continue;
        }
        const QJsonValue unitValue = item.value(QStringLiteral("unit"));
        const std::optional<QString> unit = unitValue.isUndefined() || unitValue.isNull()
                                                ? std::nullopt
                                                : std::optional<QString>(textForm(unitValue));
        co_await addItem(listId, name, wholeNumber(item.value(QStringLiteral("quantity"))), unit);
        ++count;
    }
    co_return count;
}

QCoro::Task<std::optional<QString>> processAudioWithGemini(QByteArray bytes, std::stop_token stop) {
    // The handle lives as long as the installation's voice state; a reset in between (tests)
    // keeps the state, and with it the handle, alive through the shared pointer held here.
    const std::shared_ptr<VoiceState> state = currentState();
    // Built before the suspension: GCC 12 cannot keep a braced list's array across one.
    QList<gemini::Part> parts;
    parts.append(gemini::Part::fromText(VoiceService::prompt()));
    parts.append(gemini::Part::fromBytes(QString::fromLatin1(recorder::RecordingSettings::mimeType),
                                         std::move(bytes)));
    QList<gemini::Content> contents;
    contents.append(gemini::Content::user(std::move(parts)));
    const gemini::GenerateContentResponse response =
        co_await model(*state).generateContent(std::move(contents), stop);
    co_return response.text();
}

#include "voice_service.moc"

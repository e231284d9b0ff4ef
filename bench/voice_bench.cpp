// Voice input end to end against the running local backend and its Gemini stand-in: the time
// from the end of a recording (the finger lifts) until its items are shown in the main screen's
// list, with the user's local database open. A private sound server is the microphone; the
// application's own recorder records a spoken request into it.
//
// Printed beside it: the model request alone for the same recording, and the floor, the same
// items added through the add dialog's path until shown. The ratio voice / floor is what voice
// adds over typing once the words are known.
//
//   voice_bench [runs]      (default 5)
#include "bench_stats.h"
#include "config/env_config.h"
#include "models/items_list_model.h"
#include "platform/supabase/client.h"
#include "screens/shopping_list_screen.h"
#include "screens/voice_button_state.h"
#include "services/app_services.h"
#include "services/power_sync_repository.h"
#include "services/shopping_list_service.h"
#include "services/voice_service.h"
#include "support/app_client.h"
#include "support/backend_admin.h"
#include "support/pulse_microphone.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <cstdio>
#include <qcorotask.h>

using testing_support::BackendAdmin;

namespace {

const QStringList spokenItems{QStringLiteral("bananas"), QStringLiteral("apples")};

void spinUntil(const std::function<bool()>& done, int timeoutMs = 60'000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) {
            throw std::runtime_error("timed out");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

QStringList shownNames(ShoppingListScreen& screen) {
    QStringList names;
    for (const ShoppingItem& item : screen.items()->items()) {
        names.append(item.name());
    }
    return names;
}

void clearList(ShoppingListScreen& screen) {
    (void)QCoro::waitFor(ShoppingListService::deleteAllItems(screen.currentListId()));
    spinUntil([&] { return screen.items()->rowCount() == 0; });
}

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int runs = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 5;
    try {
        testing_support::PulseMicrophone microphone;
        BackendAdmin::reset();
        supabase::Client& client = testing_support::appClient();
        const QJsonObject session = BackendAdmin::createUser(QStringLiteral("Bench Voice"));
        (void)QCoro::waitFor(
            client.setSessionFromRefreshToken(session[u"refresh_token"].toString()));
        QCoro::waitFor(
            PowerSyncRepository().switchToUser(session[u"user"].toObject()[u"id"].toString()));
        (void)QCoro::waitFor(PowerSyncRepository().waitForFirstSync(std::chrono::seconds(30)));

        ShoppingListScreen screen;
        screen.start();
        spinUntil([&] { return !screen.isLoading() && screen.hasCurrentList(); });
        VoiceButtonState voice;
        voice.setScreen(&screen);
        const QString phrase = QStringLiteral(BRELO_VOICE_FIXTURES "/three_apples_two_bananas.wav");

        QList<double> voiceMs;
        QList<double> requestMs;
        QList<double> floorMs;
        for (int run = 0; run < runs; ++run) {
            clearList(screen);
            voice.onLongPressStart();
            spinUntil([] { return VoiceService::isRecording(); });
            microphone.say(phrase);
            QElapsedTimer sinceRelease;
            sinceRelease.start();
            voice.onLongPressEnd();
            spinUntil([&] { return shownNames(screen) == spokenItems; });
            voiceMs.append(msSince(sinceRelease));

            // The model request alone, for the recording just made.
            QFile recording(VoiceService::_recordingPath());
            if (!recording.open(QIODevice::ReadOnly)) {
                throw std::runtime_error("the recording is gone");
            }
            const QByteArray bytes = recording.readAll();
            QElapsedTimer request;
            request.start();
            (void)QCoro::waitFor(processAudioWithGemini(bytes));
            requestMs.append(msSince(request));

            // The floor: the same items through the add dialog's path.
            clearList(screen);
            QElapsedTimer typed;
            typed.start();
            for (const QString& name : {QStringLiteral("apples"), QStringLiteral("bananas")}) {
                screen.setItemNameText(name);
                if (!screen.addItem(nullptr)) {
                    throw std::runtime_error("the add did not start");
                }
                spinUntil([&] { return !screen.isAddingItem(); });
            }
            spinUntil([&] { return shownNames(screen) == spokenItems; });
            floorMs.append(msSince(typed));
        }

        std::printf("Voice input, end of recording to items shown (local database, stand-in on "
                    "loopback, \"three apples and two bananas\")\n");
        const bench::Summary total = bench::summarise(voiceMs);
        const bench::Summary model = bench::summarise(requestMs);
        const bench::Summary floor = bench::summarise(floorMs);
        bench::print(QStringLiteral("voice: release to 2 items shown"), total, voiceMs.size());
        bench::print(QStringLiteral("  the model request alone, same recording"), model,
                     requestMs.size());
        bench::print(QStringLiteral("floor: the same 2 items by the add path"), floor,
                     floorMs.size());
        std::printf("ratio voice / floor (medians): %.1f; model request share of voice: %.0f%%\n",
                    total.medianMs / floor.medianMs, 100.0 * model.medianMs / total.medianMs);
    } catch (const std::exception& error) {
        std::printf("benchmark failed: %s\n", error.what());
        return 1;
    }
    AppServices::reset();
    return 0;
}

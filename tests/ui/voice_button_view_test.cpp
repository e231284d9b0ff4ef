// The voice button as drawn, over the real main-screen state and voice state with a scripted
// recorder: its idle and recording looks, a tap, a held press with the mouse and with the
// keyboard, the level and time while recording, and the progress with its cancel.

#include "models/shopping_list.h"
#include "platform/recorder/audio_recorder.h"
#include "screens/shopping_list_screen.h"
#include "services/app_services.h"
#include "services/voice_service.h"
#include "support/screen_harness.h"
#include "widgets/styled_snack_bar.h"

#include <QTest>
#include <gtest/gtest.h>
#include <qcorosignal.h>

using namespace Qt::StringLiterals;
using namespace testing_support;

namespace {

// A recorder whose stop waits until the test lets it finish; it records no file.
class ScriptedRecorder final : public recorder::AudioRecorder {
    Q_OBJECT

public:
    // Calls counted so the tests can tell a tap, which starts nothing, from a held press.
    int starts = 0;
    int stops = 0;
    // When true, stop() suspends until released() is emitted, which keeps the processing state on
    // screen for the test.
    bool holdStop = false;

    // Always grants permission, so a held press goes straight to recording.
    QCoro::Task<bool> hasPermission() override { co_return true; }
    // The path is ignored. Only the recording flag and its signal change.
    QCoro::Task<> start(QString) override {
        ++starts;
        m_recording = true;
        emit isRecordingChanged(true);
        co_return;
    }
    QCoro::Task<std::optional<QString>> stop() override {
        ++stops;
        // Recording ends before any wait, so the screen sees it stop while stop() is still
        // pending.
        m_recording = false;
        emit isRecordingChanged(false);
        if (holdStop) {
            // Resumes on the next emission of released(), which the test sends by hand.
            co_await qCoro(this, &ScriptedRecorder::released);
        }
        // No file: with nothing recorded, the test below expects the "No items found" warning.
        co_return std::nullopt;
    }
    bool isRecording() const override { return m_recording; }

    // Stands in for the recorder's own measurements. For example, hear(0.8, 3200) makes the
    // elapsed time read 0:03.
    void hear(qreal level, qint64 milliseconds) {
        emit levelChanged(level);
        emit durationChanged(milliseconds);
    }

signals:
    void released();

private:
    bool m_recording = false;
};

// The face colour expected while recording.
const QColor recordingRed(0xFF, 0x3B, 0x30);

class VoiceButtonView : public testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is kept before ownership moves into VoiceService, so the tests can
        // script the recorder and read its counters.
        auto owned = std::make_unique<ScriptedRecorder>();
        recorder = owned.get();
        VoiceService::installRecorder(std::move(owned));
        screen._setCurrentList(ShoppingList::fromJson(
            {{u"id"_s, u"list-1"_s}, {u"name"_s, u"Groceries"_s}, {u"owner_id"_s, u"user-1"_s}}));
        // The screen object is passed in as the root's initial `screen` property and handed on to
        // the VoiceButton.
        root = harness.loadSource(R"(
            import QtQuick
            import Brelo
            Rectangle {
                property ShoppingListScreen screen
                color: "#EEF0F5"
                VoiceButton {
                    objectName: "voice"
                    screen: parent.screen
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 24
                }
            })",
                                  {{u"screen"_s, QVariant::fromValue(&screen)}});
        ASSERT_NE(root, nullptr);
        // Two frames are drawn before the button is looked up and grabbed.
        ASSERT_TRUE(harness.waitForFrames(2));
        button = harness.item(u"voiceButton"_s);
        ASSERT_NE(button, nullptr);
    }

    void TearDown() override {
        // The QML that binds to the screen is unloaded before the screen is disposed. Then the
        // process-wide services are reset for the next test.
        harness.unload();
        screen.dispose();
        AppServices::reset();
    }

    [[nodiscard]] QColor faceColour() {
        // A point inside the rounded face, clear of the icon.
        return pixelAt(harness.grab(), ScreenHarness::windowPoint(button, {10, 28}));
    }
    // False both when no item has that name and when it is hidden.
    [[nodiscard]] bool visible(const QString& objectName) const {
        const QQuickItem* item = harness.item(objectName);
        return item && item->isVisible();
    }
    // Presses at the button's centre and waits up to 5 s for recording. An ASSERT failure here
    // only returns from this helper, not from the test.
    void holdWithMouse() {
        QTest::mousePress(&harness.window(), Qt::LeftButton, {},
                          ScreenHarness::centreOf(button).toPoint());
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isRecording(); }, 5000));
    }
    void releaseMouse() {
        QTest::mouseRelease(&harness.window(), Qt::LeftButton, {},
                            ScreenHarness::centreOf(button).toPoint());
    }

    ScreenHarness harness{QSize(480, 320)};
    ShoppingListScreen screen;
    ScriptedRecorder* recorder = nullptr;
    QQuickItem* root = nullptr;
    QQuickItem* button = nullptr;
};

TEST_F(VoiceButtonView, IdleButtonIsWhiteAndATapExplainsIt) {
    EXPECT_LT(colourDistance(faceColour(), Qt::white), 8) << faceColour().name().toStdString();
    EXPECT_FALSE(visible(u"voiceStatus"_s));
    harness.keep(harness.grab(), u"voice_button_idle"_s);

    harness.click(button);
    EXPECT_EQ(screen.snackBar()->message(), u"Hold to speak"_s);
    EXPECT_EQ(recorder->starts, 0);
}

TEST_F(VoiceButtonView, HoldingRecordsWithLevelAndTimeAndLettingGoProcesses) {
    // Keeps stop() suspended after the release, so the processing look can be checked and
    // cancelled.
    recorder->holdStop = true;
    holdWithMouse();
    ASSERT_TRUE(harness.waitForFrames(2));
    EXPECT_LT(colourDistance(faceColour(), recordingRed), 12) << faceColour().name().toStdString();
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_TRUE(visible(u"recordingStatus"_s));

    // 3200 ms is shown in whole seconds as 0:03.
    recorder->hear(0.8, 3200);
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_EQ(harness.item(u"elapsedTime"_s)->property("text").toString(), u"0:03"_s);
    harness.keep(harness.grab(), u"voice_button_recording"_s);

    releaseMouse();
    // The release calls stop() once, and stop() then waits on released().
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->stops == 1; }, 5000));
    EXPECT_FALSE(screen.isRecording());
    EXPECT_EQ(screen.snackBar()->message(), u"Processing voice..."_s);
    ASSERT_TRUE(harness.waitForFrames(2));
    // The face is white again while stop() is still suspended.
    EXPECT_LT(colourDistance(faceColour(), Qt::white), 8) << "idle at once while processing";
    EXPECT_TRUE(visible(u"processingStatus"_s));
    harness.keep(harness.grab(), u"voice_button_processing"_s);

    // Cancel first, then let the suspended stop() finish, so the cancel message is what remains.
    harness.click(harness.item(u"cancelVoiceButton"_s));
    emit recorder->released();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen.snackBar()->message() == u"Voice input cancelled"_s; }, 5000))
        << screen.snackBar()->message().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(u"voiceStatus"_s); }, 5000));
}

TEST_F(VoiceButtonView, NothingRecordedReportsNoItems) {
    // holdStop is false here, so stop() returns nothing at once.
    holdWithMouse();
    releaseMouse();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen.snackBar()->message() == u"No items found — try again"_s; }, 5000))
        << screen.snackBar()->message().toStdString();
    // An empty result is reported as a warning, not an error.
    EXPECT_EQ(screen.snackBar()->type(), SnackType::Warning);
}

TEST_F(VoiceButtonView, SpaceHeldOnTheFocusedButtonRecordsLikeAHeldPress) {
    // The key events go to the focused item, so the button needs active focus first.
    button->forceActiveFocus();
    QTest::keyPress(&harness.window(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isRecording(); }, 5000));
    EXPECT_EQ(recorder->starts, 1);
    QTest::keyRelease(&harness.window(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->stops == 1; }, 5000));
    EXPECT_FALSE(screen.isRecording());

    // A short press is a tap.
    QTest::keyClick(&harness.window(), Qt::Key_Space);
    // A press and release sent together count as a tap: it shows the hint and starts no second
    // recording.
    EXPECT_EQ(screen.snackBar()->message(), u"Hold to speak"_s);
    EXPECT_EQ(recorder->starts, 1);
}

} // namespace

#include "voice_button_view_test.moc"

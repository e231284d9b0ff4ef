// The profile settings sheet as drawn: who is signed in, the "App Lock" switch over a scripted
// verifier, and sign-out.

#include "screens/profile_settings_sheet.h"
#include "services/app_services.h"
#include "services/biometric_service.h"
#include "support/async.h"
#include "support/screen_harness.h"
#include "support/scripted_local_authentication.h"

#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace testing_support;

namespace {

// Builds a profile with a fixed id; the default colour is the green that the avatar pixel check
// compares against.
UserProfile profile(std::optional<QString> name, std::optional<QString> email,
                    std::optional<QString> avatar = {}, QString colour = "#34C759") {
    UserProfile::Fields fields;
    fields.id = QStringLiteral("user-1");
    fields.displayName = std::move(name);
    fields.email = std::move(email);
    fields.avatarUrl = std::move(avatar);
    fields.color = std::move(colour);
    return UserProfile(fields);
}

// The base fixture provides the scripted verifier (platform) and the preference store (store) that
// the App Lock tests read.
class ProfileSheetView : public ScriptedVerifierTest {
protected:
    void SetUp() override {
        ScriptedVerifierTest::SetUp();
        // Wraps ProfileSheet in an Item whose alias exposes the sheet, so the test can reach its
        // properties and call its methods.
        ASSERT_NE(harness.loadSource("import QtQuick\nimport Brelo\n"
                                     "Item { property alias sheet: s; ProfileSheet { id: s } }"),
                  nullptr);
        sheet = qvariant_cast<QObject*>(harness.root()->property("sheet"));
        ASSERT_NE(sheet, nullptr);
        state = qvariant_cast<ProfileSettingsSheet*>(sheet->property("sheetState"));
        ASSERT_NE(state, nullptr);
        // The sign-out action counts each call and throws while signOutError is set, which lets
        // the tests make sign-out fail or succeed.
        state->setSignOutAction([this]() -> QCoro::Task<> {
            ++signOuts;
            if (signOutError) {
                throw std::runtime_error("revocation failed");
            }
            co_return;
        });
    }
    // The header's call: show(profile) in QML.
    bool show(const QVariant& value) {
        // Calls the QML show function and turns its QVariant result into a bool; an invalid result
        // reads as false.
        QVariant opened;
        QMetaObject::invokeMethod(sheet, "show", Q_RETURN_ARG(QVariant, opened),
                                  Q_ARG(QVariant, value));
        return opened.toBool();
    }
    // The sheet counts as open only when open() accepts the profile and the QML sheet then reports
    // opened.
    bool openedFor(const UserProfile& who) {
        return state->open(std::optional<UserProfile>(who)) &&
               eventually([&] { return sheet->property("opened").toBool(); });
    }
    [[nodiscard]] QString textOf(const QString& objectName) const {
        const QQuickItem* found = harness.item(objectName);
        // "<missing>" never equals any expected text, so an item that is not found fails the
        // comparison and shows up in its output.
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    [[nodiscard]] bool drawn(const QString& objectName) const {
        const QQuickItem* found = harness.item(objectName);
        return found && found->isVisible();
    }
    [[nodiscard]] bool stored() const {
        // Reads the stored App Lock preference under BiometricService::preferenceKey.
        return store->value(BiometricService::preferenceKey).toBool();
    }

    ScreenHarness harness;
    QObject* sheet = nullptr;
    ProfileSettingsSheet* state = nullptr;
    int signOuts = 0;
    bool signOutError = false;
};

} // namespace

TEST_F(ProfileSheetView, ShowsWhoIsSignedInWithTheFallbacks) {
    struct Case {
        const char* name;
        UserProfile who;
        QString shownName;
        QString shownEmail;
        QString initial;
    };
    // Without a name the sheet shows "User"; the initial is taken from the name, then from the
    // email, and is "?" when neither is set.
    const Case cases[] = {
        {"full", profile(QStringLiteral("Ana Lima"), QStringLiteral("ana@example.com")),
         QStringLiteral("Ana Lima"), QStringLiteral("ana@example.com"), QStringLiteral("A")},
        {"no name", profile(std::nullopt, QStringLiteral("zoe@example.com")),
         QStringLiteral("User"), QStringLiteral("zoe@example.com"), QStringLiteral("Z")},
        {"nothing", profile(std::nullopt, std::nullopt), QStringLiteral("User"), QString(),
         QStringLiteral("?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(openedFor(c.who));
        EXPECT_EQ(textOf(QStringLiteral("profileName")), c.shownName);
        EXPECT_EQ(textOf(QStringLiteral("profileEmail")), c.shownEmail);
        EXPECT_EQ(textOf(QStringLiteral("profileInitial")), c.initial);
        EXPECT_TRUE(drawn(QStringLiteral("profileInitial")));
        EXPECT_TRUE(drawn(QStringLiteral("profileEmail"))) << "an empty line keeps its place";
        EXPECT_EQ(textOf(QStringLiteral("settingsHeading")), QStringLiteral("Settings"));
        EXPECT_EQ(textOf(QStringLiteral("signOutButton")), QStringLiteral("Sign Out"));
        // Closes the sheet and waits until it is hidden, so each case opens a fresh sheet.
        state->close();
        ASSERT_TRUE(eventually([&] { return !sheet->property("visible").toBool(); }));
    }

    ASSERT_TRUE(openedFor(profile(std::nullopt, std::nullopt)));
    ASSERT_TRUE(eventually([&] { return drawn(QStringLiteral("appLockRow")); }));
    // Waits some frames before grabbing so the opening has settled.
    ASSERT_TRUE(harness.waitForFrames(20));
    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("profile_sheet_no_name"));
    // The initial's circle in the profile colour.
    const QQuickItem* avatar = harness.item(QStringLiteral("profileAvatar"));
    // The avatar's pixel must be within a colour distance of 6 of the profile colour #34C759.
    EXPECT_LE(colourDistance(pixelAt(image, ScreenHarness::windowPoint(avatar, QPointF(10, 28))),
                             QColor(0x34, 0xC7, 0x59)),
              6);
}

TEST_F(ProfileSheetView, OpensOnlyWithAProfile) {
    // An invalid QVariant and an empty optional are both refused, and the sheet stays hidden.
    EXPECT_FALSE(show(QVariant()));
    EXPECT_FALSE(state->isShown());
    EXPECT_FALSE(state->open(std::optional<UserProfile>()));
    EXPECT_FALSE(sheet->property("visible").toBool());

    // The header hands over the screen's profile as it is.
    EXPECT_TRUE(show(QVariant::fromValue(profile(QStringLiteral("Ana"), std::nullopt))));
    EXPECT_TRUE(state->isShown());
    ASSERT_TRUE(eventually([&] { return sheet->property("opened").toBool(); }));
    EXPECT_EQ(textOf(QStringLiteral("profileName")), QStringLiteral("Ana"));

    // Escape dismisses it.
    QTest::keyClick(&harness.window(), Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !state->isShown(); }));
}

TEST_F(ProfileSheetView, AppLockSwitchAsksBeforeSwitchingOnOnly) {
    ASSERT_TRUE(openedFor(profile(QStringLiteral("Ana"), QStringLiteral("ana@example.com"))));
    ASSERT_TRUE(eventually([&] { return drawn(QStringLiteral("appLockRow")); }));
    QQuickItem* lockSwitch = harness.item(QStringLiteral("appLockSwitch"));
    ASSERT_NE(lockSwitch, nullptr);
    EXPECT_FALSE(lockSwitch->property("checked").toBool());

    // Dismissed: the switch returns to off and nothing is stored.
    platform->prompt = false;
    harness.click(lockSwitch);
    // Waits for the single prompt and for the state to stop being busy before checking the switch.
    ASSERT_TRUE(eventually([&] { return platform->prompts() == 1 && !state->isBusy(); }));
    EXPECT_FALSE(lockSwitch->property("checked").toBool());
    EXPECT_FALSE(stored());

    platform->prompt = true;
    harness.click(lockSwitch);
    ASSERT_TRUE(eventually([&] { return stored(); }));
    // The successful attempt is the second prompt overall; the first was the dismissed one.
    EXPECT_EQ(platform->prompts(), 2);
    ASSERT_TRUE(eventually([&] { return lockSwitch->property("checked").toBool(); }));
    ASSERT_TRUE(harness.waitForFrames(20));
    harness.keep(harness.grab(), QStringLiteral("profile_sheet_lock_on"));

    // Off needs no proof.
    harness.click(lockSwitch);
    ASSERT_TRUE(eventually([&] { return !stored(); }));
    // Turning the lock off stores the change without a prompt, so the count stays at 2.
    EXPECT_EQ(platform->prompts(), 2);
    EXPECT_FALSE(lockSwitch->property("checked").toBool());

    // A device without a verifier never shows the row.
    state->close();
    ASSERT_TRUE(eventually([&] { return !sheet->property("visible").toBool(); }));
    platform->canCheck = false;
    ASSERT_TRUE(openedFor(profile(QStringLiteral("Ana"), std::nullopt)));
    // Waiting for a second isDeviceSupported query makes sure the support check has run again
    // after canCheck was turned off.
    ASSERT_TRUE(eventually([&] { return platform->asked.count("isDeviceSupported") >= 2; }));
    ASSERT_TRUE(harness.waitForFrames(3));
    EXPECT_FALSE(drawn(QStringLiteral("appLockRow")));
}

TEST_F(ProfileSheetView, SignOutClosesTheSheetOnlyWhenItSucceeds) {
    ASSERT_TRUE(openedFor(profile(QStringLiteral("Ana"), std::nullopt)));
    signOutError = true;
    harness.click(harness.item(QStringLiteral("signOutButton")));
    ASSERT_TRUE(eventually([&] { return signOuts == 1 && !state->isBusy(); }));
    // After a failed sign-out the sheet stays open, so the user can try again.
    EXPECT_TRUE(state->isShown()) << "the button can be pressed again";

    signOutError = false;
    harness.click(harness.item(QStringLiteral("signOutButton")));
    // The second sign-out succeeds and the sheet closes; the action was called once per press.
    ASSERT_TRUE(eventually([&] { return !state->isShown(); }));
    EXPECT_EQ(signOuts, 2);
    EXPECT_TRUE(eventually([&] { return !sheet->property("visible").toBool(); }));
}

TEST(ProfileSettingsSheet, ShowsPicturesFromTheWebOnly) {
    struct Case {
        QString address;
        bool shown;
    };
    // Only http and https avatar addresses give a non-empty avatarUrl; file, qrc, data and text
    // that is not an address give an empty one.
    const Case cases[] = {
        {QStringLiteral("https://images.example.com/a.png"), true},
        {QStringLiteral("http://images.example.com/a.png"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("qrc:/Brelo/icons/add.svg"), false},
        {QStringLiteral("data:image/png;base64,AAAA"), false},
        {QStringLiteral("not an address"), false},
    };
    for (const Case& c : cases) {
        // Uses a ProfileSettingsSheet without its QML view, created fresh for each case.
        ProfileSettingsSheet state;
        ASSERT_TRUE(
            state.open(std::optional<UserProfile>(profile(std::nullopt, std::nullopt, c.address))));
        EXPECT_EQ(!state.avatarUrl().isEmpty(), c.shown) << c.address.toStdString();
        state.close();
    }
}

/*
 * Drives AppStartup::main against the installed session and database fakes and a screen harness,
 * then checks the BreloApp it returns: the order the two services start in, where its root lands,
 * which first screen shows, and how its theme and palette come out. SetUp points both fakes at one
 * shared journal, so each initialize call is recorded in call order, and start() runs the
 * asynchronous main to its end. A database failure is logged and start-up goes on, while a session
 * failure comes out of start() as an exception before the database is touched. The theme tests
 * check that a reported system accent reseeds the scheme and that a dark system palette leaves the
 * root light.
 */
#include "shell/app_startup.h"
#include "shell/brelo_app.h"
#include "shell/native_services.h"
#include "support/async.h"
#include "support/fake_shell_services.h"
#include "support/log_capture.h"
#include "support/screen_harness.h"
#include "theme/brelo_colors.h"
#include "theme/brelo_theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlExpression>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// A platform accent-colour service as the host registers it.
class FakeAccentService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)

public:
    // Public, so a test can set the colour without emitting accentColorChanged, as it does before
    // start-up.
    QColor accent;
    [[nodiscard]] QColor accentColor() const { return accent; }
    // Sets the colour and emits the notify signal, as the platform would when the accent changes
    // while the app runs.
    void report(const QColor& color) {
        accent = color;
        emit accentColorChanged();
    }

signals:
    void accentColorChanged();
};

// Evaluates the expression in the root item's QML context with the root as scope, so a bare name
// such as palette resolves on the root item.
QVariant evaluate(QQuickItem* root, const QString& expression) {
    QQmlExpression evaluation(qmlContext(root), root, expression);
    return evaluation.evaluate();
}

QColor rootPalette(QQuickItem* root, const char* role) {
    return evaluate(root, QStringLiteral("palette.") + QLatin1String(role)).value<QColor>();
}

class AppStartupTest : public ::testing::Test {
protected:
    InstalledFakes fakes;
    ScreenHarness harness;
    // Shared by the session and database fakes, which append entries such as "session.initialize"
    // as they run; a test that starts more than once clears it between runs.
    std::vector<std::string> journal;

    void SetUp() override {
        fakes.session->journal = &journal;
        fakes.database->journal = &journal;
        harness.show();
    }

    // Runs the awaitable from AppStartup::main to completion on the harness's engine and window
    // and returns the app it produced; an exception thrown during start-up comes out of this call.
    std::unique_ptr<BreloApp> start() {
        return testing_support::run(AppStartup::main(&harness.engine(), &harness.window()));
    }

    // Returns the identity of the only screen slot, or an empty string when there are none or
    // several, so a state caught mid-transition never matches a screen name.
    QString firstScreen() {
        const QList<QQuickItem*> shown = harness.items(QStringLiteral("screenSlot"));
        return shown.size() == 1 ? shown[0]->property("identity").toString() : QString();
    }
};

} // namespace

TEST_F(AppStartupTest, RestoresTheSessionThenOpensTheDatabaseThenShowsTheRoot) {
    struct Case {
        std::optional<QString> storedUser;
        QString screen;
    };
    // One case without a stored user, which should open login, and one with a stored user, which
    // should open home; the fixture is reused, so the journal is cleared for each case.
    for (const Case& c : {Case{std::nullopt, QStringLiteral("login")},
                          Case{QStringLiteral("user-1"), QStringLiteral("home")}}) {
        journal.clear();
        fakes.session->userId = c.storedUser;
        const std::unique_ptr<BreloApp> app = start();
        ASSERT_NE(app, nullptr);
        // The session must be restored before the database is opened.
        EXPECT_EQ(journal, (std::vector<std::string>{"session.initialize", "database.initialize"}));
        EXPECT_EQ(app->root()->parentItem(), harness.window().contentItem());
        EXPECT_EQ(firstScreen(), c.screen);
        EXPECT_EQ(harness.window().title(), QStringLiteral("Brelo"));
    }
}

TEST_F(AppStartupTest, GoesOnWithoutADatabaseThatCannotBeOpened) {
    // Only the database fails here; the session fake is left working.
    fakes.database->initializeError = "unable to open database file";
    LogCapture log;
    const std::unique_ptr<BreloApp> app = start();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(log.contains(
        QStringLiteral("PowerSync initialization deferred: unable to open database file")));
    // Start-up still reaches its first screen, which is login because no user is stored.
    EXPECT_EQ(firstScreen(), QStringLiteral("login"));
}

TEST_F(AppStartupTest, StopsWhenTheBackendClientCannotStart) {
    fakes.session->initializeError = "invalid anonymous key";
    try {
        start();
        // Reached only if start() returned instead of throwing.
        ADD_FAILURE() << "start-up went on";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "invalid anonymous key");
    }
    // The session failure stops start-up before the database is initialized and before any root is
    // put into the window.
    EXPECT_EQ(fakes.database->initializeCalls, 0);
    EXPECT_TRUE(harness.window().contentItem()->childItems().isEmpty());
}

TEST_F(AppStartupTest, TheThemeFollowsTheSystemAccentOnceReported) {
    // Registered before start() so start-up can find it; the colour is set directly, without a
    // signal, before the app asks for it.
    auto* accent = new FakeAccentService;
    native_services::add(&harness.engine(), native_services::systemAccentColor(), accent);
    accent->accent = QColor::fromRgb(0x2E, 0x9E, 0x44);

    const std::unique_ptr<BreloApp> app = start();
    QQuickItem* root = app->root();
    // Built on the brand seed first; the platform's colours are asked for behind it.
    EXPECT_EQ(app->theme()->seedColor(), BreloColors::primary());
    // The switch to the system accent happens asynchronously, so it is polled for.
    ASSERT_TRUE(eventually([&] { return app->theme()->followsSystemAccent(); }));
    EXPECT_EQ(app->theme()->seedColor(), accent->accent);
    EXPECT_EQ(rootPalette(root, "highlight"), app->theme()->colorScheme().primary);
    // Hues are compared within 0.01 on the 0-to-1 scale, because the scheme's primary is derived
    // from the seed and need not equal it.
    EXPECT_NEAR(rootPalette(root, "highlight").hslHueF(), accent->accent.hslHueF(), 0.01);

    // A later report must reach the seed and the palette without another start-up.
    accent->report(QColor::fromRgb(0xC0, 0x30, 0x80));
    EXPECT_EQ(app->theme()->seedColor(), accent->accent);
    EXPECT_NEAR(rootPalette(root, "highlight").hslHueF(), accent->accent.hslHueF(), 0.01);
    // The tokens the screens draw with stay as they are.
    EXPECT_EQ(evaluate(root, QStringLiteral("BreloColors.primary")).value<QColor>(),
              QColor::fromRgba(0xFF007AFF));
}

TEST_F(AppStartupTest, WithoutAnAccentTheSchemeComesFromTheBrandBlue) {
    const std::unique_ptr<BreloApp> app = start();
    // Lets any queued accent lookup run, so the false below means no accent service was found
    // rather than one not yet asked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->theme()->followsSystemAccent());
    EXPECT_EQ(rootPalette(app->root(), "highlight"),
              BreloColorScheme::lightFromSeed(BreloColors::primary()).primary);
}

TEST_F(AppStartupTest, StaysLightWhenTheSystemIsDark) {
    // Saved so the application-wide palette can be put back at the end.
    const QPalette systemPalette = QGuiApplication::palette();
    QPalette dark(QColor(0x20, 0x20, 0x24), QColor(0x10, 0x10, 0x12));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    QGuiApplication::setPalette(dark);

    const std::unique_ptr<BreloApp> app = start();
    QQuickItem* root = app->root();
    // The root palette stays light despite the dark system palette: window and base near white,
    // window text dark.
    EXPECT_GT(rootPalette(root, "window").lightnessF(), 0.95);
    EXPECT_LT(rootPalette(root, "windowText").lightnessF(), 0.2);
    EXPECT_GT(rootPalette(root, "base").lightnessF(), 0.95);
    // Waits for the login card's entrance to finish, so the grab shows it fully opaque.
    ASSERT_TRUE(eventually([&] {
        QQuickItem* card = harness.item(QStringLiteral("loginCard"));
        return card && card->opacity() == 1.0;
    }));
    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("login_screen_dark_system"));
    // Lightness is on a 0-to-255 scale: the pixel at (4,4) and the pixel at the card's centre must
    // both be drawn light.
    EXPECT_GT(pixelAt(image, {4, 4}).lightness(), 225);
    EXPECT_GT(
        pixelAt(image, harness.centreOf(harness.item(QStringLiteral("loginCard")))).lightness(),
        240);
    QGuiApplication::setPalette(systemPalette);
}

#include "app_startup_test.moc"

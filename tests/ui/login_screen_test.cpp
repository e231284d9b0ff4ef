/*
 * Drives the login screen through its QML view and checks both what it draws and how its state
 * object behaves. Each fixture test loads LoginScreenView.qml with fake shell services installed,
 * reads the LoginScreen behind the view, and waits until the card's entry animation has finished.
 * The tests then script the fake sign-in service through its error text and its latch, press the
 * button, and check the state, the widgets and the grabbed pixels. The last test resets the
 * application services, so no sign-in service is present.
 */
#include "screens/login_screen.h"
#include "support/async.h"
#include "support/fake_shell_services.h"
#include "support/screen_harness.h"

#include <QQmlProperty>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class LoginScreenTest : public ::testing::Test {
protected:
    // Holds the fakes; the tests script the sign-in fake through fakes.signIn before pressing the
    // button.
    InstalledFakes fakes;
    ScreenHarness harness;
    QQuickItem* view = nullptr;
    LoginScreen* state = nullptr;

    void SetUp() override {
        view = harness.load(QStringLiteral("LoginScreenView.qml"));
        ASSERT_NE(view, nullptr);
        // The view exposes its LoginScreen through the screenState property, so tests can read and
        // call the state directly as well as through the widgets.
        state = QQmlProperty::read(view, QStringLiteral("screenState")).value<LoginScreen*>();
        ASSERT_NE(state, nullptr);
    }

    // Looks items up by objectName in the loaded view; it returns null when no item has that name,
    // which entered() guards against.
    QQuickItem* item(const char* name) { return harness.item(QString::fromLatin1(name)); }

    // The card has finished its entry: fully opaque and in its place.
    bool entered() {
        QQuickItem* card = item("loginCard");
        QQuickItem* mark = item("brandMark");
        // Exact comparisons with 1.0 hold only once the entry animation has reached its end, not
        // while it is still close to it.
        return card && mark && card->opacity() == 1.0 && mark->scale() == 1.0;
    }

    void pressSignIn() {
        QQuickItem* button = item("signInButton");
        // Asserts inside a void helper, so a hidden button ends only this helper; the calling test
        // goes on and fails on its later expectations.
        ASSERT_TRUE(button && button->isVisible());
        harness.click(button);
    }

    QRectF cardRect() {
        QQuickItem* card = item("loginCard");
        // Maps the card's origin to scene coordinates, which is where pixels of the grabbed image
        // are sampled.
        return QRectF(card->mapToScene(QPointF(0, 0)), card->size());
    }
};

} // namespace

TEST_F(LoginScreenTest, DrawsTheCardOnTheBackground) {
    ASSERT_TRUE(eventually([&] { return entered(); }));
    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("login_screen"));

    // The background gradient runs from the top left to the bottom right corner.
    EXPECT_LE(colourDistance(pixelAt(image, {2, 2}), QColor(0xEC, 0xEF, 0xF8)), 3);
    // Both corner samples allow a colour distance of 3, so the gradient's end colours must match
    // closely.
    EXPECT_LE(colourDistance(pixelAt(image, {1277, 717}), QColor(0xEC, 0xEF, 0xF3)), 3);

    const QRectF card = cardRect();
    EXPECT_LE(card.width(), 400);
    // Glass: nearly white inside the card, brighter than the background beside it.
    const QColor inside = pixelAt(image, {card.left() + 12, card.center().y()});
    EXPECT_GT(inside.lightness(), 245);
    // The xl shadow darkens the background under the card.
    const QColor underCard = pixelAt(image, {card.center().x(), card.bottom() + 14});
    // A point near the bottom edge of the window, far enough below the card to be outside its
    // shadow.
    const QColor farBelow = pixelAt(image, {card.center().x(), 716});
    // The margin of 4 requires the shadow to darken the background by more than a rounding step.
    EXPECT_LT(underCard.lightness() + 4, farBelow.lightness());

    // The mark: brand gradient from teal (top left) to purple (bottom right), white cart.
    QQuickItem* mark = item("brandMark");
    const QColor topLeft = pixelAt(image, harness.windowPoint(mark, {14, 14}));
    const QColor bottomRight =
        pixelAt(image, harness.windowPoint(mark, {mark->width() - 14, mark->height() - 14}));
    EXPECT_GT(topLeft.green(), bottomRight.green() + 40) << "teal corner";
    EXPECT_GT(bottomRight.red(), topLeft.red()) << "purple corner";
    int whitePixels = 0;
    // Samples a 48 by 48 square (2304 pixels) inside the mark; more than 150 of them must be near
    // white for the cart to count as drawn.
    for (int x = 20; x < 68; ++x) {
        for (int y = 20; y < 68; ++y) {
            whitePixels +=
                pixelAt(image, harness.windowPoint(mark, {qreal(x), qreal(y)})).lightness() > 240;
        }
    }
    EXPECT_GT(whitePixels, 150) << "the cart";

    // The name is painted with the blue of the primary colour in its middle.
    QQuickItem* name = item("productName");
    int blueish = 0;
    for (int x = 0; x < int(name->width()); ++x) {
        for (int y = 0; y < int(name->height()); ++y) {
            const QColor c = pixelAt(image, harness.windowPoint(name, {qreal(x), qreal(y)}));
            // Counts a pixel as blue only when blue is above 200 and red is below 80, so grey or
            // white text pixels do not count.
            blueish += c.blue() > 200 && c.red() < 80;
        }
    }
    EXPECT_GT(blueish, 20);

    // The button is a white surface; no error box takes space.
    QQuickItem* button = item("signInButton");
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(pixelAt(image, harness.windowPoint(button, {button->width() - 12, 10})),
              QColor(Qt::white));
    // At rest the error box collapses to zero height instead of merely being hidden, so it takes
    // no space in the card.
    EXPECT_EQ(item("errorBox")->height(), 0);
    EXPECT_FALSE(item("signingInBox")->isVisible());
}

TEST_F(LoginScreenTest, ShowsACancelledSignInAndBringsTheButtonBack) {
    ASSERT_TRUE(eventually([&] { return entered(); }));
    // The fake fails the next sign-in with this text, and the screen is expected to show it behind
    // an "Exception: " prefix.
    fakes.signIn->error = "Desktop sign-in was cancelled";
    pressSignIn();

    ASSERT_TRUE(eventually([&] { return state->hasErrorMessage(); }));
    EXPECT_EQ(state->errorMessage(), QStringLiteral("Exception: Desktop sign-in was cancelled"));
    EXPECT_FALSE(state->isSigningIn());
    // The screen passes itself to the sign-in service as the context of the call.
    EXPECT_EQ(fakes.signIn->lastContext, state);
    QQuickItem* errorText = item("errorText");
    EXPECT_EQ(errorText->property("text").toString(),
              QStringLiteral("Exception: Desktop sign-in was cancelled"));
    // Waits for the error box to grow to at least 48 pixels.
    ASSERT_TRUE(eventually([&] { return item("errorBox")->height() >= 48; }));
    EXPECT_TRUE(item("signInButton")->isVisible());

    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("login_screen_error"));
    // The text is drawn in the destructive red.
    int red = 0;
    for (int x = 0; x < int(errorText->width()); ++x) {
        for (int y = 0; y < int(errorText->height()); ++y) {
            const QColor c = pixelAt(image, harness.windowPoint(errorText, {qreal(x), qreal(y)}));
            // Counts strongly red pixels only: red above 200, with green and blue both below 120.
            red += c.red() > 200 && c.green() < 120 && c.blue() < 120;
        }
    }
    EXPECT_GT(red, 30);
}

TEST_F(LoginScreenTest, ShowsASpinnerWhileSigningInAndStartsOnlyOneSignIn) {
    ASSERT_TRUE(eventually([&] { return entered(); }));
    // A held latch keeps the fake sign-in pending, so the screen stays in its signing-in state
    // until the latch is released.
    fakes.signIn->latch.held = true;
    pressSignIn();

    // Checked without waiting: pressing the button puts the state into signing-in at once.
    ASSERT_TRUE(state->isSigningIn());
    ASSERT_TRUE(eventually([&] { return item("signingInBox")->isVisible(); }));
    EXPECT_FALSE(item("signInButton")->isVisible());
    // The spinner box takes no taps.
    harness.click(item("signingInBox"));
    // A tap on the spinner box and a second direct call while signing in must both be ignored; the
    // call count stays at 1.
    state->signInWithGoogle();
    EXPECT_EQ(fakes.signIn->calls, 1);
    harness.keep(harness.grab(), QStringLiteral("login_screen_signing_in"));

    // Success: the gate replaces the screen; should it still be shown, the button returns.
    fakes.signIn->latch.release();
    // Once released without an error, the attempt counts as a success: no error message, and the
    // button shows again.
    ASSERT_TRUE(eventually([&] { return !state->isSigningIn(); }));
    EXPECT_FALSE(state->hasErrorMessage());
    EXPECT_TRUE(item("signInButton")->isVisible());
}

// Skips waiting for the entry animation; pressSignIn still asserts that the button is visible.
TEST_F(LoginScreenTest, ANewAttemptClearsTheLastFailureFirst) {
    fakes.signIn->error = "network down";
    pressSignIn();
    ASSERT_TRUE(eventually([&] { return state->hasErrorMessage(); }));

    fakes.signIn->error.reset();
    fakes.signIn->latch.held = true;
    pressSignIn();
    // Checked at once after the second press: starting a new attempt clears the old error before
    // the pending call ends.
    EXPECT_FALSE(state->hasErrorMessage());
    EXPECT_TRUE(state->isSigningIn());
    EXPECT_TRUE(eventually([&] { return item("errorBox")->height() == 0; }));
    fakes.signIn->latch.release();
    EXPECT_TRUE(eventually([&] { return !state->isSigningIn(); }));
}

TEST_F(LoginScreenTest, ALongFailureWrapsAndTheCardGrows) {
    ASSERT_TRUE(eventually([&] { return entered(); }));
    const qreal idleHeight = item("loginCard")->height();
    fakes.signIn->error = "The sign-in service answered with an error that takes a good many words "
                          "to explain, far more than one line of the card can hold";
    pressSignIn();
    ASSERT_TRUE(eventually([&] { return state->hasErrorMessage(); }));
    QQuickItem* errorText = item("errorText");
    ASSERT_TRUE(eventually([&] { return errorText->property("lineCount").toInt() >= 3; }));
    // The box and with it the card grow by the whole wrapped text.
    EXPECT_TRUE(eventually(
        [&] { return item("loginCard")->height() > idleHeight + errorText->height() + 24; }));
    harness.keep(harness.grab(), QStringLiteral("login_screen_long_error"));
}

TEST_F(LoginScreenTest, DropsAFailureThatArrivesAfterTheScreenWentAway) {
    fakes.signIn->latch.held = true;
    fakes.signIn->error = "too late";
    pressSignIn();
    const QPointer<LoginScreen> watched(state);
    // Destroys the screen while the latched sign-in is still pending; the QPointer confirms that
    // the LoginScreen is gone.
    harness.unload();
    EXPECT_TRUE(watched.isNull());
    fakes.signIn->latch.release();
    // Lets the released call resume and deliver its failure after the screen has gone away; the
    // test passes if that neither crashes nor starts another call.
    QCoreApplication::processEvents();
    EXPECT_EQ(fakes.signIn->calls, 1);
}

TEST(LoginScreenWithoutSignIn, ReportsThatNoSignInIsAvailable) {
    // A plain test without InstalledFakes: resetting the services leaves no sign-in service, and
    // signing in must fail with this message.
    AppServices::reset();
    ScreenHarness harness;
    QQuickItem* view = harness.load(QStringLiteral("LoginScreenView.qml"));
    ASSERT_NE(view, nullptr);
    auto* state = QQmlProperty::read(view, QStringLiteral("screenState")).value<LoginScreen*>();
    state->signInWithGoogle();
    ASSERT_TRUE(eventually([&] { return state->hasErrorMessage(); }));
    EXPECT_EQ(state->errorMessage(),
              QStringLiteral("Exception: Sign-in is not available in this build"));
}

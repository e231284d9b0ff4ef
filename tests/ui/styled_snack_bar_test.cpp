/*
 * Loads a small QML screen that holds one StyledSnackBar and a SnackBarHost, then checks that each
 * snack kind shows its colours, icon and text, that a new message replaces the shown banner, and
 * that a banner dismisses itself. SetUp loads the screen and reads the bar through the root's
 * `bar` alias. The helpers then find the "snackBanner" items through the harness and pick out the
 * active one. Colours are checked on a grabbed frame, and over() predicts what a translucent part
 * looks like over the banner behind it.
 */
#include "support/async.h"
#include "support/screen_harness.h"
#include "widgets/styled_snack_bar.h"

#include <QQmlProperty>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The `bar` alias lets C++ reach the StyledSnackBar. The host fills the 800x600 root and draws the
// bar's banners, and the white backdrop gives a known colour under everything.
const QByteArray screen = R"(
import QtQuick
import Brelo

Item {
    width: 800
    height: 600
    property alias bar: snack
    Rectangle { anchors.fill: parent; color: "white" }
    StyledSnackBar { id: snack }
    SnackBarHost { anchors.fill: parent; bar: snack }
}
)";

class StyledSnackBarTest : public ::testing::Test {
protected:
    // Sized to match the QML root, so window points map one to one onto the root item.
    ScreenHarness harness{QSize(800, 600)};
    // Not owned by the test: it points into the loaded QML tree and is set in SetUp.
    StyledSnackBar* bar = nullptr;

    void SetUp() override {
        QQuickItem* root = harness.loadSource(screen);
        // A fatal failure here stops SetUp, and gtest then skips the test body, so `bar` is never
        // used while null.
        ASSERT_NE(root, nullptr);
        // The alias comes back as a QVariant. value<StyledSnackBar*>() gives null if the alias is
        // missing or holds another type.
        bar = QQmlProperty::read(root, QStringLiteral("bar")).value<StyledSnackBar*>();
        ASSERT_NE(bar, nullptr);
    }

    // Every item named "snackBanner", including ones still playing their exit animation.
    QList<QQuickItem*> banners() { return harness.items(QStringLiteral("snackBanner")); }
    // A leaving banner stays in this list until it is hidden, which lets tests wait for the exit
    // to finish.
    QList<QQuickItem*> visibleBanners() {
        QList<QQuickItem*> shown;
        for (QQuickItem* banner : banners()) {
            if (banner->isVisible()) {
                shown.append(banner);
            }
        }
        return shown;
    }
    // Returns the first banner whose `active` property is true, or nullptr before anything was
    // shown.
    QQuickItem* activeBanner() {
        for (QQuickItem* banner : banners()) {
            if (banner->property("active").toBool()) {
                return banner;
            }
        }
        return nullptr;
    }
    // True only at the end of the entry animation: the opacity must be exactly 1 and the bottom
    // edge exactly 24 px above the root's bottom. For example, with a 600 px root and a 56 px
    // banner, y must be 520. Null banners give false.
    bool fullyIn(QQuickItem* banner) {
        return banner && banner->opacity() == 1.0 &&
               banner->y() + banner->height() + 24 == harness.root()->height();
    }
    // findChild searches all descendants by objectName and gives nullptr if there is no match.
    static QQuickItem* child(QQuickItem* banner, const char* name) {
        return banner->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
};

// Blends a translucent top colour onto an opaque bottom one (source-over), and the result is
// opaque. For example, a top with alpha 0.2 gives 0.2·top + 0.8·bottom in each channel.
QColor over(const QColor& top, const QColor& bottom) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

} // namespace

TEST_F(StyledSnackBarTest, EveryKindShowsItsOwnColoursAndIcon) {
    struct Case {
        SnackType type;
        QColor banner;
        QColor circle;
        QColor icon;
        QString iconName;
    };
    // ARGB value with a translucent alpha, so the expected circle pixel is always blended over the
    // banner colour.
    const QColor whiteCircle = QColor::fromRgba(0x33FFFFFF);
    const Case cases[] = {
        {SnackType::Success, QColor(0x1B, 0x73, 0x40), whiteCircle, Qt::white, "check"},
        {SnackType::Error, QColor(0xC6, 0x28, 0x28), whiteCircle, Qt::white, "close"},
        {SnackType::Info, QColor(0x37, 0x47, 0x4F), QColor::fromRgba(0x4D007AFF),
         QColor(0x5A, 0xC8, 0xFA), "info_outline"},
        {SnackType::Warning, QColor(0xE6, 0x51, 0x00), whiteCircle, Qt::white, "warning"},
    };
    for (const Case& c : cases) {
        // The kind's number goes into the text, so each case's message differs from the last.
        const QString message = QStringLiteral("Message of kind %1").arg(int(c.type));
        bar->show(message, c.type);
        // Read at once after show(): the new banner is active before its entry animation runs.
        QQuickItem* banner = activeBanner();
        ASSERT_NE(banner, nullptr);
        ASSERT_TRUE(eventually([&] { return fullyIn(banner); }));
        EXPECT_EQ(child(banner, "snackText")->property("text").toString(), message);
        QQuickItem* icon = child(banner, "snackIcon");
        EXPECT_EQ(icon->property("name").toString(), c.iconName);
        EXPECT_EQ(icon->property("color").value<QColor>(), c.icon);

        const QImage image = harness.grab();
        harness.keep(image, QStringLiteral("snack_bar_%1").arg(c.iconName));
        // Samples the banner's own colour 6 px in from its right edge and 26 px down, with a
        // tolerance of 2.
        EXPECT_LE(
            colourDistance(pixelAt(image, harness.windowPoint(banner, {banner->width() - 6, 26})),
                           c.banner),
            2);
        QQuickItem* circle = child(banner, "snackIconCircle");
        // The circle is translucent, so the expected pixel is the circle colour blended over the
        // banner; the tolerance of 3 absorbs rounding in the blend.
        EXPECT_LE(colourDistance(pixelAt(image, harness.windowPoint(circle, {3, 15})),
                                 over(c.circle, c.banner)),
                  3);
        // The icon itself is drawn in its colour in the middle of the circle.
        int iconPixels = 0;
        // Scans the 14x14 block from 8 to 21 in the circle's coordinates and counts the pixels
        // within 24 of the icon colour. More than 6 matches shows that the glyph is drawn in that
        // colour.
        for (int x = 8; x < 22; ++x) {
            for (int y = 8; y < 22; ++y) {
                iconPixels += colourDistance(
                                  pixelAt(image, harness.windowPoint(circle, {qreal(x), qreal(y)})),
                                  c.icon) <= 24;
            }
        }
        // The icon name labels a failing case.
        EXPECT_GT(iconPixels, 6) << c.iconName.toStdString();
    }
}

TEST_F(StyledSnackBarTest, ANewBannerDismissesTheShownOneAtOnce) {
    bar->error(QStringLiteral("Failed to create list"));
    QQuickItem* first = activeBanner();
    ASSERT_TRUE(eventually([&] { return fullyIn(first); }));

    bar->success(QStringLiteral("List created"));
    QQuickItem* second = activeBanner();
    ASSERT_NE(second, nullptr);
    // The second message gets its own banner item; the first one is not reused.
    EXPECT_NE(second, first);
    // The first banner stops being active at once, before its exit animation has finished.
    EXPECT_FALSE(first->property("active").toBool());
    // The first leaves with its exit animation; only the second stays.
    ASSERT_TRUE(eventually([&] { return visibleBanners() == QList<QQuickItem*>{second}; }));
    EXPECT_EQ(child(second, "snackText")->property("text").toString(),
              QStringLiteral("List created"));
    EXPECT_TRUE(bar->isShown());
}

TEST_F(StyledSnackBarTest, DismissesItselfAfterItsDisplayTime) {
    bar->info(QStringLiteral("Synced"));
    QQuickItem* banner = activeBanner();
    ASSERT_TRUE(eventually([&] { return fullyIn(banner); }));
    // The display time runs out within the 60000 ms allowed here, and then the bar reports that
    // nothing is shown.
    ASSERT_TRUE(eventually([&] { return !bar->isShown(); }, 60000));
    // Once the bar is no longer shown, the exit animation still has to hide the banner.
    EXPECT_TRUE(eventually([&] { return visibleBanners().isEmpty(); }));
}

// Shadows and icons are pictures rendered once and shared: every item of a window that draws
// the same shadows behind a box of the same size, or the same icon in the same colour and size,
// draws it from one texture; and what it draws looks like a shadow and an icon.
#include "support/screen_harness.h"
#include "theme/box_shadows.h"
#include "theme/brelo_colors.h"
#include "theme/brelo_shadows.h"
#include "theme/glass_surface.h"
#include "theme/vector_icon.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

TEST(SharedPictures, EqualShadowsAndIconsShareOneTextureEach) {
    ScreenHarness harness(QSize(400, 1000));
    const int before = BoxShadows::liveTextureCount();
    // Twenty equal rows, and one row wider than the others.
    ASSERT_NE(harness.loadSource(R"(
import QtQuick
import Brelo
Rectangle {
    color: "white"
    Column {
        x: 40
        y: 20
        spacing: 20
        Repeater {
            model: 21
            Item {
                required property int index
                objectName: "row"
                width: index === 20 ? 320 : 300
                height: 20
                BoxShadows {
                    anchors.fill: parent
                    radius: 8
                    shadows: BreloShadows.tile
                }
                Rectangle { anchors.fill: parent; radius: 8; color: "white" }
                VectorIcon {
                    x: 8
                    width: 16
                    height: 16
                    name: "check"
                    color: "#34C759"
                }
            }
        }
    }
}
)"),
              nullptr);
    ASSERT_TRUE(harness.waitForFrames(2));
    // One shadow picture per row size, one icon picture.
    EXPECT_EQ(BoxShadows::liveTextureCount() - before, 3);

    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("shared_pictures"));
    QQuickItem* first = harness.items(QStringLiteral("row")).value(0);
    ASSERT_NE(first, nullptr);
    // The shadow falls below the box (offset down) more than above it, and fades out.
    const QColor below = pixelAt(image, ScreenHarness::windowPoint(first, {150, 23}));
    const QColor above = pixelAt(image, ScreenHarness::windowPoint(first, {150, -3}));
    EXPECT_LT(below.lightness(), above.lightness());
    EXPECT_LT(below.lightness(), 255);
    EXPECT_EQ(pixelAt(image, ScreenHarness::windowPoint(first, {150, -18})).lightness(), 255);
    // The icon is drawn in its colour.
    int green = 0;
    for (int x = 8; x < 24; ++x) {
        for (int y = 2; y < 18; ++y) {
            const QColor c =
                pixelAt(image, ScreenHarness::windowPoint(first, {qreal(x), qreal(y)}));
            green += colourDistance(c, QColor(0x34, 0xC7, 0x59)) < 40;
        }
    }
    EXPECT_GE(green, 8);
}

// A hollow shadow leaves out what its opaque box covers, and nothing else: with no box drawn
// over them, a hollow and a whole shadow differ under the box's middle only.
TEST(SharedPictures, AHollowShadowLeavesOutOnlyWhatItsBoxCovers) {
    ScreenHarness harness(QSize(400, 300));
    ASSERT_NE(harness.loadSource(R"(
import QtQuick
import Brelo
Rectangle {
    color: "white"
    BoxShadows {
        objectName: "whole"
        x: 40; y: 40; width: 120; height: 60
        radius: 16
        shadows: BreloShadows.xl
    }
    BoxShadows {
        objectName: "hollow"
        x: 240; y: 40; width: 120; height: 60
        radius: 16
        hollow: true
        shadows: BreloShadows.xl
    }
}
)"),
              nullptr);
    ASSERT_TRUE(harness.waitForFrames(2));
    const QImage image = harness.grab();
    harness.keep(image, QStringLiteral("shared_pictures_hollow"));
    QQuickItem* whole = harness.item(QStringLiteral("whole"));
    QQuickItem* hollow = harness.item(QStringLiteral("hollow"));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(hollow, nullptr);
    const auto at = [&](QQuickItem* item, QPointF point) {
        return pixelAt(image, ScreenHarness::windowPoint(item, point));
    };
    // Under the middle of the box, and inside each straight edge past the corners.
    for (const QPointF inside : {QPointF(60, 30), QPointF(60, 2), QPointF(60, 57), QPointF(2, 30),
                                 QPointF(117, 30), QPointF(20, 20)}) {
        EXPECT_LT(at(whole, inside).lightness(), 250) << inside.x() << "," << inside.y();
        EXPECT_EQ(at(hollow, inside), QColor(Qt::white)) << inside.x() << "," << inside.y();
    }
    // Outside the box, in the corners' rounding and on the box's very edge both draw the same.
    for (const QPointF outside :
         {QPointF(60, -10), QPointF(60, 75), QPointF(-12, 30), QPointF(130, 50), QPointF(1, 1),
          QPointF(118, 58), QPointF(60, 0), QPointF(119, 30)}) {
        EXPECT_LE(colourDistance(at(whole, outside), at(hollow, outside)), 1)
            << outside.x() << "," << outside.y();
    }
}

// The glass over an opaque backdrop is opaque everywhere inside its rounded box (its inside
// is drawn without blending and hides what lies under it) and clear outside the corners; over
// no backdrop it lets the window show through.
TEST(SharedPictures, GlassIsOpaqueInsideItsCornersOverAnOpaqueBackdrop) {
    GlassLook look;
    look.size = QSizeF(200, 120);
    look.radius = 24;
    look.backdropSize = QSizeF(400, 300);
    look.backdropRect = QRectF(QPointF(100, 90), look.size);
    look.blurSigma = 50;
    look.glass = BreloColors::glassGradient();
    look.borderColor = BreloColors::glassBorderLight();
    look.borderWidth = 1.5;
    for (const qreal dpr : {1.0, 1.5}) {
        look.backdrop = BreloColors::backgroundGradient();
        const QImage glass = look.render(dpr);
        ASSERT_EQ(glass.size(), (look.size * dpr).toSize());
        int seeThrough = 0;
        for (int y = 0; y < glass.height(); ++y) {
            for (int x = 0; x < glass.width(); ++x) {
                const QPointF at = QPointF(x + 0.5, y + 0.5) / dpr;
                const qreal dx = qMax(0.0, qMax(24 - at.x(), at.x() - 176));
                const qreal dy = qMax(0.0, qMax(24 - at.y(), at.y() - 96));
                // Well inside the rounded box.
                if (std::hypot(dx, dy) < 24 - 1.5) {
                    seeThrough += qAlpha(glass.pixel(x, y)) != 255;
                }
            }
        }
        EXPECT_EQ(seeThrough, 0) << dpr;
        EXPECT_EQ(qAlpha(glass.pixel(0, 0)), 0) << dpr;
        EXPECT_EQ(qAlpha(glass.pixel(glass.width() - 1, glass.height() - 1)), 0) << dpr;

        look.backdrop = {};
        const QImage bare = look.render(dpr);
        EXPECT_LT(qAlpha(bare.pixel(bare.width() / 2, bare.height() / 2)), 255) << dpr;
    }
}

// On a screen of 1.5 device pixels per pixel, shadows fall where they fall at 1.
TEST(SharedPictures, ShadowsKeepTheirPlaceAtAnyPixelRatio) {
    const QList<BreloShadow> shadows = BreloShadows::xl() + BreloShadows::tile();
    const BoxShadowImage plain = BoxShadowImage::render(QSizeF(100, 50), 8, shadows, 1);
    const BoxShadowImage dense = BoxShadowImage::render(QSizeF(100, 50), 8, shadows, 1.5);
    ASSERT_EQ(plain.boxOrigin, dense.boxOrigin);
    const QPointF box = plain.boxOrigin;
    for (const QPointF at : {QPointF(50, 60), QPointF(50, 75), QPointF(-10, 25), QPointF(110, 40),
                             QPointF(50, -8), QPointF(50, 25)}) {
        const QPointF p = box + at;
        const int a = qAlpha(plain.image.pixel((p * 1).toPoint()));
        const int b = qAlpha(dense.image.pixel((p * 1.5).toPoint()));
        EXPECT_NEAR(a, b, 3) << at.x() << "," << at.y();
    }
}

// Icons too: the "add" cross covers 52 of its 24 x 24 pixels, in the same place at any ratio.
TEST(SharedPictures, IconsKeepTheirPlaceAndSizeAtAnyPixelRatio) {
    for (const qreal dpr : {1.0, 1.5, 2.0}) {
        const QImage icon = VectorIcon::render(QStringLiteral("add"), Qt::black, {24, 24}, dpr);
        ASSERT_EQ(icon.size(), QSize(24, 24) * dpr) << dpr;
        double covered = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                covered += qAlpha(icon.pixel(x, y)) / 255.0;
            }
        }
        EXPECT_NEAR(covered / (dpr * dpr), 52, 2) << dpr;
        const auto alphaAt = [&](QPointF logical) {
            return qAlpha(icon.pixel((logical * dpr).toPoint()));
        };
        EXPECT_EQ(alphaAt({12, 12}), 255) << dpr;
        EXPECT_EQ(alphaAt({12, 6}), 255) << dpr;
        EXPECT_EQ(alphaAt({18, 12}), 255) << dpr;
        EXPECT_EQ(alphaAt({3, 3}), 0) << dpr;
        EXPECT_EQ(alphaAt({20, 20}), 0) << dpr;
    }
}

} // namespace

// Shadows and icons are pictures rendered once and shared: every item of a window that draws
// the same shadows behind a box of the same size, or the same icon in the same colour and size,
// draws it from one texture; and what it draws looks like a shadow and an icon.
#include "support/screen_harness.h"
#include "theme/box_shadows.h"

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

} // namespace

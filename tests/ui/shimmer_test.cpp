/*
 * Loads a ShimmerItemList from inline QML through the screen harness and checks the bar widths of
 * each row, the row count and height when no count is given, and whether the sheen moves. Each
 * test builds its source with listScreen, finds rows by the object name shimmerRow, and reads
 * either their child items or the pixels of a grabbed frame.
 */
#include "support/async.h"
#include "support/screen_harness.h"
#include "theme/brelo_colors.h"

#include <QQmlProperty>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// A positive rowCount fills %1 with a binding, so listScreen(4) yields "rowCount: 4". Zero or less
// leaves the slot empty and the list keeps its own default.
QByteArray listScreen(int rowCount) {
    return QStringLiteral(R"(
import QtQuick
import Brelo

Item {
    width: 420
    height: 640
    Rectangle { anchors.fill: parent; color: "white" }
    ShimmerItemList {
        objectName: "list"
        x: 30
        y: 30
        width: 360
        %1
    }
}
)")
        .arg(rowCount > 0 ? QStringLiteral("rowCount: %1").arg(rowCount) : QString())
        .toUtf8();
}

} // namespace

TEST(ShimmerItemList, RowsAlternateTheirBarWidths) {
    ScreenHarness harness(QSize(420, 640));
    ASSERT_NE(harness.loadSource(listScreen(4)), nullptr);
    const QList<QQuickItem*> rows = harness.items(QStringLiteral("shimmerRow"));
    ASSERT_EQ(rows.size(), 4);
    // The first bar cycles through 80, 120 and 160 and the second alternates 50 and 70, so four
    // rows show both patterns start over.
    const qreal firstBars[] = {80, 120, 160, 80};
    const qreal secondBars[] = {50, 70, 50, 70};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]->findChild<QQuickItem*>(QStringLiteral("firstBar"))->width(),
                  firstBars[i])
            << i;
        EXPECT_EQ(rows[i]->findChild<QQuickItem*>(QStringLiteral("secondBar"))->width(),
                  secondBars[i])
            << i;
    }
}

TEST(ShimmerItemList, EightRowsByDefault) {
    ScreenHarness harness(QSize(420, 640));
    ASSERT_NE(harness.loadSource(listScreen(0)), nullptr);
    EXPECT_EQ(harness.items(QStringLiteral("shimmerRow")).size(), 8);
    // This reads as eight rows of 64 with seven gaps of 8 between them: 512 + 56 = 568.
    EXPECT_EQ(harness.item(QStringLiteral("list"))->implicitHeight(), 8 * 64 + 7 * 8);
}

TEST(ShimmerItemList, ASheenSweepsOverThePlaceholderShapes) {
    ScreenHarness harness(QSize(420, 640));
    ASSERT_NE(harness.loadSource(listScreen(8)), nullptr);
    const QList<QQuickItem*> rows = harness.items(QStringLiteral("shimmerRow"));
    ASSERT_EQ(rows.size(), 8);

    // Points on the first bar of every row, and on the card beside the bars.
    QList<QPointF> barPoints;
    for (QQuickItem* row : rows) {
        QQuickItem* bar = row->findChild<QQuickItem*>(QStringLiteral("firstBar"));
        // Point (40, 7) lies inside each first bar. Mapping it to window coordinates once lets
        // every later grab be sampled at the same pixels.
        barPoints.append(harness.windowPoint(bar, {40, 7}));
    }
    const QPointF cardPoint = harness.windowPoint(rows[0], {300, 32});

    const auto barColours = [&](const QImage& image) {
        QList<QRgb> colours;
        for (const QPointF& point : barPoints) {
            colours.append(pixelAt(image, point).rgb());
        }
        return colours;
    };
    const QImage first = harness.grab();
    harness.keep(first, QStringLiteral("shimmer_item_list"));
    EXPECT_EQ(pixelAt(first, cardPoint), BreloColors::fill());
    for (const QPointF& point : barPoints) {
        const QColor c = pixelAt(first, point);
        // Between the sheen's base #E8E8ED and its bright band #F5F5F7.
        EXPECT_GE(c.red(), 0xE7);
        EXPECT_LE(c.red(), 0xF6);
        EXPECT_GE(c.blue(), 0xEC);
        EXPECT_LE(c.blue(), 0xF8);
    }
    const QList<QRgb> before = barColours(first);
    // The whole list is compared, so a change at any one bar is enough to show that the sheen has
    // moved.
    EXPECT_TRUE(eventually([&] { return barColours(harness.grab()) != before; }))
        << "the sheen does not move";
}

// The shadows' pre-rendered image: where each shadow lies, how its blur falls off, and its
// size on a high-density screen.
#include "theme/box_shadows.h"

#include <gtest/gtest.h>

namespace {

int alphaAt(const BoxShadowImage& shadows, QPointF logical) {
    const QPointF pixel = (shadows.boxOrigin + logical) * shadows.image.devicePixelRatio();
    return qAlpha(shadows.image.pixel(pixel.toPoint()));
}

TEST(BoxShadowImage, AHardShadowIsTheBoxMovedByItsOffset) {
    const BoxShadowImage shadows = BoxShadowImage::render(
        QSizeF(100, 40), 0, {BreloShadow{QColor(0, 0, 0, 128), QPointF(0, 6), 0, 0}}, 1);
    EXPECT_EQ(alphaAt(shadows, {50, 20}), 128); // under the box
    EXPECT_EQ(alphaAt(shadows, {50, 44}), 128); // the offset part below it
    EXPECT_EQ(alphaAt(shadows, {50, 7}), 128);  // the top edge moved down by 6
    EXPECT_EQ(alphaAt(shadows, {50, 3}), 0);
    EXPECT_EQ(alphaAt(shadows, {50, -2}), 0);
}

TEST(BoxShadowImage, ABlurredShadowFadesOutInsideTheImage) {
    const QList<BreloShadow> list = {BreloShadow{QColor(0, 0, 0, 200), QPointF(0, 4), 12, 0}};
    const BoxShadowImage shadows = BoxShadowImage::render(QSizeF(200, 60), 16, list, 1);
    // Darkest at the box, fading monotonically below it, nothing left at the image's edge.
    int previous = 255;
    for (qreal below = 0; below < BoxShadowImage::reach(list) - 1; below += 2) {
        const int alpha = alphaAt(shadows, {100, 60 + below});
        EXPECT_LE(alpha, previous) << below;
        previous = alpha;
    }
    EXPECT_GT(alphaAt(shadows, {100, 62}), 60);
    const QImage& image = shadows.image;
    for (int x = 0; x < image.width(); x += 7) {
        EXPECT_EQ(qAlpha(image.pixel(x, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(x, image.height() - 1)), 0);
    }
    // The offset puts more of the shadow below the box than above it.
    EXPECT_GT(alphaAt(shadows, {100, 66}), alphaAt(shadows, {100, -6}));
    // Rounded corners: the corner pixel is lighter than the middle of the edge.
    EXPECT_LT(alphaAt(shadows, {1, 1}), alphaAt(shadows, {100, 1}));
}

TEST(BoxShadowImage, LaysShadowsOverEachOtherAndScalesWithThePixelRatio) {
    const QList<BreloShadow> two = {BreloShadow{QColor(0, 0, 0, 100), QPointF(), 0, 0},
                                    BreloShadow{QColor(0, 0, 0, 100), QPointF(), 0, 0}};
    const BoxShadowImage single = BoxShadowImage::render(QSizeF(20, 20), 0, {two[0]}, 1);
    const BoxShadowImage both = BoxShadowImage::render(QSizeF(20, 20), 0, two, 2);
    EXPECT_GT(alphaAt(both, {10, 10}), alphaAt(single, {10, 10}));
    EXPECT_EQ(both.image.width(), 2 * single.image.width());
}

TEST(BoxShadowImage, PaintsTheBoxOverItsShadows) {
    const BoxFill fill{QColor(0xFF, 0xFF, 0xFF), QColor(0xF0, 0xF0, 0xF0), QColor(0xE8, 0xE8, 0xED),
                       0.5};
    const QList<BreloShadow> shadow = {BreloShadow{QColor(0, 0, 0, 100), QPointF(0, 4), 6, 0}};
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const BoxShadowImage picture =
            BoxShadowImage::render(QSizeF(100, 40), 8, shadow, ratio, fill);
        const auto colourAt = [&](QPointF logical) {
            const QPointF pixel = (picture.boxOrigin + logical) * ratio;
            return picture.image.pixelColor(pixel.toPoint());
        };
        // A border thinner than a pixel is a whole opaque pixel, as Qt Quick draws it.
        EXPECT_EQ(colourAt({0.1, 20}), fill.border);
        EXPECT_EQ(colourAt({50, 39.4}), fill.border);
        // The fill runs from its top colour to its bottom one, opaque, over the shadow.
        EXPECT_EQ(colourAt({50, 2}).alpha(), 255);
        EXPECT_GT(colourAt({50, 2}).red(), colourAt({50, 37}).red());
        EXPECT_GE(colourAt({50, 2}).red(), 0xFD);
        EXPECT_LE(colourAt({50, 37}).red(), 0xF3);
        // Outside the rounded corner, only the shadow; below the box, the shadow.
        EXPECT_LT(colourAt({0.5, 0.5}).alpha(), 255);
        EXPECT_GT(colourAt({50, 42}).alpha(), 0);
    }
    // Without shadows the picture is the box alone.
    const BoxShadowImage bare = BoxShadowImage::render(QSizeF(20, 20), 10, {}, 1, fill);
    EXPECT_EQ(bare.image.size(), QSize(20, 20));
    EXPECT_EQ(bare.boxOrigin, QPointF(0, 0));
    EXPECT_EQ(bare.image.pixelColor(10, 10).alpha(), 255);
    EXPECT_EQ(bare.image.pixelColor(0, 0).alpha(), 0);
}

TEST(BoxShadowImage, LeavesOutOnlyItsFullyTransparentBorder) {
    // Offset down: the far tail of the blur rounds to nothing, more so above the box.
    const QList<BreloShadow> list = {BreloShadow{QColor(0, 0, 0, 30), QPointF(0, 8), 16, 0}};
    for (const qreal ratio : {1.0, 1.5}) {
        SCOPED_TRACE(ratio);
        const BoxShadowImage whole = BoxShadowImage::render(QSizeF(120, 50), 12, list, ratio);
        const BoxShadowImage kept = whole.withoutTransparentBorder();
        EXPECT_LT(kept.image.height(), whole.image.height());
        EXPECT_LT(kept.image.width(), whole.image.width());
        // The offset moves the shadow down: less of it is kept above the box than beside it.
        EXPECT_LT(kept.boxOrigin.y(), kept.boxOrigin.x());
        // Every pixel of the whole picture is where it was relative to the box, or clear.
        const QPoint shift = ((whole.boxOrigin - kept.boxOrigin) * ratio).toPoint();
        for (int y = 0; y < whole.image.height(); ++y) {
            for (int x = 0; x < whole.image.width(); ++x) {
                const QRgb before = whole.image.pixel(x, y);
                const QPoint at = QPoint(x, y) - shift;
                if (kept.image.rect().contains(at)) {
                    ASSERT_EQ(kept.image.pixel(at), before) << x << "," << y;
                } else {
                    ASSERT_EQ(qAlpha(before), 0) << x << "," << y;
                }
            }
        }
    }
}

} // namespace

/*
 * Pins the theme's fixed tokens: the rounded alpha of translucent colours, the colour, offset and
 * blur of each shadow in painting order, and each gradient's stops and end points. It also checks
 * that the theme's colour scheme follows a reported system accent and returns to the brand seed,
 * while the static colours stay the same. Light schemes must keep their contrast for any seed.
 */
#include "theme/brelo_colors.h"
#include "theme/brelo_shadows.h"
#include "theme/brelo_theme.h"

#include <gtest/gtest.h>

namespace {

// Reduces a colour to its packed ARGB value, so comparisons look only at the four 8-bit channels.
QRgb argb(const QColor& color) {
    return color.rgba();
}

} // namespace

// A translucent token's alpha byte is its opacity × 255, rounded.
TEST(BreloTokens, TranslucentColoursRoundTheirOpacity) {
    struct Case {
        const char* name;
        QColor color;
        QRgb expected;
    };
    // Rounding gives 234.6 → 235 (0xEB), 209.1 → 209 (0xD1), 153 → 0x99 and 15.3 → 15 (0x0F).
    const Case cases[] = {
        {"glassWhite90", BreloColors::glassWhite90(), 0xEBFFFFFF},         // 0.92 × 255 = 234.6
        {"glassWhite80", BreloColors::glassWhite80(), 0xD1FFFFFF},         // 209.1
        {"glassBorderLight", BreloColors::glassBorderLight(), 0x99FFFFFF}, // 153
        {"separatorLight", BreloColors::separatorLight(), 0x0F000000},     // 15.3
    };
    for (const Case& c : cases) {
        EXPECT_EQ(argb(c.color), c.expected) << c.name;
    }
}

// Index 0 in each list is painted first; every listed shadow must have a spread of zero.
TEST(BreloTokens, ShadowListsInPaintingOrder) {
    struct Expected {
        QRgb color;
        QPointF offset;
        qreal blur;
    };
    struct Case {
        const char* name;
        QList<BreloShadow> shadows;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"subtle", BreloShadows::subtle(), {{0x0D000000, {0, 2}, 6}}},
        {"tile",
         BreloShadows::tile(),
         {{0x0F000000, {0, 4}, 12}, {0x08000000, {0, 1}, 3}, {0x05000000, {0, 0}, 1}}},
        {"xl", BreloShadows::xl(), {{0x1F000000, {0, 16}, 40}, {0x0A000000, {0, 4}, 8}}},
        {"accent", BreloShadows::accent(), {{0x59007AFF, {0, 8}, 20}}},
        {"accentStrong",
         BreloShadows::accentStrong(),
         {{0x66007AFF, {0, 10}, 24}, {0x26007AFF, {0, 3}, 6}}},
    };
    for (const Case& c : cases) {
        // ASSERT rather than EXPECT, so a length mismatch stops before the loop indexes past the
        // shorter list.
        ASSERT_EQ(size_t(c.shadows.size()), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const BreloShadow& shadow = c.shadows[qsizetype(i)];
            EXPECT_EQ(argb(shadow.color), c.expected[i].color) << c.name << " " << i;
            EXPECT_EQ(shadow.offset, c.expected[i].offset) << c.name << " " << i;
            EXPECT_EQ(shadow.blurRadius, c.expected[i].blur) << c.name << " " << i;
            EXPECT_EQ(shadow.spreadRadius, 0) << c.name << " " << i;
        }
    }
}

// Three-colour gradients put their middle stop at exactly 0.5. The background, brand and glass
// gradients run diagonally from (0,0) to (1,1), while the destructive one runs horizontally along
// y = 0.5.
TEST(BreloTokens, GradientsSpreadTheirColoursEvenly) {
    struct Case {
        const char* name;
        BreloGradient gradient;
        std::vector<std::pair<qreal, QRgb>> stops;
        QPointF start, end;
    };
    const Case cases[] = {
        {"background",
         BreloColors::backgroundGradient(),
         {{0, 0xFFECEFF8}, {0.5, 0xFFF0ECF6}, {1, 0xFFECEFF3}},
         {0, 0},
         {1, 1}},
        {"brand",
         BreloColors::brandGradient(),
         {{0, 0xFF5AC8FA}, {0.5, 0xFF007AFF}, {1, 0xFF5856D6}},
         {0, 0},
         {1, 1}},
        {"destructive",
         BreloColors::destructiveGradient(),
         {{0, 0xFFFF6B6B}, {1, 0xFFFF3B30}},
         {0, 0.5},
         {1, 0.5}},
        {"glass", BreloColors::glassGradient(), {{0, 0xEBFFFFFF}, {1, 0xD1FFFFFF}}, {0, 0}, {1, 1}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(size_t(c.gradient.stops.size()), c.stops.size()) << c.name;
        for (size_t i = 0; i < c.stops.size(); ++i) {
            // EXPECT_DOUBLE_EQ tolerates a few units in the last place, so 0.5 computed as, say,
            // 1/2 still matches.
            EXPECT_DOUBLE_EQ(c.gradient.stops[qsizetype(i)].position, c.stops[i].first) << c.name;
            EXPECT_EQ(argb(c.gradient.stops[qsizetype(i)].color), c.stops[i].second) << c.name;
        }
        EXPECT_EQ(c.gradient.start, c.start) << c.name;
        EXPECT_EQ(c.gradient.end, c.end) << c.name;
    }
}

// A new theme is seeded from BreloColors::primary and does not follow the system. Applying a valid
// accent switches the scheme so that its primary hue lies within 0.01 of the accent's. The static
// primary stays 0xFF007AFF, and an invalid QColor restores the exact first scheme.
TEST(BreloTheme, SchemeFollowsTheSystemAccentWhileTokensStay) {
    BreloTheme theme;
    EXPECT_EQ(theme.seedColor(), BreloColors::primary());
    EXPECT_FALSE(theme.followsSystemAccent());
    // Kept to compare against both the followed scheme and the scheme after the reset.
    const BreloColorScheme brand = theme.colorScheme();

    const QColor green = QColor::fromRgb(0x2E, 0x9E, 0x44);
    theme.applySystemAccent(green);
    EXPECT_TRUE(theme.followsSystemAccent());
    const BreloColorScheme followed = theme.colorScheme();
    EXPECT_NE(followed, brand);
    EXPECT_NEAR(followed.primary.hslHueF(), green.hslHueF(), 0.01);
    EXPECT_EQ(BreloColors::primary(), QColor::fromRgba(0xFF007AFF));

    // A platform that stops reporting: back to the brand seed.
    theme.applySystemAccent(QColor());
    EXPECT_EQ(theme.colorScheme(), brand);
}

// Black and white are the extreme seeds. For every seed the surface stays above 0.95 lightness,
// text on it stays below 0.15, and onPrimary is at least 0.4 lighter than primary.
TEST(BreloTheme, SchemesAreLightForEverySeed) {
    const QColor seeds[] = {BreloColors::primary(), QColor(Qt::black), QColor(Qt::white),
                            QColor::fromRgb(0x30, 0x8C, 0xC6), QColor::fromRgb(0xFF, 0x9F, 0x43)};
    for (const QColor& seed : seeds) {
        const BreloColorScheme scheme = BreloColorScheme::lightFromSeed(seed);
        EXPECT_GT(scheme.surface.lightnessF(), 0.95) << seed.name().toStdString();
        EXPECT_LT(scheme.onSurface.lightnessF(), 0.15) << seed.name().toStdString();
        EXPECT_GT(scheme.onPrimary.lightnessF(), scheme.primary.lightnessF() + 0.4)
            << seed.name().toStdString();
    }
}

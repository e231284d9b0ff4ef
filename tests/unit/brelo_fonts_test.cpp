// The typeface comes from the application's own resources: run with a font configuration that
// hides every installed font, Inter is still what the theme's fonts resolve to, in each weight
// the screens use.

#include "theme/brelo_fonts.h"
#include "theme/brelo_theme.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>
#include <gtest/gtest.h>

TEST(BreloFonts, ThemeDrawsTheShippedInterWhateverIsInstalled) {
    // The premise: this machine's own fonts (fonts-inter among them) are out of sight.
    EXPECT_NE(QFontInfo(QFont(QStringLiteral("Inter"))).family(), QStringLiteral("Inter"))
        << "run with FONTCONFIG_FILE naming a configuration without font folders";

    EXPECT_EQ(BreloTheme::fontFamily(), QStringLiteral("Inter"));
    struct Case {
        QFont::Weight weight;
        const char* style;
    };
    const Case cases[] = {{QFont::Normal, "Regular"},
                          {QFont::Medium, "Medium"},
                          {QFont::DemiBold, "Semi Bold"},
                          {QFont::Bold, "Bold"}};
    for (const Case& c : cases) {
        QFont font = BreloTheme::bodyFont();
        font.setWeight(c.weight);
        const QRawFont face = QRawFont::fromFont(font);
        EXPECT_EQ(face.familyName(), QStringLiteral("Inter")) << c.style;
        EXPECT_EQ(face.styleName(), QString::fromLatin1(c.style));
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Inter")) << c.style;
    }
    EXPECT_EQ(QFontInfo(BreloTheme::appBarTitleFont()).styleName(), QStringLiteral("Semi Bold"));

    // The same face as the shipped file, so the same metrics everywhere.
    const QRawFont shipped(BreloFonts::files().first(), 14);
    ASSERT_TRUE(shipped.isValid());
    const QString sample = QStringLiteral("Brelo 12 Milk");
    const QList<quint32> glyphs = shipped.glyphIndexesForString(sample);
    qreal shippedAdvance = 0;
    for (const QPointF& advance : shipped.advancesForGlyphIndexes(glyphs)) {
        shippedAdvance += advance.x();
    }
    EXPECT_NEAR(QFontMetricsF(BreloTheme::bodyFont()).horizontalAdvance(sample), shippedAdvance,
                0.01);
}

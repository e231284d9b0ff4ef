/*
 * Derives the light control scheme from a seed colour and holds the theme's current seed.
 * lightFromSeed keeps the seed's hue and sets each role as an HSL lightness tone at one of three
 * saturations. The theme builds its first scheme from the brand primary, and applySystemAccent
 * rebuilds it, signalling only when the seed or its source really changes.
 */
#include "theme/brelo_theme.h"

#include "theme/brelo_colors.h"
#include "theme/brelo_fonts.h"

namespace {

// A colour of the seed's hue at a lightness tone from 0 (black) to 100 (white).
QColor tone(float hue, float saturation, int lightness) {
    return QColor::fromHslF(hue, saturation, float(lightness) / 100.0f);
}

} // namespace

BreloColorScheme BreloColorScheme::lightFromSeed(const QColor& seed) {
    const QColor hsl = seed.toHsl();
    // Achromatic seeds have no hue; any hue then gives the same greys.
    const float hue = qMax(0.0f, hsl.hslHueF());
    const float saturation = hsl.hslSaturationF();
    // Secondary roles use a third of the seed's saturation; for example, a saturation of 0.9 gives
    // 0.3.
    const float secondarySaturation = saturation / 3;
    // Surfaces and outlines cap saturation at 0.06 and 0.12, so a vivid seed of 0.9 still gives
    // near-grey surfaces, while a dull seed of 0.04 keeps its own 0.04 for both.
    const float neutral = qMin(saturation, 0.06f);
    const float neutralVariant = qMin(saturation, 0.12f);

    BreloColorScheme scheme;
    scheme.primary = tone(hue, saturation, 40);
    scheme.onPrimary = tone(hue, saturation, 100);
    scheme.primaryContainer = tone(hue, saturation, 90);
    scheme.onPrimaryContainer = tone(hue, saturation, 10);
    scheme.secondary = tone(hue, secondarySaturation, 40);
    scheme.onSecondary = tone(hue, secondarySaturation, 100);
    scheme.secondaryContainer = tone(hue, secondarySaturation, 90);
    scheme.onSecondaryContainer = tone(hue, secondarySaturation, 10);
    scheme.surface = tone(hue, neutral, 99);
    scheme.onSurface = tone(hue, neutral, 10);
    scheme.surfaceVariant = tone(hue, neutralVariant, 90);
    scheme.onSurfaceVariant = tone(hue, neutralVariant, 30);
    scheme.outline = tone(hue, neutralVariant, 50);
    scheme.outlineVariant = tone(hue, neutralVariant, 80);
    // The error colours stay the same for every seed.
    scheme.error = QColor::fromRgb(0xBA, 0x1A, 0x1A);
    scheme.onError = Qt::white;
    return scheme;
}

BreloTheme::BreloTheme(QObject* parent)
    : QObject(parent)
    , m_seed(BreloColors::primary())
    , m_scheme(BreloColorScheme::lightFromSeed(m_seed)) {}

QString BreloTheme::fontFamily() {
    return BreloFonts::family();
}

QFont BreloTheme::bodyFont() {
    QFont font(fontFamily());
    font.setPixelSize(14);
    return font;
}

QFont BreloTheme::appBarTitleFont() {
    QFont font(fontFamily());
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    return font;
}

void BreloTheme::applySystemAccent(const QColor& accent) {
    const bool follows = accent.isValid();
    const QColor seed = follows ? accent.toRgb() : BreloColors::primary();
    // The call returns early only if both the seed and its source match; an invalid accent while
    // the theme is already on the brand seed changes nothing and emits nothing.
    if (seed == m_seed && follows == m_followsSystemAccent) {
        return;
    }
    m_seed = seed;
    m_followsSystemAccent = follows;
    m_scheme = BreloColorScheme::lightFromSeed(seed);
    emit schemeChanged();
}

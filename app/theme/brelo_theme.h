#pragma once

#include <QColor>
#include <QFont>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The light colour scheme that the controls draw with, derived from one seed colour.
struct BreloColorScheme {
    Q_GADGET
    QML_VALUE_TYPE(breloColorScheme)
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor outline MEMBER outline)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor onError MEMBER onError)

public:
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor error, onError;

    // Tones of the seed's hue: strong accents from its own saturation, surfaces from a
    // near-neutral grey of the same hue. Always light.
    [[nodiscard]] static BreloColorScheme lightFromSeed(const QColor& seed);

    friend bool operator==(const BreloColorScheme&, const BreloColorScheme&) = default;
};

// The application's one light theme. The root installs it; screens draw with the tokens of
// BreloColors and take fonts, radii and the controls' scheme from here. The seed starts as
// BreloColors.primary and follows the system accent colour once the platform reports one.
class BreloTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString applicationTitle READ applicationTitle CONSTANT)
    Q_PROPERTY(QColor seedColor READ seedColor NOTIFY schemeChanged)
    Q_PROPERTY(bool followsSystemAccent READ followsSystemAccent NOTIFY schemeChanged)
    Q_PROPERTY(BreloColorScheme colorScheme READ colorScheme NOTIFY schemeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QFont bodyFont READ bodyFont CONSTANT)
    Q_PROPERTY(QFont appBarTitleFont READ appBarTitleFont CONSTANT)
    Q_PROPERTY(qreal cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(qreal textFieldRadius READ textFieldRadius CONSTANT)
    Q_PROPERTY(qreal textFieldPadding READ textFieldPadding CONSTANT)
    Q_PROPERTY(QLocale locale READ locale CONSTANT)

public:
    explicit BreloTheme(QObject* parent = nullptr);

    [[nodiscard]] static QString applicationTitle() { return QStringLiteral("Brelo"); }
    // Inter, from the application's own resources (BreloFonts).
    [[nodiscard]] static QString fontFamily();
    [[nodiscard]] static QFont bodyFont();
    [[nodiscard]] static QFont appBarTitleFont();
    [[nodiscard]] static qreal cardRadius() { return 16; }
    [[nodiscard]] static qreal textFieldRadius() { return 12; }
    [[nodiscard]] static qreal textFieldPadding() { return 16; }
    [[nodiscard]] static QLocale locale() {
        return QLocale(QLocale::English, QLocale::UnitedStates);
    }

    [[nodiscard]] QColor seedColor() const { return m_seed; }
    [[nodiscard]] bool followsSystemAccent() const { return m_followsSystemAccent; }
    [[nodiscard]] BreloColorScheme colorScheme() const { return m_scheme; }

    // Rebuilds the scheme from the accent colour the platform reported; an invalid colour
    // means the platform reports none and the scheme goes back to the brand seed.
    void applySystemAccent(const QColor& accent);

signals:
    void schemeChanged();

private:
    QColor m_seed;
    bool m_followsSystemAccent = false;
    BreloColorScheme m_scheme;
};

#pragma once

#include "theme/brelo_theme.h"

#include <QObject>
#include <QPointer>
#include <memory>
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

// The root of the user interface: installs the theme (fonts, locale, title) and puts the
// root view (BreloApp.qml, with the auth gate as its home screen) into the window. Follows the
// system accent colour once the platform reports it. Deleting it removes the root view.
class BreloApp : public QObject {
    Q_OBJECT

public:
    // Throws when the root view cannot be made.
    BreloApp(QQmlEngine* engine, QQuickWindow* window);
    ~BreloApp() override;

    [[nodiscard]] QQuickItem* root() const { return m_root.get(); }
    [[nodiscard]] BreloTheme* theme() const { return m_theme; }

    // Lets `engine` find the Brelo module's QML types from any file: the module lives at
    // qrc:/Brelo, which is not an import path of its own in Qt 6.4.
    static void prepareEngine(QQmlEngine* engine);
    // The theme singleton of `engine` (made on first use).
    [[nodiscard]] static BreloTheme* themeOf(QQmlEngine* engine);

private slots:
    void readSystemAccent();

private:
    void followSystemAccent();

    QQmlEngine* m_engine;
    QPointer<QObject> m_accentService;
    std::unique_ptr<QQuickItem> m_root;
    QPointer<BreloTheme> m_theme;
};

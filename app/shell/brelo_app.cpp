/*
 * Builds the user interface's root. The constructor adds the engine's import path, sets the global
 * font and locale, colours the empty window, creates BreloApp.qml under the window's content item,
 * keeps it in a unique_ptr and looks up the theme singleton. After the event loop turns,
 * followSystemAccent finds the host's accent service by name and wires its change signal to
 * readSystemAccent, which passes each colour to the theme. The service and the theme are both held
 * by QPointer, so if either goes away, reading becomes a no-op.
 */
#include "shell/brelo_app.h"

#include "shell/native_services.h"
#include "theme/brelo_colors.h"
#include "theme/brelo_theme.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <stdexcept>

BreloApp::BreloApp(QQmlEngine* engine, QQuickWindow* window)
    : m_engine(engine) {
    prepareEngine(engine);
    QGuiApplication::setFont(BreloTheme::bodyFont());
    QLocale::setDefault(BreloTheme::locale());
    engine->setUiLanguage(BreloTheme::locale().bcp47Name());
    window->setTitle(BreloTheme::applicationTitle());
    // Until the root's first frame the window shows the background's first colour.
    window->setColor(BreloColors::backgroundGradient().stops.first().color);

    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Brelo/BreloApp.qml")));
    // A component that failed to load or compile is not ready; the thrown error propagates out of
    // AppStartup::main and fails start-up.
    if (!component.isReady()) {
        throw std::runtime_error(QStringLiteral("The root view cannot be made: %1")
                                     .arg(component.errorString())
                                     .toStdString());
    }
    QObject* created = component.createWithInitialProperties(
        {{QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
    auto* root = qobject_cast<QQuickItem*>(created);
    // The root must be a QQuickItem to live in the window; any other object is deleted here so it
    // does not leak.
    if (!root) {
        delete created;
        throw std::runtime_error(QStringLiteral("The root view cannot be made: %1")
                                     .arg(component.errorString())
                                     .toStdString());
    }
    m_root.reset(root);
    m_theme = themeOf(engine);

    // The platform's colours are asked for behind the first frame.
    QTimer::singleShot(0, this, &BreloApp::followSystemAccent);
}

BreloApp::~BreloApp() = default;

void BreloApp::prepareEngine(QQmlEngine* engine) {
    const QString modulesRoot = QStringLiteral("qrc:/");
    if (!engine->importPathList().contains(modulesRoot)) {
        engine->addImportPath(modulesRoot);
    }
}

BreloTheme* BreloApp::themeOf(QQmlEngine* engine) {
    // qmlTypeId returns -1 when the Brelo module has not registered the type; the app then runs
    // without a theme and readSystemAccent does nothing.
    const int typeId = qmlTypeId("Brelo", 1, 0, "BreloTheme");
    return typeId >= 0 ? engine->singletonInstance<BreloTheme*>(typeId) : nullptr;
}

void BreloApp::followSystemAccent() {
    QObject* service = native_services::find(m_engine, native_services::systemAccentColor());
    if (!service) {
        return; // a platform that reports no colours: the theme stays on the brand seed
    }
    const QMetaObject* type = service->metaObject();
    const QMetaProperty accent = type->property(type->indexOfProperty("accentColor"));
    if (!accent.isValid()) {
        return;
    }
    m_accentService = service;
    if (accent.hasNotifySignal()) {
        // The slot is looked up by its signature so that it can be connected to a notify signal
        // known only at run time.
        const QMetaMethod readAgain =
            metaObject()->method(metaObject()->indexOfSlot("readSystemAccent()"));
        QObject::connect(service, accent.notifySignal(), this, readAgain);
    }
    readSystemAccent();
}

void BreloApp::readSystemAccent() {
    if (!m_accentService || !m_theme) {
        return;
    }
    const QVariant accent = m_accentService->property("accentColor");
    m_theme->applySystemAccent(accent.value<QColor>());
}

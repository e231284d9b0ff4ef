/*
 * Builds the program window and its QML engine, loads the application library and runs its entry
 * point. It then reveals the window only after a frame has been drawn at the intended outer size.
 * create returns false and stores the message in m_error through fail. The entry point's callbacks
 * come back queued and guarded by a QPointer. The show path runs rootReady, then
 * showOnceFirstFrameIsDrawn, then frameSwapped, then fitFrame retries, then opacity 1 and shown.
 */
#include "host_window.h"

#include "native_service_table.h"
#include "shell/app_entry.h"

#ifdef Q_OS_WIN
#include "windows/title_bar_theme.h"
#endif

#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

HostWindow::HostWindow(QString title, QPoint origin, QSize size)
    : m_title(std::move(title))
    , m_origin(origin)
    , m_size(size) {}

HostWindow::~HostWindow() {
    // The window's items belong to the engine's components: the window goes first.
    m_window.reset();
    m_engine.reset();
}

bool HostWindow::fail(const QString& message) {
    m_error = message;
    return false;
}

bool HostWindow::create(const HostProject& project) {
    m_window = std::make_unique<QQuickWindow>();
    m_window->setTitle(m_title);
    m_window->setIcon(applicationIcon());
    m_window->resize(m_size);
    m_window->setFramePosition(m_origin);
    // The native window is created now, so a missing platform handle is caught before any QML is
    // loaded.
    m_window->create();
    if (!m_window->handle()) {
        return fail(QStringLiteral("Failed to create the window."));
    }
    connect(m_window.get(), &QQuickWindow::sceneGraphError, this,
            [this](QQuickWindow::SceneGraphError, const QString& message) {
                emit startFailed(QStringLiteral("The window cannot draw: %1").arg(message));
            });
#ifdef Q_OS_WIN
    title_bar_theme::follow(m_window.get());
#endif

    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Services are registered before the library's entry point runs, so its QML can use them.
    registerNativeServices(m_engine.get());

    // The path has no suffix; QLibrary supplies the platform's library suffix when it loads.
    m_library.setFileName(project.applicationLibrary);
    if (!m_library.load()) {
        return fail(QStringLiteral("Failed to load the application library: %1")
                        .arg(m_library.errorString()));
    }
    // resolve returns null when the symbol is absent, and that case is handled below.
    const auto entry = reinterpret_cast<BreloAppMain>(m_library.resolve(breloAppMainSymbol));
    if (!entry) {
        return fail(QStringLiteral("The application library %1 has no entry point %2.")
                        .arg(m_library.fileName(), QLatin1String(breloAppMainSymbol)));
    }

    // The context is owned by this window, so it outlives the entry call and the callbacks that
    // use it.
    m_context = std::make_unique<BreloHostContext>();
    m_context->engine = m_engine.get();
    m_context->window = m_window.get();
    m_context->dataDirectory = project.dataDirectory;
    m_context->arguments = project.entryArguments;
    // Both callbacks arrive on the event loop, never inside the entry point's call, and not
    // at all once this window is gone.
    const QPointer<HostWindow> self(this);
    m_context->rootReady = [self] {
        if (self) {
            QMetaObject::invokeMethod(self, &HostWindow::showOnceFirstFrameIsDrawn,
                                      Qt::QueuedConnection);
        }
    };
    m_context->startFailed = [self](const QString& message) {
        if (self) {
            QMetaObject::invokeMethod(
                self, [self, message] { emit self->startFailed(message); }, Qt::QueuedConnection);
        }
    };
    // Any nonzero return from the entry point makes create fail.
    if (entry(m_context.get()) != 0) {
        return fail(QStringLiteral("The application library %1 does not fit this program.")
                        .arg(m_library.fileName()));
    }
    return true;
}

QIcon HostWindow::applicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        icon.addFile(QStringLiteral(":/host/icons/org.brelo.Brelo-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}

void HostWindow::bringToFront() {
    // Before the first reveal, a request to come forward is ignored.
    if (!m_shown || !m_window) {
        return;
    }
    // A minimized window is restored first, because raising alone would leave it minimized.
    if (m_window->windowStates() & Qt::WindowMinimized) {
        m_window->showNormal();
    }
    m_window->raise();
    m_window->requestActivate();
}

bool HostWindow::fitFrame() {
    // The window system tells the frame only once the window is mapped.
    const QMargins frame = m_window->frameMargins();
    QSize outer = m_size;
    if (const QScreen* screen = m_window->screen()) {
        // With m_size 1000x700, frame margins of 8, 30, 8 and 8, and a screen whose available area
        // is 1280x680, the outer size becomes 1000x680 and the content size 984x642.
        outer = outer.boundedTo(screen->availableGeometry().size());
    }
    const QSize content(outer.width() - frame.left() - frame.right(),
                        outer.height() - frame.top() - frame.bottom());
    // Returns true only when the content already has the size that makes the outer frame fit.
    if (m_window->size() == content) {
        return true;
    }
    m_window->resize(content);
    return false;
}

void HostWindow::showOnceFirstFrameIsDrawn() {
    if (m_shown || !m_window) {
        return;
    }
    // Mapped but fully transparent until a first frame at its final size is on it.
    m_window->setOpacity(0);
    // The connection is never removed; the m_shown check makes every frame after the reveal a
    // no-op.
    connect(
        m_window.get(), &QQuickWindow::frameSwapped, this,
        [this] {
            // A window manager that sizes windows itself (a tiling one) has the last word.
            if (m_shown) {
                return;
            }
            // After maxFitAttempts frames the window is revealed even if it still does not fit.
            if (!fitFrame() && ++m_fitAttempts < maxFitAttempts) {
                m_window->update(); // another frame, at the new size
                return;
            }
            m_shown = true;
            m_window->setOpacity(1);
            emit shown();
        },
        Qt::QueuedConnection);
    // Shown while still transparent, and the update forces the first frame that sets the fitting
    // in motion.
    m_window->showNormal();
    m_window->requestActivate();
    m_window->update();
}

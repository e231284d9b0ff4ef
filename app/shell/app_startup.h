#pragma once

#include <memory>
#include <qcorotask.h>

class BreloApp;
class QQmlEngine;
class QQuickWindow;

// The start-up of the application library, each step awaited before the next: the backend
// client restores its stored session, the local database of that session's user is opened,
// and the root of the user interface goes into the window.
class AppStartup {
public:
    AppStartup() = delete;

    // Fails when the backend client cannot be initialised or the root cannot be made; a local
    // database that cannot be opened is only logged (the auth gate opens it later).
    [[nodiscard]] static QCoro::Task<std::unique_ptr<BreloApp>> main(QQmlEngine* engine,
                                                                     QQuickWindow* window);
};

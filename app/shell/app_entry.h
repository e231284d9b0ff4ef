#pragma once

// The contract between the host program `brelo` and the application library `app` it loads.
// The host makes the application object, the window and the QML engine and keeps them; the
// library makes its screens in that window and keeps those. Neither frees anything of the
// other: the library lets go of its objects when the application is about to quit, before the
// host takes down the window and the engine.

#include <QString>
#include <QStringList>
#include <functional>

class QQmlEngine;
class QQuickWindow;

struct BreloHostContext {
    // Raised whenever the layout of this structure changes.
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    QQmlEngine* engine = nullptr;
    // Hidden until the library has put its root in it and the first frame is drawn.
    QQuickWindow* window = nullptr;
    // The program's data folder (the library and its assets live there).
    QString dataDirectory;
    // The command-line arguments after the program name.
    QStringList arguments;
    // The library's root is in the window: the host may show it.
    std::function<void()> rootReady;
    // Start-up failed for the given reason: the host ends the program with exit code 1.
    std::function<void(const QString&)> startFailed;
};

// The entry point: returns at once, with 0 when start-up has begun (it goes on on the event
// loop and ends in exactly one of the two callbacks) and non-zero when the library cannot work
// with this host.
using BreloAppMain = int (*)(const BreloHostContext* host);
inline constexpr char breloAppMainSymbol[] = "brelo_app_main";

#pragma once

#include "host_project.h"

#include <QIcon>
#include <QLibrary>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
struct BreloHostContext;

// The program's one window with the QML engine behind it. It makes both, registers the native
// services with the engine, loads the application library from the data folder and calls its
// entry point; the library puts its screens into the window. The window stays hidden until the
// library's root is in it and the first frame with it is drawn, so it is never shown empty.
class HostWindow : public QObject {
    Q_OBJECT

public:
    // `origin` and `size` are logical pixels of the outer window (title bar and borders
    // included); Qt scales them for the monitor's DPI.
    HostWindow(QString title, QPoint origin, QSize size);
    // Takes down the window and the engine (after the library let go of its objects).
    ~HostWindow() override;

    // False, with errorString(), when the window, the engine or the library cannot be made.
    [[nodiscard]] bool create(const HostProject& project);

    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QQuickWindow* window() const { return m_window.get(); }
    [[nodiscard]] QQmlApplicationEngine* engine() const { return m_engine.get(); }
    [[nodiscard]] bool isShown() const { return m_shown; }

    // Shows the window in front of the others (a later start of the program asked for it).
    // Before the first frame the window comes up by itself.
    void bringToFront();

    // The program's icon in every size it comes in.
    [[nodiscard]] static QIcon applicationIcon();

signals:
    // The window is on screen with its first frame.
    void shown();
    // The library's start-up failed; the program ends with exit code 1.
    void startFailed(const QString& message);

private:
    bool fail(const QString& message);
    void showOnceFirstFrameIsDrawn();
    // Whether the outer size (frame included) is the one asked for, clamped to the screen's
    // work area; if not, resizes the content to make it so.
    bool fitFrame();

    QString m_title;
    QPoint m_origin;
    QSize m_size;
    QString m_error;
    bool m_shown = false;
    static constexpr int maxFitAttempts = 3;
    int m_fitAttempts = 0;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<BreloHostContext> m_context;
    QLibrary m_library;
};

#pragma once

#include <QCoreApplication>
#include <QQuickWindow>

// The sign-in dialog's web view (QtWebEngine) is loaded with its QML module when the dialog
// first opens, so a signed-in start never maps the browser engine. The engine draws through
// an OpenGL context shared with the window's, which must be asked for before the application
// object exists: what QtWebEngineQuick::initialize() would set, without linking the engine.
inline void prepareLazyWebView() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

/*
 * Caches the application palette's active highlight colour and re-reads it whenever the
 * application receives a palette change, notifying only when the colour differs.
 */
#include "system_accent_color.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

SystemAccentColor::SystemAccentColor(QObject* parent)
    : QObject(parent) {
    read();
    // The application object hears of system palette changes.
    qApp->installEventFilter(this);
}

bool SystemAccentColor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        read();
    }
    return QObject::eventFilter(watched, event);
}

void SystemAccentColor::read() {
    const QColor accent = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    // Equal colours return early, so accentColorChanged fires only on a real change.
    if (accent == m_accent) {
        return;
    }
    m_accent = accent;
    emit accentColorChanged();
}

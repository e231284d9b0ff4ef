/*
 * Installs itself as an event filter on the whole application when constructed and removes it when
 * destroyed. It turns visible on for a non-modifier key press and off for a pointer, touch or
 * tablet press.
 */
#include "widgets/keyboard_focus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

KeyboardFocus::KeyboardFocus(QObject* parent)
    : QObject(parent) {
    // Without an application instance yet, nothing is filtered and visible stays false.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

KeyboardFocus::~KeyboardFocus() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        // A modifier alone (Ctrl held for a Ctrl+click) is not keyboard work yet.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt &&
            key != Qt::Key_Meta) {
            setVisible(true);
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        setVisible(false);
        break;
    default:
        break;
    }
    // Only observes: every event still goes on to its target.
    return QObject::eventFilter(watched, event);
}

void KeyboardFocus::setVisible(bool visible) {
    // Every key press passes through here, so visibleChanged is sent only on a real change.
    if (_visible == visible) {
        return;
    }
    _visible = visible;
    emit visibleChanged();
}

#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Whether the person is working the window from the keyboard: true from a key press until the
// next mouse, touch or tablet press. Views whose focus is not a control's own (the focused row of
// the items list) draw their focus ring only while it is true, so a ring follows the keyboard
// and never lingers under the pointer. One per QML engine; it watches every event of the
// application.
class KeyboardFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)

public:
    explicit KeyboardFocus(QObject* parent = nullptr);
    ~KeyboardFocus() override;
    KeyboardFocus(const KeyboardFocus&) = delete;
    KeyboardFocus& operator=(const KeyboardFocus&) = delete;

    [[nodiscard]] bool isVisible() const { return _visible; }

signals:
    void visibleChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setVisible(bool visible);

    bool _visible = false;
};

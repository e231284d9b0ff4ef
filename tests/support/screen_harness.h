#pragma once

// Screen tests: a window with a QML engine that loads the application's QML views, waits for
// frames and grabs what a person would see. Under Xvfb (xcb with Mesa) every effect is drawn.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <ostream>

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace testing_support {

class ScreenHarness {
public:
    explicit ScreenHarness(QSize size = QSize(1280, 720));
    ~ScreenHarness();
    ScreenHarness(const ScreenHarness&) = delete;
    ScreenHarness& operator=(const ScreenHarness&) = delete;

    [[nodiscard]] QQmlEngine& engine() { return *m_engine; }
    [[nodiscard]] QQuickWindow& window() { return *m_window; }

    // Makes qrc:/Brelo/<file> fill the window and shows the window. Null (with the errors
    // recorded as a test failure) when it cannot be made.
    QQuickItem* load(const QString& file, const QVariantMap& properties = {});
    // The same for QML source text, which may import Brelo.
    QQuickItem* loadSource(const QByteArray& source, const QVariantMap& properties = {});
    // Shows the window (load() does so itself).
    void show();
    // Removes what load() made.
    void unload();
    [[nodiscard]] QQuickItem* root() const { return m_root; }

    // Waits until `count` more frames have been drawn.
    bool waitForFrames(int count = 2);
    // The window's content as drawn now, at device pixels.
    [[nodiscard]] QImage grab();
    // Keeps a grabbed image for people to look at: <build>/screens/<name>.png, or under
    // $BRELO_SCREEN_DIR.
    static void keep(const QImage& image, const QString& name);

    // The first item in the window's visual tree (popups included) with `objectName`.
    [[nodiscard]] QQuickItem* item(const QString& objectName) const;
    // Every such item, in tree order.
    [[nodiscard]] QList<QQuickItem*> items(const QString& objectName) const;
    // The centre of `item` in window coordinates.
    [[nodiscard]] static QPointF centreOf(const QQuickItem* item);
    // A point of `item` (its own coordinates) in window coordinates.
    [[nodiscard]] static QPointF windowPoint(const QQuickItem* item, QPointF local);
    void click(const QQuickItem* item);

private:
    QQuickItem* create(QQmlComponent& component, const QVariantMap& properties);
    QQuickItem* adopt(QObject* created, const QString& errors);

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
    int m_frames = 0;
};

// The colour of `image` at a point given in logical pixels.
[[nodiscard]] QColor pixelAt(const QImage& image, QPointF logical);
// The largest difference of the red, green and blue channels.
[[nodiscard]] int colourDistance(const QColor& a, const QColor& b);

} // namespace testing_support

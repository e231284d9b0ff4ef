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
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

class ShoppingListScreen;

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace testing_support {

class InMemoryListStores;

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
    // A press held as long as a long press takes, at the centre of `item`.
    void longPress(const QQuickItem* item);
    // Keys to the window, as a person presses and types them.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);

    // Waits until what animates has come to rest and that state is drawn: every Behavior's
    // property at its target and no finite animation running (endless ones, such as a pulse,
    // never rest and are passed over; a popup's own transitions are over once it is opened).
    [[nodiscard]] bool settle();

    // ---- the rows of the items list ----

    // Top to bottom.
    [[nodiscard]] QList<QQuickItem*> rows() const;
    // The row that shows `name`; null when none does.
    [[nodiscard]] QQuickItem* row(const QString& name) const;
    [[nodiscard]] static QString nameOf(const QQuickItem* row);
    // A tap on the row's card away from the name (a long press there edits): ticks or unticks.
    void tapCard(const QQuickItem* row);
    // Waits until every tile has arrived and its tick box and look match the item's state.
    [[nodiscard]] bool rowsSettled() const;

private:
    QQuickItem* create(QQmlComponent& component, const QVariantMap& properties);
    QQuickItem* adopt(QObject* created, const QString& errors);

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
    int m_frames = 0;
};

// Screen tests over the real screen state with lists and items held in memory: each test starts
// from a clean process whose services hold in-memory stores and a backend client signed in as
// the given user, and ends by removing the view and resetting the services.
class InMemoryScreenTest : public ::testing::Test {
protected:
    InMemoryScreenTest(QString userId, QSize windowSize);
    void SetUp() override;
    void TearDown() override;

    const QString signedInUser;
    InMemoryListStores* stores = nullptr;
    ScreenHarness harness;
};

// The main screen as the application shows it, over that state.
class MainScreenTest : public InMemoryScreenTest {
protected:
    explicit MainScreenTest(QString userId, QSize windowSize = QSize(1000, 760));

    // Loads the main screen into the active window (shortcuts reach only the active one) and
    // waits until `ready` holds and the frames are drawn; null (a failure recorded) otherwise.
    ShoppingListScreen* showMainScreen(const std::function<bool(ShoppingListScreen&)>& ready);

    // The popup (dialog or sheet) called `objectName`, open or not.
    [[nodiscard]] QObject* popup(const QString& objectName) const;
    // Wait until it is fully open (its enter transition over), or closed.
    [[nodiscard]] bool popupOpened(const QString& objectName) const;
    [[nodiscard]] bool popupClosed(const QString& objectName) const;
    // The tab of the list at `index`, left to right; null when there is none.
    [[nodiscard]] QQuickItem* tab(int index) const;

    ShoppingListScreen* screen = nullptr;
};

// The colour of `image` at a point given in logical pixels.
[[nodiscard]] QColor pixelAt(const QImage& image, QPointF logical);
// The largest difference of the red, green and blue channels.
[[nodiscard]] int colourDistance(const QColor& a, const QColor& b);

} // namespace testing_support

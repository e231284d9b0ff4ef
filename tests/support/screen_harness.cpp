/*
 * Drives QML views in an offscreen-style test window. ScreenHarness owns an engine and a window.
 * load and loadSource build a component, create parents it to the window's content item, and adopt
 * replaces the previous root and shows the window. Queries walk the item tree by objectName, input
 * goes through QTest at scene points, and settle waits until behaviours and animations rest and
 * then for fresh frames. InMemoryScreenTest resets the services and installs in-memory stores for
 * each test, and MainScreenTest builds on it to load MainScreen.qml and wait for its screen.
 */
#include "screen_harness.h"

#include "async.h"
#include "in_memory_list_store.h"
#include "screens/shopping_list_screen.h"
#include "services/app_services.h"
#include "shell/brelo_app.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(BreloPlugin)

namespace testing_support {

// The engine is prepared before any component is made. Each swapped frame is counted for
// waitForFrames.
ScreenHarness::ScreenHarness(QSize size)
    : m_engine(std::make_unique<QQmlEngine>())
    , m_window(std::make_unique<QQuickWindow>()) {
    BreloApp::prepareEngine(m_engine.get());
    m_window->resize(size);
    m_window->setColor(Qt::white);
    QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, m_window.get(),
                     [this] { ++m_frames; });
}

// The root is deleted first, then deferred deletions are flushed, then the window goes before the
// engine.
ScreenHarness::~ScreenHarness() {
    unload();
    // Objects of this engine whose deletion is pending (closed dialogs) go before the engine.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_window.reset();
    m_engine.reset();
}

QQuickItem* ScreenHarness::load(const QString& file, const QVariantMap& properties) {
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Brelo/") + file));
    return create(component, properties);
}

QQuickItem* ScreenHarness::loadSource(const QByteArray& source, const QVariantMap& properties) {
    QQmlComponent component(m_engine.get());
    // Relative URLs inside the inline source resolve against the current directory.
    component.setData(source, QUrl::fromLocalFile(
                                  QDir::current().absoluteFilePath(QStringLiteral("Inline.qml"))));
    return create(component, properties);
}

QQuickItem* ScreenHarness::create(QQmlComponent& component, const QVariantMap& properties) {
    // A component may load asynchronously, so this waits until loading ends before checking
    // readiness.
    eventually([&] { return !component.isLoading(); });
    if (!component.isReady()) {
        ADD_FAILURE() << "QML view cannot be made: " << component.errorString().toStdString();
        return nullptr;
    }
    QVariantMap initial = properties;
    // The parent is passed as an initial property, so the item sits in the window from its
    // creation.
    initial.insert(QStringLiteral("parent"), QVariant::fromValue(m_window->contentItem()));
    return adopt(component.createWithInitialProperties(initial), component.errorString());
}

// The previous root is always unloaded first. A result that is not an item is deleted and
// reported. A root without a size takes the window's size: in a 400x800 window, a root made at 0x0
// becomes 400x800.
QQuickItem* ScreenHarness::adopt(QObject* created, const QString& errors) {
    unload();
    auto* item = qobject_cast<QQuickItem*>(created);
    if (!item) {
        delete created;
        ADD_FAILURE() << "QML view cannot be made: " << errors.toStdString();
        return nullptr;
    }
    m_root = item;
    if (item->width() <= 0 || item->height() <= 0) {
        item->setSize(m_window->size());
    }
    show();
    return item;
}

void ScreenHarness::show() {
    if (!m_window->isVisible()) {
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
}

void ScreenHarness::unload() {
    delete m_root;
    m_root = nullptr;
}

// The target is counted from the frames seen so far: with 10 frames and count 2, this waits for
// 12. An update is requested again on each poll while frames are short, because the window draws
// only when asked. Gives up after 30000 ms.
bool ScreenHarness::waitForFrames(int count) {
    const int target = m_frames + count;
    m_window->update();
    return eventually(
        [&] {
            if (m_frames < target) {
                m_window->update();
            }
            return m_frames >= target;
        },
        30000);
}

// Waiting for one frame first makes pending changes appear in the image.
QImage ScreenHarness::grab() {
    waitForFrames(1);
    return m_window->grabWindow();
}

// Uses BRELO_SCREEN_DIR when set, otherwise the compiled-in folder. Creates the folder if needed
// and saves as name plus ".png".
void ScreenHarness::keep(const QImage& image, const QString& name) {
    QString directory = qEnvironmentVariable("BRELO_SCREEN_DIR");
    if (directory.isEmpty()) {
        directory = QStringLiteral(BRELO_SCREENS_DIR);
    }
    QDir().mkpath(directory);
    image.save(QDir(directory).absoluteFilePath(name + QStringLiteral(".png")));
}

namespace {

// Depth-first, parents before their children. Only child items are visited, not non-visual
// objects.
void collect(QQuickItem* item, const QString& objectName, QList<QQuickItem*>& found) {
    if (item->objectName() == objectName) {
        found.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, objectName, found);
    }
}

} // namespace

QList<QQuickItem*> ScreenHarness::items(const QString& objectName) const {
    QList<QQuickItem*> found;
    collect(m_window->contentItem(), objectName, found);
    return found;
}

// This is the first match in tree order, not the topmost on screen.
QQuickItem* ScreenHarness::item(const QString& objectName) const {
    const QList<QQuickItem*> found = items(objectName);
    return found.isEmpty() ? nullptr : found.first();
}

QPointF ScreenHarness::centreOf(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

QPointF ScreenHarness::windowPoint(const QQuickItem* item, QPointF local) {
    return item->mapToScene(local);
}

void ScreenHarness::click(const QQuickItem* item) {
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item).toPoint());
}

// The button is held for the platform's press-and-hold interval plus 200 ms, so the press counts
// as a hold.
void ScreenHarness::longPress(const QQuickItem* item) {
    const QPoint at = centreOf(item).toPoint();
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, at);
    QTest::qWait(QGuiApplication::styleHints()->mousePressAndHoldInterval() + 200);
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, at);
}

void ScreenHarness::key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(m_window.get(), static_cast<Qt::Key>(key), modifiers);
}

// Each character is sent as a separate key click.
void ScreenHarness::type(const QString& text) {
    for (const QChar character : text) {
        QTest::keyClick(m_window.get(), character.toLatin1());
    }
}

namespace {

// Numbers are equal within 1e-6, so 0.9999999 and 1 match. Otherwise plain equality is tried, then
// comparison as colours.
bool sameValue(const QVariant& value, const QVariant& target) {
    bool numbers = false;
    const double number = value.toDouble(&numbers);
    bool targetIsNumber = false;
    const double targetNumber = target.toDouble(&targetIsNumber);
    if (numbers && targetIsNumber) {
        return std::abs(number - targetNumber) < 1e-6;
    }
    if (value == target) {
        return true;
    }
    // A colour written as text ("white") is held as the colour it names.
    return target.canConvert<QColor>() && value.value<QColor>() == target.value<QColor>();
}

// Whether a non-visual object (and what it holds) has stopped animating.
bool atRest(const QObject* object) {
    // A behaviour is at rest when it is disabled, has no valid target, or its property already
    // reads the target value.
    if (object->inherits("QQuickBehavior")) {
        const QVariant target = object->property("targetValue");
        const auto property = object->property("targetProperty").value<QQmlProperty>();
        if (object->property("enabled").toBool() && target.isValid() && property.isValid() &&
            !sameValue(property.read(), target)) {
            return false;
        }
    } else if (object->inherits("QQuickAbstractAnimation")) {
        // Animation.Infinite is negative.
        if (object->property("running").toBool() && object->property("loops").toInt() >= 0) {
            // An infinite animation is skipped, or settling would never end.
            return false;
        }
    }
    // Child items are skipped here; itemAtRest visits them itself.
    for (const QObject* child : object->children()) {
        if (!qobject_cast<const QQuickItem*>(child) && !atRest(child)) {
            return false;
        }
    }
    return true;
}

// The same for an item, its non-visual objects and the items drawn in it.
bool itemAtRest(const QQuickItem* item) {
    for (const QObject* child : item->children()) {
        if (!qobject_cast<const QQuickItem*>(child) && !atRest(child)) {
            return false;
        }
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::all_of(children.begin(), children.end(), itemAtRest);
}

} // namespace

// After everything rests, two more frames are awaited so the final values are drawn.
bool ScreenHarness::settle() {
    return eventually([&] { return itemAtRest(m_window->contentItem()); }) && waitForFrames(2);
}

// Rows are sorted top to bottom by their scene y.
QList<QQuickItem*> ScreenHarness::rows() const {
    QList<QQuickItem*> found = items(QStringLiteral("itemRow"));
    std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return found;
}

// This is the first match in tree order, whatever the row's position on screen.
QQuickItem* ScreenHarness::row(const QString& name) const {
    for (QQuickItem* candidate : items(QStringLiteral("itemRow"))) {
        if (nameOf(candidate) == name) {
            return candidate;
        }
    }
    return nullptr;
}

QString ScreenHarness::nameOf(const QQuickItem* row) {
    const auto* name = row->findChild<QQuickItem*>(QStringLiteral("nameText"));
    return name ? name->property("text").toString() : QString();
}

// Clicks 60 px left of the card's right edge at half its height: a 300x56 card is clicked at (240,
// 28).
void ScreenHarness::tapCard(const QQuickItem* row) {
    const auto* card = row->findChild<QQuickItem*>(QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    const QPointF away(card->width() - 60, card->height() / 2);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, windowPoint(card, away).toPoint());
}

bool ScreenHarness::rowsSettled() const {
    return eventually([&] {
        for (QQuickItem* candidate : items(QStringLiteral("itemRow"))) {
            // Each itemRow must have a child item. Its first child is read as the tile that holds
            // the animation progress values.
            const QObject* tile = candidate->childItems().first();
            const qreal target = tile->property("isChecked").toBool() ? 1 : 0;
            // A row rests when entry is 1, and tick and checkedLook are both 1 for a checked item
            // or both 0 otherwise.
            if (tile->property("entry").toReal() != 1 ||
                tile->property("tick").toReal() != target ||
                tile->property("checkedLook").toReal() != target) {
                return false;
            }
        }
        return true;
    });
}

InMemoryScreenTest::InMemoryScreenTest(QString userId, QSize windowSize)
    : signedInUser(std::move(userId))
    , harness(windowSize) {}

// The stores pointer stays valid until the services are reset.
void InMemoryScreenTest::SetUp() {
    AppServices::reset();
    stores = &installInMemoryStores(signedInUser);
}

void InMemoryScreenTest::TearDown() {
    // The view is removed before the services it may use are reset.
    harness.unload();
    AppServices::reset();
}

MainScreenTest::MainScreenTest(QString userId, QSize windowSize)
    : InMemoryScreenTest(std::move(userId), windowSize) {}

// Loads the screen, activates the window so keys reach it, reads its screen property and waits for
// the ready predicate, then for three frames. Any failed step is reported and returns null.
ShoppingListScreen*
MainScreenTest::showMainScreen(const std::function<bool(ShoppingListScreen&)>& ready) {
    QQuickItem* root = harness.load(QStringLiteral("MainScreen.qml"));
    if (!root) {
        return nullptr;
    }
    harness.window().requestActivate();
    if (!QTest::qWaitForWindowActive(&harness.window())) {
        ADD_FAILURE() << "the window did not become active";
        return nullptr;
    }
    screen = qvariant_cast<ShoppingListScreen*>(root->property("screen"));
    if (!screen || !eventually([&] { return ready(*screen); })) {
        ADD_FAILURE() << "the main screen did not become ready";
        return nullptr;
    }
    harness.waitForFrames(3);
    return screen;
}

QObject* MainScreenTest::popup(const QString& objectName) const {
    return harness.root() ? harness.root()->findChild<QObject*>(objectName) : nullptr;
}

// The popup must exist under the root and report opened.
bool MainScreenTest::popupOpened(const QString& objectName) const {
    return eventually([&] {
        const QObject* found = popup(objectName);
        return found && found->property("opened").toBool();
    });
}

// The popup must still exist under the root and no longer be visible.
bool MainScreenTest::popupClosed(const QString& objectName) const {
    return eventually([&] {
        const QObject* found = popup(objectName);
        return found && !found->property("visible").toBool();
    });
}

// Tabs are sorted left to right. An index past the end answers null.
QQuickItem* MainScreenTest::tab(int index) const {
    QList<QQuickItem*> tabs = harness.items(QStringLiteral("listTab"));
    std::sort(tabs.begin(), tabs.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
    });
    return index < tabs.size() ? tabs.at(index) : nullptr;
}

// Logical points are scaled by the device pixel ratio: (10, 20) at ratio 2 reads pixel (20, 40).
QColor pixelAt(const QImage& image, QPointF logical) {
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor((logical * scale).toPoint());
}

// The largest channel difference, ignoring alpha: white against (250, 240, 255) gives 15.
int colourDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

} // namespace testing_support

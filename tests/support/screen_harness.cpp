#include "screen_harness.h"

#include "async.h"
#include "shell/brelo_app.h"

#include <QDir>
#include <QQmlComponent>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(BreloPlugin)

namespace testing_support {

ScreenHarness::ScreenHarness(QSize size)
    : m_engine(std::make_unique<QQmlEngine>())
    , m_window(std::make_unique<QQuickWindow>()) {
    BreloApp::prepareEngine(m_engine.get());
    m_window->resize(size);
    m_window->setColor(Qt::white);
    QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, m_window.get(),
                     [this] { ++m_frames; });
}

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
    component.setData(source, QUrl::fromLocalFile(
                                  QDir::current().absoluteFilePath(QStringLiteral("Inline.qml"))));
    return create(component, properties);
}

QQuickItem* ScreenHarness::create(QQmlComponent& component, const QVariantMap& properties) {
    eventually([&] { return !component.isLoading(); });
    if (!component.isReady()) {
        ADD_FAILURE() << "QML view cannot be made: " << component.errorString().toStdString();
        return nullptr;
    }
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("parent"), QVariant::fromValue(m_window->contentItem()));
    return adopt(component.createWithInitialProperties(initial), component.errorString());
}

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

QImage ScreenHarness::grab() {
    waitForFrames(1);
    return m_window->grabWindow();
}

void ScreenHarness::keep(const QImage& image, const QString& name) {
    QString directory = qEnvironmentVariable("BRELO_SCREEN_DIR");
    if (directory.isEmpty()) {
        directory = QStringLiteral(BRELO_SCREENS_DIR);
    }
    QDir().mkpath(directory);
    image.save(QDir(directory).absoluteFilePath(name + QStringLiteral(".png")));
}

namespace {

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

QColor pixelAt(const QImage& image, QPointF logical) {
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor((logical * scale).toPoint());
}

int colourDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

} // namespace testing_support

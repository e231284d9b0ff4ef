// Figures of the main screen's view over a real items model, without the database: the time
// from making the view to its first frame with 1,000 items, a tick (applied to the model as
// the items query would emit it) until the redrawn frame with 5,000 items, the resident memory
// with 10,000 items shown, and frame times while scrolling them. Run under a display (xvfb-run on a
// headless machine).

#include "models/items_list_model.h"
#include "models/shopping_item.h"
#include "widgets/styled_snack_bar.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(BreloPlugin)

namespace {

// The properties and invokables of the main screen's state that the view reads; a tick is
// applied to the model at once.
class BenchScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ falseValue CONSTANT)
    Q_PROPERTY(QString loadError READ emptyText CONSTANT)
    Q_PROPERTY(bool hasLoadError READ falseValue CONSTANT)
    Q_PROPERTY(ItemsListModel* items READ items CONSTANT)
    Q_PROPERTY(bool isRefreshing READ falseValue CONSTANT)
    Q_PROPERTY(QString itemNameText READ emptyText CONSTANT)
    Q_PROPERTY(QString itemQuantityText READ emptyText CONSTANT)
    Q_PROPERTY(QString itemUnitText READ emptyText CONSTANT)
    Q_PROPERTY(StyledSnackBar* snackBar READ snackBar CONSTANT)

public:
    QList<ShoppingItem> rows;
    ItemsListModel model;
    StyledSnackBar bar;

    [[nodiscard]] StyledSnackBar* snackBar() { return &bar; }
    [[nodiscard]] bool falseValue() const { return false; }
    [[nodiscard]] QString emptyText() const { return {}; }
    [[nodiscard]] ItemsListModel* items() { return &model; }

    Q_INVOKABLE void toggleItem(const QString& id, bool checked) {
        for (ShoppingItem& row : rows) {
            if (row.id() == id) {
                ShoppingItem::Fields fields = row.fields();
                fields.isChecked = !checked;
                row = ShoppingItem(fields);
            }
        }
        QList<ShoppingItem> ordered;
        for (const ShoppingItem& row : rows)
            if (!row.isChecked())
                ordered << row;
        for (const ShoppingItem& row : rows)
            if (row.isChecked())
                ordered << row;
        model.applyItems(ordered);
    }
    Q_INVOKABLE void onAddButtonTap() {}
    Q_INVOKABLE bool addItem(QObject*) { return false; }
    Q_INVOKABLE void requestEditItem(const QString&) {}
    Q_INVOKABLE bool saveEditedItem(const QString&, const QString&, const QString&,
                                    const QString&) {
        return false;
    }
    Q_INVOKABLE void deleteItem(const QString&) {}
    Q_INVOKABLE void reorderItems(int, int) {}
    Q_INVOKABLE void refresh() {}
    Q_INVOKABLE void retry() {}

signals:
    void addItemFieldsChanged();
    void addItemDialogRequested();
    void addItemFinished(QObject* dialog, bool succeeded);
    void editItemDialogRequested(const QString& itemId, const QString& name,
                                 const QString& quantityText, const QString& unitText);
};

void fill(BenchScreenState& state, int count) {
    for (int i = 0; i < count; ++i) {
        ShoppingItem::Fields fields;
        fields.id = QStringLiteral("item-%1").arg(i);
        fields.listId = QStringLiteral("list");
        fields.name = QStringLiteral("Item number %1").arg(i);
        fields.position = i;
        if (i % 3 == 0)
            fields.quantity = i % 7 + 1;
        state.rows << ShoppingItem(fields);
    }
    state.model.applyItems(state.rows);
}

struct View {
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
    ~View() { delete root; }
};

void waitFrames(QQuickWindow& window, int frames) {
    int seen = 0;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++seen; });
    while (seen < frames)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
}

// Makes the view and shows it; the time until its first frame in ms.
double open(View& view, BenchScreenState& state) {
    QElapsedTimer timer;
    timer.start();
    bool drawn = false;
    QObject::connect(&view.window, &QQuickWindow::frameSwapped, &view.window,
                     [&] { drawn = true; });
    QQmlComponent component(&view.engine,
                            QUrl(QStringLiteral("qrc:/Brelo/ShoppingListScreenView.qml")));
    view.root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("screen"), QVariant::fromValue<QObject*>(&state)},
         {QStringLiteral("parent"), QVariant::fromValue(view.window.contentItem())}}));
    if (!view.root) {
        std::fprintf(stderr, "view: %s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    view.window.resize(1000, 800);
    view.root->setSize(QSizeF(1000, 800));
    view.window.show();
    while (!drawn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return timer.nsecsElapsed() / 1e6;
}

// The process's resident memory in MiB (Linux), 0 where it cannot be read.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

QQuickItem* find(QQuickItem* root, const QString& name) {
    return root->findChild<QQuickItem*>(name);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);

    {
        BenchScreenState state;
        fill(state, 1000);
        View view;
        std::printf("first frame with 1000 items: %.1f ms\n", open(view, state));
    }

    {
        BenchScreenState state;
        fill(state, 5000);
        View view;
        open(view, state);
        waitFrames(view.window, 60); // entry animations settle
        std::vector<double> samples;
        for (int i = 0; i < 60; ++i) {
            const ShoppingItem& row = state.model.items().at(0);
            QElapsedTimer timer;
            timer.start();
            state.toggleItem(row.id(), row.isChecked());
            waitFrames(view.window, 1);
            samples.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("tick to redrawn frame, 5000 items: median %.2f ms, p95 %.2f ms\n",
                    percentile(samples, 0.5), percentile(samples, 0.95));
    }

    {
        BenchScreenState state;
        fill(state, 10000);
        View view;
        open(view, state);
        waitFrames(view.window, 60);
        std::printf("resident memory with 10000 items shown: %.1f MiB\n", residentMiB());
        auto* list = find(view.root, QStringLiteral("itemsList"));
        std::vector<double> frames;
        QElapsedTimer timer;
        timer.start();
        qint64 last = timer.nsecsElapsed();
        QObject::connect(&view.window, &QQuickWindow::frameSwapped, &view.window, [&] {
            const qint64 now = timer.nsecsElapsed();
            frames.push_back((now - last) / 1e6);
            last = now;
            list->setProperty("contentY", list->property("contentY").toReal() + 40);
            view.window.update();
        });
        while (frames.size() < 600)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        frames.erase(frames.begin());
        std::printf("scrolling 10000 items, %zu frames: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                    frames.size(), percentile(frames, 0.5), percentile(frames, 0.95),
                    percentile(frames, 1.0));
    }
    return 0;
}

#include "screen_view_bench.moc"

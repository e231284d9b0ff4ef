// One running instance of the application for end-to-end tests: the `brelo` host (window,
// engine, native services) over the real application library from <program-dir>/data, plus a
// line protocol on standard input so that a test can look at the main screen and touch it the
// way a person would. Each answer is one line on standard output, "@@ " and a JSON object;
// everything else the application prints goes to standard error.
//
//   (at start)      {"shown":true} once the window shows its first frame,
//                   or {"failed":"..."} (and exit code 1)
//   rows            {"rows":[{"name":"Milk","checked":false,"tick":0}, ...]} top to bottom
//   tap <name>      {"tapped":true} once a click on the card of the row named <name> has asked
//                   for a tick; false when the click missed (the row was being rebuilt)
//   grab <file>     {"grabbed":true} after saving the window's content as an image
//   tabs            {"tabs":[{"name":"Groceries","current":true}, ...]} left to right
//   click <name>    {"clicked":true} after a click on the visible item called <name>
//                   (popups included)
//   click-tab <list>, press-tab <list>
//                   {"clicked":true} after a click, or a long press, on the tab of <list>
//   type <text>     {"typed":true} after typing <text> into the focused field
//   enter           {"typed":true} after pressing Enter
//   text <name>     {"text":"..."} the text of the visible item called <name>
//
// End of input closes the window and ends the program.
//
//   app_instance_driver <program-dir>

#include "host_project.h"
#include "host_window.h"
#include "texture_atlas.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

#ifdef BRELO_WITH_WEBENGINE
#include "embedded_web_view.h"
#endif

namespace {

void answer(const QJsonObject& object) {
    std::printf("@@ %s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

void collect(QQuickItem* item, const QString& objectName, QList<QQuickItem*>& found) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == objectName && child->isVisible()) {
            found.append(child);
        }
        collect(child, objectName, found);
    }
}

// The item rows of the shown main screen, top to bottom.
QList<QQuickItem*> itemRows(QQuickWindow& window) {
    QList<QQuickItem*> rows;
    collect(window.contentItem(), QStringLiteral("itemRow"), rows);
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return rows;
}

QString nameOf(const QQuickItem* row) {
    const auto* name = row->findChild<QQuickItem*>(QStringLiteral("nameText"));
    return name ? name->property("text").toString() : QString();
}

QJsonObject describeRows(QQuickWindow& window) {
    QJsonArray rows;
    for (QQuickItem* row : itemRows(window)) {
        const QQuickItem* tile = row->childItems().value(0);
        rows.append(
            QJsonObject{{QStringLiteral("name"), nameOf(row)},
                        {QStringLiteral("checked"), row->property("isChecked").toBool()},
                        {QStringLiteral("tick"), tile ? tile->property("tick").toDouble() : 0.0}});
    }
    return {{QStringLiteral("rows"), rows}};
}

// The visible item called `objectName`, the last one drawn (a popup over the screen) first.
QQuickItem* visibleItem(QQuickWindow& window, const QString& objectName) {
    QList<QQuickItem*> found;
    collect(window.contentItem(), objectName, found);
    return found.isEmpty() ? nullptr : found.last();
}

QList<QQuickItem*> tabsOf(QQuickWindow& window) {
    QList<QQuickItem*> tabs;
    collect(window.contentItem(), QStringLiteral("listTab"), tabs);
    std::sort(tabs.begin(), tabs.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
    });
    return tabs;
}

QJsonObject describeTabs(QQuickWindow& window) {
    QJsonArray tabs;
    for (QQuickItem* tab : tabsOf(window)) {
        tabs.append(QJsonObject{{QStringLiteral("name"), tab->property("name").toString()},
                                {QStringLiteral("current"), tab->property("isCurrent").toBool()}});
    }
    return {{QStringLiteral("tabs"), tabs}};
}

QPoint centreOf(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Waits until `item` stands still (a sheet moving in, a row settling after a rebuild) and
// answers its centre, or nothing when the item went away meanwhile.
std::optional<QPoint> settledCentre(const QPointer<QQuickItem>& item) {
    if (!item) {
        return std::nullopt;
    }
    QPoint at = centreOf(item);
    for (int frame = 0; frame < 100; ++frame) {
        QTest::qWait(20);
        if (!item) {
            return std::nullopt;
        }
        const QPoint now = centreOf(item);
        if (now == at) {
            break;
        }
        at = now;
    }
    return at;
}

bool clickItem(QQuickWindow& window, const QPointer<QQuickItem>& item, bool longPress) {
    const std::optional<QPoint> at = settledCentre(item);
    if (!at) {
        return false;
    }
    if (!longPress) {
        QTest::mouseClick(&window, Qt::LeftButton, {}, *at);
        return true;
    }
    QTest::mousePress(&window, Qt::LeftButton, {}, *at);
    QTest::qWait(1000);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, *at);
    return true;
}

QQuickItem* tabNamed(QQuickWindow& window, const QString& name) {
    for (QQuickItem* tab : tabsOf(window)) {
        if (tab->property("name").toString() == name) {
            return tab;
        }
    }
    return nullptr;
}

bool tap(QQuickWindow& window, const QString& name) {
    for (QQuickItem* row : itemRows(window)) {
        if (nameOf(row) != name) {
            continue;
        }
        const QPointer<QQuickItem> tile = row->childItems().value(0);
        const QPointer<QQuickItem> card =
            tile ? tile->findChild<QQuickItem*>(QStringLiteral("card")) : nullptr;
        if (!card || !settledCentre(card)) {
            return false;
        }
        // The tap counts once the tile asks for the tick: a row rebuilt under the pointer
        // swallows the click, and the caller may then simply tap again.
        const QSignalSpy asked(tile.data(), SIGNAL(toggleRequested()));
        const QPointF point = card->mapToScene(QPointF(card->width() - 60, card->height() / 2));
        // Away from the name, whose long press edits.
        QTest::mouseClick(&window, Qt::LeftButton, {}, point.toPoint());
        return !asked.isEmpty();
    }
    return false;
}

void handle(QQuickWindow& window, const QString& line) {
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString argument = line.section(QLatin1Char(' '), 1);
    if (command == QLatin1String("rows")) {
        answer(describeRows(window));
    } else if (command == QLatin1String("tap")) {
        answer({{QStringLiteral("tapped"), tap(window, argument)}});
    } else if (command == QLatin1String("grab")) {
        answer({{QStringLiteral("grabbed"), window.grabWindow().save(argument)}});
    } else if (command == QLatin1String("tabs")) {
        answer(describeTabs(window));
    } else if (command == QLatin1String("click")) {
        answer(
            {{QStringLiteral("clicked"), clickItem(window, visibleItem(window, argument), false)}});
    } else if (command == QLatin1String("click-tab") || command == QLatin1String("press-tab")) {
        answer({{QStringLiteral("clicked"), clickItem(window, tabNamed(window, argument),
                                                      command == QLatin1String("press-tab"))}});
    } else if (command == QLatin1String("type")) {
        for (const QChar character : argument) {
            QTest::keyClick(&window, character.toLatin1());
        }
        answer({{QStringLiteral("typed"), true}});
    } else if (command == QLatin1String("enter")) {
        QTest::keyClick(&window, Qt::Key_Return);
        answer({{QStringLiteral("typed"), true}});
    } else if (command == QLatin1String("text")) {
        const QQuickItem* item = visibleItem(window, argument);
        answer({{QStringLiteral("text"), item ? item->property("text").toString() : QString()}});
    } else {
        answer({{QStringLiteral("error"), QStringLiteral("unknown command: ") + command}});
    }
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef BRELO_WITH_WEBENGINE
    prepareLazyWebView();
#endif
    boundTextureAtlas();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Brelo"));
    QGuiApplication::setOrganizationName(QStringLiteral("Brelo"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: app_instance_driver <program-dir>\n");
        return 2;
    }

    HostWindow host(QStringLiteral("Brelo"), QPoint(10, 10), QSize(1280, 720));
    if (!host.create(HostProject::forProgram(arguments[1], {QStringLiteral("brelo")}))) {
        answer({{QStringLiteral("failed"), host.errorString()}});
        return 1;
    }
    QObject::connect(&host, &HostWindow::startFailed, &application, [](const QString& message) {
        answer({{QStringLiteral("failed"), message}});
        QCoreApplication::exit(1);
    });
    QObject::connect(&host, &HostWindow::shown, &application, [] {
        answer({{QStringLiteral("shown"), true}});
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty() && host.window()) {
                handle(*host.window(), line);
            }
        }
    });
    return QGuiApplication::exec();
}

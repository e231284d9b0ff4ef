#include "host_window.h"
#include "native_service_table.h"
#include "shell/native_services.h"
#include "support/async.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const QString fakeLibrary = QStringLiteral(FAKE_APP_LIBRARY);
const QString program = QStringLiteral(BRELO_PROGRAM);

HostProject fakeProject(const QStringList& commandLine = {QStringLiteral("brelo")}) {
    return HostProject::forProgram(QFileInfo(fakeLibrary).absolutePath() + QStringLiteral("/.."),
                                   commandLine);
}

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The program copied into a folder of its own, with `library` (if any) as its application
// library, run to its end.
ProgramRun
runProgram(const QStringList& arguments, const QString& library,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    const QString copy = folder.filePath(QStringLiteral("brelo"));
    EXPECT_TRUE(QFile::copy(program, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!library.isEmpty()) {
        EXPECT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("data")));
        EXPECT_TRUE(QFile::copy(library, folder.filePath(QStringLiteral("data/app.so"))));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(copy, arguments);
    EXPECT_TRUE(process.waitForStarted());
    // Generous: the program ends by itself in every case here.
    EXPECT_TRUE(process.waitForFinished(120000));
    ProgramRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

TEST(HostWindow, ShowsTheWindowOnceTheRootIsInItAndDrawn) {
    HostWindow host(QStringLiteral("Brelo"), QPoint(10, 10), QSize(1280, 720));
    QStringList events;
    ASSERT_TRUE(host.create(fakeProject(
        {QStringLiteral("brelo"), QStringLiteral("two words"), QStringLiteral("ünïcödé")})))
        << host.errorString().toStdString();
    QQuickWindow* window = host.window();
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &host, [&] { events.append(QStringLiteral("frame")); },
        Qt::QueuedConnection);
    QObject::connect(&host, &HostWindow::shown, &host,
                     [&] { events.append(QStringLiteral("shown")); });

    // The library starts on the event loop; until its root is in, the window stays hidden.
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(eventually([&] { return host.isShown(); }, 60000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->opacity(), 1.0);
    ASSERT_FALSE(window->contentItem()->childItems().isEmpty());
    EXPECT_EQ(events.value(0), QStringLiteral("frame"));
    EXPECT_TRUE(events.contains(QStringLiteral("shown")));

    EXPECT_EQ(window->title(), QStringLiteral("Brelo"));
    EXPECT_EQ(window->size(), QSize(1280, 720));
    EXPECT_EQ(window->framePosition(), QPoint(10, 10));
    EXPECT_EQ(window->property("entryArguments").toStringList(),
              (QStringList{QStringLiteral("two words"), QStringLiteral("ünïcödé")}));
    EXPECT_EQ(window->property("dataDirectory").toString(), QFileInfo(fakeLibrary).absolutePath());
}

TEST(HostWindow, RegistersTheNativeServicesInTableOrder) {
    HostWindow host(QStringLiteral("Brelo"), QPoint(10, 10), QSize(1280, 720));
    ASSERT_TRUE(host.create(fakeProject()));
    QStringList expected;
    for (const NativeService& service : nativeServiceTable()) {
        expected.append(QString::fromLatin1(service.registrationName));
    }
    EXPECT_EQ(native_services::names(host.engine()), expected);
    // The library finds the accent colour through the channel, with the platform's highlight.
    QObject* accent = native_services::find(host.engine(), native_services::systemAccentColor());
    ASSERT_NE(accent, nullptr);
    EXPECT_EQ(accent->property("accentColor").value<QColor>(),
              QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight));
}

TEST(HostWindow, FailsWhenTheLibraryCannotBeUsed) {
    struct Case {
        QString library;
        QString error;
    };
    const Case cases[] = {
        {QStringLiteral("/nonexistent/data/app"),
         QStringLiteral("Failed to load the application library")},
        // A library without the entry point.
        {QStringLiteral("libz"), QStringLiteral("has no entry point brelo_app_main")},
    };
    for (const Case& c : cases) {
        HostWindow host(QStringLiteral("Brelo"), QPoint(10, 10), QSize(1280, 720));
        HostProject project = fakeProject();
        project.applicationLibrary = c.library;
        EXPECT_FALSE(host.create(project));
        EXPECT_TRUE(host.errorString().contains(c.error)) << host.errorString().toStdString();
        EXPECT_FALSE(host.window()->isVisible());
    }
}

TEST(BreloProgram, EndsWithZeroWhenTheWindowCloses) {
    const ProgramRun run =
        runProgram({QStringLiteral("--report-frame"), QStringLiteral("two words")}, fakeLibrary);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("arguments: --report-frame | two words")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("visible before root: no")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("services: DeepLinks, SystemAccentColor")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("accent valid: 1")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("window: 1280x720 at 10,10 scale 1")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("frame: 1280x720")));
    // The outer size, frame included (under a bare X server there is no frame).
    EXPECT_TRUE(run.out.contains(QStringLiteral("outer: 1280x720")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("icon sizes: 8")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("title: Brelo")));
}

TEST(BreloProgram, ScalesTheWindowForTheMonitorsDpi) {
    // A 144-DPI monitor: 1.5 device pixels per logical pixel.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    const ProgramRun run = runProgram({QStringLiteral("--report-frame")}, fakeLibrary, environment);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("window: 1280x720 at 10,10 scale 1.5")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("frame: 1920x1080"))) << run.out.toStdString();
}

TEST(BreloProgram, EndsWithOneAndAMessageWhenItCannotStart) {
    struct Case {
        QStringList arguments;
        QString library;
        QString message;
    };
    const Case cases[] = {
        {{}, QString(), QStringLiteral("Failed to load the application library")},
        {{QStringLiteral("--refuse")}, fakeLibrary, QStringLiteral("does not fit this program")},
        {{QStringLiteral("--fail-start")},
         fakeLibrary,
         QStringLiteral("Brelo could not start: no backend")},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.arguments, c.library);
        EXPECT_EQ(run.exitCode, 1) << c.message.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
}

TEST(BreloProgram, ASecondStartHandsItsLinkToTheRunningOneAndEnds) {
    // A user of their own: their runtime folder (where the running program listens) and data
    // folder.
    QTemporaryDir user;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), user.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), user.filePath(QStringLiteral("data")));
    QDir().mkpath(user.filePath(QStringLiteral("run")));
    QFile::setPermissions(user.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("brelo"));
    ASSERT_TRUE(QFile::copy(program, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("data")));
    ASSERT_TRUE(QFile::copy(fakeLibrary, folder.filePath(QStringLiteral("data/app.so"))));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(copy, {QStringLiteral("--report-links"), QStringLiteral("3"),
                       QStringLiteral("brelo://add?item=Milk")});
    // Blocking waits: the stand-in library of the tests above may still have work queued on
    // this process's event loop for hosts that are gone.
    QString firstOut;
    while (!firstOut.contains(QStringLiteral("link: brelo://add?item=Milk")) &&
           first.waitForReadyRead(60000)) {
        firstOut += QString::fromUtf8(first.readAllStandardOutput());
    }
    ASSERT_TRUE(firstOut.contains(QStringLiteral("link: brelo://add?item=Milk")))
        << firstOut.toStdString() << first.readAllStandardError().toStdString();

    // Later starts, even of another copy of the program: the link goes to the running one, the
    // start ends with 0 without loading the application library (so it opens no database).
    const QString eggs = QStringLiteral("brelo://add?item=Eggs%20%26%20ham&list=Home");
    const ProgramRun second = runProgram({eggs}, fakeLibrary, environment);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_FALSE(second.out.contains(QStringLiteral("arguments:"))) << second.out.toStdString();
    // No link: it only brings the running window to the front.
    const ProgramRun third = runProgram({}, fakeLibrary, environment);
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
    const ProgramRun fourth =
        runProgram({QStringLiteral("brelo://add?item=Tea")}, fakeLibrary, environment);
    EXPECT_EQ(fourth.exitCode, 0) << fourth.err.toStdString();

    ASSERT_TRUE(first.waitForFinished(60000));
    firstOut += QString::fromUtf8(first.readAllStandardOutput());
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(firstOut.count(QStringLiteral("link: ")), 3) << firstOut.toStdString();
    EXPECT_LT(firstOut.indexOf(QStringLiteral("link: ") + eggs),
              firstOut.indexOf(QStringLiteral("link: brelo://add?item=Tea")));

    // Once it has ended, the next start runs by itself.
    const ProgramRun after =
        runProgram({QStringLiteral("--report-frame")}, fakeLibrary, environment);
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
    EXPECT_TRUE(after.out.contains(QStringLiteral("arguments: --report-frame")));

    // Another data folder is another program.
    QProcessEnvironment elsewhere = environment;
    elsewhere.insert(QStringLiteral("XDG_DATA_HOME"), user.filePath(QStringLiteral("other")));
    QProcess running;
    running.setProcessEnvironment(environment);
    running.start(copy, {QStringLiteral("--report-links"), QStringLiteral("1")});
    ASSERT_TRUE(running.waitForReadyRead(60000));
    const ProgramRun separate =
        runProgram({QStringLiteral("--report-frame")}, fakeLibrary, elsewhere);
    EXPECT_TRUE(separate.out.contains(QStringLiteral("arguments: --report-frame")));

    // A program that was killed leaves its lock and socket behind: the next start runs anyway.
    running.kill();
    running.waitForFinished();
    const ProgramRun afterKill =
        runProgram({QStringLiteral("--report-frame")}, fakeLibrary, environment);
    EXPECT_EQ(afterKill.exitCode, 0) << afterKill.err.toStdString();
    EXPECT_TRUE(afterKill.out.contains(QStringLiteral("arguments: --report-frame")));
}

TEST(BreloProgram, OuterSizeCountsTheTitleBar) {
    // A window manager puts a frame around the window: the size asked for is the outer one, so
    // that the window fits a 1366 x 768 screen.
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (openbox.isEmpty() || xprop.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs openbox and xprop (scripts/deps.sh) on an X display";
    }
    QProcess windowManager;
    windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(windowManager.waitForStarted());
    // Blocking waits (see above): until the manager has announced itself on the root window.
    const QDeadlineTimer deadline(30000);
    bool managing = false;
    while (!managing && !deadline.hasExpired()) {
        QProcess probe;
        probe.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        probe.waitForFinished();
        managing = probe.readAllStandardOutput().contains("window id");
        if (!managing) {
            QThread::msleep(50);
        }
    }
    ASSERT_TRUE(managing);

    const ProgramRun run = runProgram({QStringLiteral("--report-frame")}, fakeLibrary);
    windowManager.terminate();
    windowManager.waitForFinished();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("outer: 1280x720"))) << run.out.toStdString();
    // The content is smaller by the title bar and the borders.
    const QRegularExpression content(QStringLiteral("window: (\\d+)x(\\d+) "));
    const QRegularExpressionMatch match = content.match(run.out);
    ASSERT_TRUE(match.hasMatch()) << run.out.toStdString();
    EXPECT_LT(match.captured(2).toInt(), 720);
    EXPECT_LE(match.captured(1).toInt(), 1280);
}

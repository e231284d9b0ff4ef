#include "host_window.h"
#include "native_service_table.h"
#include "native_services.h"

#include "support/async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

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
ProgramRun runProgram(const QStringList& arguments, const QString& library,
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
    QObject::connect(window, &QQuickWindow::frameSwapped, &host,
            [&] { events.append(QStringLiteral("frame")); }, Qt::QueuedConnection);
    QObject::connect(&host, &HostWindow::shown, &host, [&] { events.append(QStringLiteral("shown")); });

    // The library starts on the event loop; until its root is in, the window stays hidden.
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(waitUntil([&] { return host.isShown(); }, 60000));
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
    EXPECT_EQ(window->property("dataDirectory").toString(),
              QFileInfo(fakeLibrary).absolutePath());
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
    QObject* accent =
        native_services::find(host.engine(), native_services::systemAccentColor());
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
    const ProgramRun run = runProgram({QStringLiteral("--report-frame"), QStringLiteral("two words")},
                               fakeLibrary);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("arguments: --report-frame | two words")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("visible before root: no")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("services: SystemAccentColor")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("accent valid: 1")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("window: 1280x720 at 10,10 scale 1")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("frame: 1280x720")));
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
        {{QStringLiteral("--fail-start")}, fakeLibrary,
         QStringLiteral("Brelo could not start: no backend")},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.arguments, c.library);
        EXPECT_EQ(run.exitCode, 1) << c.message.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
}

// The Debian package as a machine without the sources sees it: the .deb that scripts/package.sh
// made from these sources (a release build against the local backend), unpacked into a folder of
// its own and started from there on the test's X display. The machine's own Qt, QML modules and
// GStreamer plugins stand in for the package's declared dependencies, which must all be
// installed here.

#include "support/async.h"
#include "support/fake_shell_services.h"
#include "support/screen_harness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QProcess>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace testing_support;

namespace {

struct CommandResult {
    int exitCode = -1; // -1: did not start, crashed or timed out
    QString output;
    QString errors;
};

// Runs a short command to its end.
CommandResult
runCommand(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        return {
            -1, {}, QStringLiteral("%1 did not finish: %2").arg(program, process.errorString())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// --- The package's control fields ----------------------------------------------------------

struct Dependency {
    QString package;
    QString relation; // empty, or one of <<, <=, =, >=, >>
    QString version;
};
// One entry of a Depends field: any one of its alternatives satisfies it.
using DependencyGroup = QList<Dependency>;

QList<DependencyGroup> parseDepends(const QString& field) {
    static const QRegularExpression alternative(QStringLiteral(
        R"(^\s*([a-z0-9][a-z0-9+.-]+)(?::[a-z0-9-]+)?\s*(?:\(\s*(<<|<=|=|>=|>>)\s*([^)\s]+)\s*\))?\s*$)"));
    QList<DependencyGroup> groups;
    for (const QString& entry : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        DependencyGroup group;
        for (const QString& text : entry.split(QLatin1Char('|'))) {
            const QRegularExpressionMatch match = alternative.match(text);
            EXPECT_TRUE(match.hasMatch()) << "unreadable dependency: " << text.toStdString();
            if (match.hasMatch()) {
                group.append({match.captured(1), match.captured(2), match.captured(3)});
            }
        }
        groups.append(group);
    }
    return groups;
}

// Whether this machine has `dependency` installed in a version it accepts.
bool isInstalled(const Dependency& dependency) {
    const CommandResult query =
        runCommand(QStringLiteral("dpkg-query"),
                   {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev}${Version}"),
                    dependency.package});
    if (query.exitCode != 0 || !query.output.startsWith(QLatin1String("ii "))) {
        return false;
    }
    if (dependency.relation.isEmpty()) {
        return true;
    }
    const QString installed = query.output.mid(3).trimmed();
    static const QHash<QString, QString> operators{{QStringLiteral("<<"), QStringLiteral("lt")},
                                                   {QStringLiteral("<="), QStringLiteral("le")},
                                                   {QStringLiteral("="), QStringLiteral("eq")},
                                                   {QStringLiteral(">="), QStringLiteral("ge")},
                                                   {QStringLiteral(">>"), QStringLiteral("gt")}};
    return runCommand(QStringLiteral("dpkg"),
                      {QStringLiteral("--compare-versions"), installed,
                       operators.value(dependency.relation), dependency.version})
               .exitCode == 0;
}

// The package that installed `path` on this machine; empty when none did.
QString owningPackage(const QString& path) {
    // dpkg knows the files by their paths in /usr, not through the /lib link.
    const CommandResult search = runCommand(
        QStringLiteral("dpkg"), {QStringLiteral("-S"), QFileInfo(path).canonicalFilePath()});
    if (search.exitCode != 0) {
        return {};
    }
    // "qml6-module-qtquick:amd64: /usr/lib/.../qmldir"
    return search.output.section(QLatin1Char(':'), 0, 0).trimmed();
}

// --- QML modules the program loads at run time ----------------------------------------------

QDir qmlModuleDir(const QString& uri) {
    return QDir(QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QLatin1Char('/') +
                QString(uri).replace(QLatin1Char('.'), QLatin1Char('/')));
}

// The modules a QML file imports by name.
QStringList importsOfQml(const QString& path) {
    static const QRegularExpression import(
        QStringLiteral(R"(^\s*import\s+([A-Za-z_][\w.]*)(?=\s|;|$))"),
        QRegularExpression::MultilineOption);
    QFile file(path);
    QStringList imports;
    if (file.open(QIODevice::ReadOnly)) {
        auto matches = import.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            imports.append(matches.next().captured(1));
        }
    }
    return imports;
}

// What loading the module `dir` loads besides: the qmldir's imports and dependencies (optional
// ones aside) and the imports of its QML files.
QStringList importsOfModule(const QDir& dir) {
    QStringList imports;
    QFile qmldir(dir.filePath(QStringLiteral("qmldir")));
    if (qmldir.open(QIODevice::ReadOnly)) {
        static const QRegularExpression line(
            QStringLiteral(R"(^(?:import|depends)\s+([A-Za-z_][\w.]*))"));
        for (const QByteArray& text : qmldir.readAll().split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(text.trimmed()));
            if (match.hasMatch()) {
                imports.append(match.captured(1));
            }
        }
    }
    for (const QString& file : dir.entryList({QStringLiteral("*.qml")}, QDir::Files)) {
        imports += importsOfQml(dir.filePath(file));
    }
    return imports;
}

// Every module the application's views load, directly or through other modules.
QSet<QString> qmlModulesOfTheViews() {
    QStringList pending;
    QDirIterator views(QStringLiteral(BRELO_SOURCE_DIR "/app/qml"), {QStringLiteral("*.qml")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (views.hasNext()) {
        pending += importsOfQml(views.next());
    }
    QSet<QString> modules;
    while (!pending.isEmpty()) {
        const QString uri = pending.takeLast();
        if (uri == QLatin1String("Brelo") || modules.contains(uri)) {
            continue; // the application's own module is compiled in
        }
        modules.insert(uri);
        pending += importsOfModule(qmlModuleDir(uri));
    }
    return modules;
}

// --- The installed program's window ---------------------------------------------------------

// The path a process runs.
QString executableOf(qint64 pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

// The X window titled "Brelo" (top-level, or in a window manager's frame) of a process that runs
// `program`; nothing until there is one.
std::optional<WId> breloWindowOf(const QString& program, qint64* pid = nullptr) {
    static const QRegularExpression child(QStringLiteral(R"(^\s*(0x[0-9a-f]+) "Brelo":)"),
                                          QRegularExpression::MultilineOption);
    static const QRegularExpression pidLine(QStringLiteral(R"(_NET_WM_PID\(CARDINAL\) = (\d+))"));
    const CommandResult tree =
        runCommand(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    auto windows = child.globalMatch(tree.output);
    while (windows.hasNext()) {
        const QString id = windows.next().captured(1);
        const QRegularExpressionMatch owner =
            pidLine.match(runCommand(QStringLiteral("xprop"),
                                     {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID")})
                              .output);
        if (owner.hasMatch() && executableOf(owner.captured(1).toLongLong()) == program) {
            if (pid) {
                *pid = owner.captured(1).toLongLong();
            }
            return id.toULongLong(nullptr, 16);
        }
    }
    return std::nullopt;
}

// The share of pixels that differ by at most a few levels in each channel.
double sameShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return 0;
    }
    const QImage first = a.convertToFormat(QImage::Format_RGB32);
    const QImage second = b.convertToFormat(QImage::Format_RGB32);
    qint64 same = 0;
    for (int y = 0; y < first.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            if (qAbs(qRed(left[x]) - qRed(right[x])) <= 6 &&
                qAbs(qGreen(left[x]) - qGreen(right[x])) <= 6 &&
                qAbs(qBlue(left[x]) - qBlue(right[x])) <= 6) {
                ++same;
            }
        }
    }
    return double(same) / (double(first.width()) * first.height());
}

class PackageInstallTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<QTemporaryDir> root;
    static inline QString deb;
    static inline QImage loginScreen;
    // Where the login card is drawn (the texts, the mark and the button).
    static inline QRect loginCard;

    // Unpacks the package once, and draws the login screen as the sources draw it.
    static void SetUpTestSuite() {
        const QDir build(QStringLiteral(BRELO_PACKAGE_BUILD_DIR));
        const QStringList debs = build.entryList({QStringLiteral("brelo_*.deb")}, QDir::Files);
        ASSERT_EQ(debs.size(), 1) << "scripts/package.sh left no single .deb in "
                                  << build.path().toStdString();
        deb = build.filePath(debs.first());
        root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root->isValid());
        const CommandResult unpack =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root->path()});
        ASSERT_EQ(unpack.exitCode, 0) << unpack.errors.toStdString();

        InstalledFakes fakes;
        ScreenHarness harness;
        QQuickItem* view = harness.load(QStringLiteral("LoginScreenView.qml"));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(eventually([&] {
            QQuickItem* card = harness.item(QStringLiteral("loginCard"));
            QQuickItem* mark = harness.item(QStringLiteral("brandMark"));
            return card && mark && card->opacity() == 1.0 && mark->scale() == 1.0;
        }));
        ASSERT_TRUE(harness.waitForFrames());
        loginScreen = harness.grab();
        const QQuickItem* card = harness.item(QStringLiteral("loginCard"));
        loginCard = QRectF(card->mapToScene(QPointF(0, 0)), card->size()).toAlignedRect();
    }

    static void TearDownTestSuite() { root.reset(); }

    static QString installed(const QString& path) { return root->filePath(path); }
    static QString program() {
        return QFileInfo(installed(QStringLiteral("usr/lib/brelo/brelo"))).canonicalFilePath();
    }

    // A user of the unpacked package: a home of its own with the XDG folders in it, and nothing
    // of the test's own build or Qt environment.
    QTemporaryDir home;
    QProcessEnvironment userEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"QML_IMPORT_PATH", "QML2_IMPORT_PATH", "QT_PLUGIN_PATH", "LD_LIBRARY_PATH",
              "QT_QPA_PLATFORM", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP",
              "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const auto& [name, folder] :
             {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
              std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
            const QString path = home.filePath(QString::fromLatin1(folder));
            QDir().mkpath(path);
            environment.insert(QString::fromLatin1(name), path);
        }
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        // The web view's browser engine will not start as root with its sandbox on.
        if (::geteuid() == 0) {
            environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        }
        return environment;
    }

    // Waits for a window of the installed program and for it to show the login screen; false
    // (with the last grab kept as <name>.png) when it does not within the time.
    static bool showsLoginScreen(const QString& name, qint64* pid = nullptr) {
        std::optional<WId> window;
        if (!eventually([&] { return (window = breloWindowOf(program(), pid)).has_value(); },
                        60'000)) {
            ADD_FAILURE() << "no window of " << program().toStdString();
            return false;
        }
        // The whole window, and the card on its own: a window without the card's texts or
        // button would still match most of the background.
        QImage shown;
        double share = 0;
        double cardShare = 0;
        const bool same = eventually(
            [&] {
                shown = QGuiApplication::primaryScreen()->grabWindow(*window).toImage();
                share = sameShare(shown, loginScreen);
                cardShare = sameShare(shown.copy(loginCard), loginScreen.copy(loginCard));
                return share >= 0.98 && cardShare >= 0.99;
            },
            30'000);
        ScreenHarness::keep(shown, name);
        EXPECT_TRUE(same) << "the window matches the login screen in " << share * 100
                          << " % of its pixels, its card in " << cardShare * 100 << " % ("
                          << name.toStdString() << ".png)";
        return same;
    }
};

TEST_F(PackageInstallTest, DeclaresDependenciesThatAreInstallable) {
    const CommandResult depends = runCommand(
        QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
    ASSERT_EQ(depends.exitCode, 0) << depends.errors.toStdString();
    const QList<DependencyGroup> groups = parseDepends(depends.output);
    QSet<QString> declared;
    for (const DependencyGroup& group : groups) {
        for (const Dependency& dependency : group) {
            declared.insert(dependency.package);
        }
        EXPECT_TRUE(std::any_of(group.begin(), group.end(), isInstalled))
            << "not installed here in a version it accepts: " << group.first().package.toStdString()
            << " " << group.first().relation.toStdString() << " "
            << group.first().version.toStdString();
    }
    // The libraries the program links, from dpkg-shlibdeps. The browser engine of the sign-in
    // dialog is not linked: its QML module (checked below) brings it when the dialog opens.
    for (const char* library :
         {"libqt6core6", "libqt6quick6", "libqt6multimedia6", "libqcoro6core0"}) {
        EXPECT_TRUE(declared.contains(QString::fromLatin1(library))) << library;
    }

    // What the program loads by name at run time: the QML modules of its views, and the
    // GStreamer elements Qt's recorder builds its pipeline of (AAC-LC, MPEG-4, the microphone).
    const QSet<QString> modules = qmlModulesOfTheViews();
    EXPECT_TRUE(modules.contains(QStringLiteral("QtQuick.Controls.Basic")));
    for (const QString& uri : modules) {
        const QString qmldir = qmlModuleDir(uri).filePath(QStringLiteral("qmldir"));
        const QString package = owningPackage(qmldir);
        EXPECT_FALSE(package.isEmpty())
            << "no package installed the QML module " << uri.toStdString();
        EXPECT_TRUE(package.isEmpty() || declared.contains(package))
            << "the QML module " << uri.toStdString() << " comes with " << package.toStdString()
            << ", which the package does not depend on";
    }
    static const QRegularExpression pluginFile(QStringLiteral(R"(^\s*Filename\s+(\S+))"),
                                               QRegularExpression::MultilineOption);
    for (const char* element : {"voaacenc", "mp4mux", "pulsesrc", "audioconvert"}) {
        const QRegularExpressionMatch file = pluginFile.match(
            runCommand(QStringLiteral("gst-inspect-1.0"), {QString::fromLatin1(element)}).output);
        ASSERT_TRUE(file.hasMatch()) << "no GStreamer element " << element << " here";
        const QString package = owningPackage(file.captured(1));
        EXPECT_TRUE(declared.contains(package))
            << "the GStreamer element " << element << " comes with " << package.toStdString()
            << ", which the package does not depend on";
    }
}

TEST_F(PackageInstallTest, HoldsEveryPieceWithoutPathsOfTheBuildMachine) {
    // The program with its application library and the sync core beside it, linked on the PATH.
    for (const char* path :
         {"usr/lib/brelo/brelo", "usr/lib/brelo/data/app.so", "usr/lib/brelo/libpowersync.so",
          "usr/share/polkit-1/actions/org.brelo.Brelo.policy",
          "usr/share/icons/hicolor/scalable/apps/org.brelo.Brelo.svg"}) {
        EXPECT_TRUE(QFileInfo(installed(QString::fromLatin1(path))).isFile()) << path;
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QImage icon(installed(
            QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/org.brelo.Brelo.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }
    const QFileInfo link(installed(QStringLiteral("usr/bin/brelo")));
    EXPECT_TRUE(link.isSymLink());
    EXPECT_FALSE(link.symLinkTarget().isEmpty());
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(program()).canonicalFilePath())
        << "usr/bin/brelo does not lead to the program";

    const QString entry =
        installed(QStringLiteral("usr/share/applications/org.brelo.Brelo.desktop"));
    QFile entryFile(entry);
    ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
    const QString entryText = QString::fromUtf8(entryFile.readAll());
    EXPECT_TRUE(entryText.contains(QLatin1String("\nExec=brelo %u\n")));
    EXPECT_TRUE(entryText.contains(QLatin1String("\nMimeType=x-scheme-handler/brelo;\n")));
    // The validator of Debian 12 predates version 1.5 of the desktop entry format, which made
    // SingleMainWindow a standard key; any other complaint counts.
    const CommandResult validation = runCommand(QStringLiteral("desktop-file-validate"), {entry});
    const QStringList complaints =
        (validation.output + validation.errors)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(QRegularExpression(QStringLiteral("(error|warning|hint): (?!file contains key "
                                                      "\"SingleMainWindow\")")));
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join(QLatin1Char('\n')).toStdString();

    // Nothing refers to the sources, the build folders or the fetched pieces, nor searches
    // libraries outside the system's folders.
    const QList<QByteArray> buildPaths{QByteArrayLiteral(BRELO_SOURCE_DIR),
                                       QByteArrayLiteral(BRELO_BUILD_DIR),
                                       QByteArrayLiteral(BRELO_DEPS_DIR)};
    QDirIterator files(root->path(), QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                       QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        ++count;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        for (const QByteArray& buildPath : buildPaths) {
            EXPECT_FALSE(bytes.contains(buildPath))
                << path.toStdString() << " names " << buildPath.toStdString();
        }
        if (bytes.startsWith("\x7f"
                             "ELF")) {
            const CommandResult dynamic =
                runCommand(QStringLiteral("readelf"), {QStringLiteral("-d"), path});
            EXPECT_FALSE(dynamic.output.contains(QLatin1String("RPATH")) ||
                         dynamic.output.contains(QLatin1String("RUNPATH")))
                << path.toStdString() << " carries a library search path";
        }
    }
    EXPECT_GT(count, 10);
}

TEST_F(PackageInstallTest, StartsOnTheLoginScreenAndKeepsItsDataInTheXdgFolders) {
    QProcess brelo;
    brelo.setProcessEnvironment(userEnvironment());
    brelo.setProcessChannelMode(QProcess::MergedChannels);
    // Through the link on the PATH, as the desktop entry starts it.
    brelo.start(installed(QStringLiteral("usr/bin/brelo")), {});
    ASSERT_TRUE(brelo.waitForStarted());
    qint64 pid = 0;
    const bool shown = showsLoginScreen(QStringLiteral("package_login_screen"), &pid);
    EXPECT_EQ(pid, brelo.processId());
    brelo.terminate();
    brelo.waitForFinished();
    if (!shown) {
        FAIL() << "the program said:\n" << brelo.readAll().toStdString();
    }

    // Everything it wrote is in the XDG folders of its user.
    const QStringList entries =
        QDir(home.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("cache"), QStringLiteral("config"),
                                    QStringLiteral("data"), QStringLiteral("runtime")}));
}

TEST_F(PackageInstallTest, OpensBreloLinksWithTheInstalledProgram) {
    // What the package's postinst does on a real machine: the desktop entry becomes the opener
    // of its schemes.
    const QString applications = installed(QStringLiteral("usr/share/applications"));
    const CommandResult cache =
        runCommand(QStringLiteral("update-desktop-database"), {applications});
    ASSERT_EQ(cache.exitCode, 0) << cache.errors.toStdString();

    QProcessEnvironment environment = userEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), installed(QStringLiteral("usr/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("etc")));
    environment.insert(QStringLiteral("PATH"), installed(QStringLiteral("usr/bin")) +
                                                   QLatin1Char(':') +
                                                   environment.value(QStringLiteral("PATH")));
    // No browser takes the link instead.
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));

    const CommandResult handler = runCommand(QStringLiteral("xdg-mime"),
                                             {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/brelo")},
                                             environment);
    EXPECT_EQ(handler.output.trimmed(), QStringLiteral("org.brelo.Brelo.desktop"))
        << handler.errors.toStdString();

    const QString link = QStringLiteral("brelo://add?item=Eggs&list=Groceries");
    QProcess open;
    open.setProcessEnvironment(environment);
    open.setProcessChannelMode(QProcess::MergedChannels);
    open.start(QStringLiteral("xdg-open"), {link});
    ASSERT_TRUE(open.waitForStarted());
    qint64 pid = 0;
    const bool shown = showsLoginScreen(QStringLiteral("package_link_login_screen"), &pid);
    if (pid > 0) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly));
        EXPECT_TRUE(commandLine.readAll().split('\0').contains(link.toUtf8()));
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    if (!open.waitForFinished(30'000)) {
        open.kill();
        open.waitForFinished();
    }
    EXPECT_TRUE(shown) << "xdg-open said:\n" << open.readAll().toStdString();
}

} // namespace

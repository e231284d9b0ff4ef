// brelo_chaos_driver: one device of the household, without a window. Signs in with the session
// stored in its home folder (or the one given with --session the first time), opens the user's
// local database there, syncs it with the backend of the build, and performs the JSON commands
// it reads from standard input one at a time, in the order given, answering each with one JSON
// line on standard output (see OperationDriver). Status changes are written as lines too. With
// --random SEED --count N it makes N random operations itself and ends.
//
//   brelo_chaos_driver --home DIR [--session FILE] [--label NAME]
//                      [--random SEED --count N]

#include "operation_driver.h"
#include "platform/supabase/preference_store.h"
#include "platform/supabase/session.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <iostream>
#include <random>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

void writeLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// The application keeps its settings and data under the XDG folders: point them into `home`
// before anything asks for them.
void useHome(const QString& home) {
    QDir().mkpath(home);
    const QString root = QDir(home).absolutePath();
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + u"/config"_s).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + u"/data"_s).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + u"/cache"_s).toLocal8Bit());
}

// Stores the token grant's answer in `file` as the signed-in session, unless one is stored.
bool storeSession(const QString& file) {
    supabase::SettingsPreferenceStore store;
    const QString key = u"supabase.auth.token"_s;
    if (store.value(key).isValid()) {
        return true;
    }
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        return false;
    }
    const auto session =
        supabase::Session::fromJson(QJsonDocument::fromJson(input.readAll()).object());
    if (!session) {
        return false;
    }
    store.setValue(
        key, QString::fromUtf8(QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact)));
    return true;
}

// Commands from standard input, handed to the event loop line by line.
class CommandQueue : public QObject {
    Q_OBJECT

public:
    explicit CommandQueue(OperationDriver& driver)
        : _driver(driver) {}

    void push(const QByteArray& line) {
        _lines.push_back(line);
        if (!_busy) {
            next();
        }
    }
    void endOfInput() {
        _ended = true;
        if (!_busy) {
            next();
        }
    }

private:
    void next() {
        if (_lines.empty()) {
            if (_ended) {
                QCoreApplication::quit();
            }
            return;
        }
        _busy = true;
        const QByteArray line = _lines.front();
        _lines.pop_front();
        QCoro::Task<> running = run(line);
        Q_UNUSED(running);
    }

    QCoro::Task<> run(QByteArray line) {
        const QJsonObject command = QJsonDocument::fromJson(line).object();
        if (command.value(u"op"_s).toString() == u"quit"_s) {
            _lines.clear();
            _ended = true;
        } else if (!line.trimmed().isEmpty()) {
            QJsonObject result = co_await _driver.perform(command);
            if (command.contains(u"seq"_s)) {
                result.insert(u"seq"_s, command.value(u"seq"_s));
            }
            writeLine(result);
        }
        _busy = false;
        next();
    }

    OperationDriver& _driver;
    std::deque<QByteArray> _lines;
    bool _busy = false;
    bool _ended = false;
};

QCoro::Task<> runRandom(OperationDriver& driver, quint64 seed, int count) {
    std::mt19937_64 random(seed);
    for (int i = 0; i < count; ++i) {
        const QJsonObject command{{u"op"_s, u"random"_s},
                                  {u"pick"_s, static_cast<qint64>(random() >> 11)}};
        writeLine(co_await driver.perform(command));
    }
    QCoreApplication::quit();
}

QCoro::Task<> start(OperationDriver& driver, CommandQueue& queue, QCommandLineParser& options) {
    try {
        co_await driver.start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brelo_chaos_driver: %s\n", error.what());
        QCoreApplication::exit(1);
        co_return;
    }
    writeLine(QJsonObject{{u"event"_s, u"ready"_s}});
    if (options.isSet(u"random"_s)) {
        co_await runRandom(driver, options.value(u"random"_s).toULongLong(),
                           options.value(u"count"_s).toInt());
        co_return;
    }
    // Standard input is read on a thread of its own; each line is handed to the event loop.
    std::thread([&queue] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(
                &queue, [&queue, bytes = QByteArray::fromStdString(line)] { queue.push(bytes); },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            &queue, [&queue] { queue.endOfInput(); }, Qt::QueuedConnection);
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    QCommandLineParser options;
    options.addOptions({
        {u"home"_s, u"Folder of this device's settings and local database."_s, u"dir"_s},
        {u"session"_s, u"Token grant answer (JSON) to sign in with when none is stored."_s,
         u"file"_s},
        {u"label"_s, u"Name of the device in generated names."_s, u"name"_s, u"device"_s},
        {u"random"_s, u"Make random operations from this seed, then end."_s, u"seed"_s},
        {u"count"_s, u"How many random operations."_s, u"n"_s, u"20"_s},
    });
    options.addHelpOption();
    {
        // Parsed before the application exists: the home folder must be set first.
        QStringList arguments;
        for (int i = 0; i < argc; ++i) {
            arguments.append(QString::fromLocal8Bit(argv[i]));
        }
        if (!options.parse(arguments) || !options.isSet(u"home"_s)) {
            std::fprintf(stderr, "usage: brelo_chaos_driver --home DIR [--session FILE] "
                                 "[--label NAME] [--random SEED --count N]\n");
            return 2;
        }
        useHome(options.value(u"home"_s));
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Brelo"_s);
    QCoreApplication::setOrganizationName(u"Brelo"_s);
    if (options.isSet(u"session"_s) && !storeSession(options.value(u"session"_s))) {
        std::fprintf(stderr, "brelo_chaos_driver: cannot read the session\n");
        return 2;
    }

    OperationDriver driver(options.value(u"label"_s));
    QObject::connect(&driver, &OperationDriver::event, &writeLine);
    CommandQueue queue(driver);
    QTimer::singleShot(0, &app, [&] {
        QCoro::Task<> starting = start(driver, queue, options);
        Q_UNUSED(starting);
    });
    return app.exec();
}

#include "driver_main.moc"

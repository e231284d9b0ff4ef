#pragma once

// One running instance of the application (tests/integration/app_instance_driver.cpp: the host
// program over the real application library) in folders of its own, started with a stored
// session so that it opens signed in as that user. The window is looked at and touched through
// the driver's line protocol. Used by the end-to-end test and the start-up benchmark.

#include "platform/supabase/session.h"
#include "support/async.h"
#include "support/backend_admin.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>

namespace testing_support {

struct ShownRow {
    QString name;
    bool checked = false;
    // The tick box's drawn value: 1 once a ticked row's tick has played out.
    double tick = 0;
};

// A REST request of the local backend as the signed-in user of `session` (a token grant's
// answer), with the representation of what it wrote.
inline HttpResult restAs(const QJsonObject& session, const QByteArray& method, const QString& path,
                         const QByteArray& jsonBody = {}) {
    QUrl url = BackendAdmin::supabaseUrl();
    url.setPath(QStringLiteral("/rest/v1/") + path.section(QLatin1Char('?'), 0, 0));
    url.setQuery(path.section(QLatin1Char('?'), 1));
    const QByteArray token = session[QStringLiteral("access_token")].toString().toUtf8();
    return httpRequest(method, url,
                       {{"apikey", BackendAdmin::anonKey().toUtf8()},
                        {"Authorization", "Bearer " + token},
                        {"Content-Type", "application/json"},
                        {"Prefer", "return=representation"}},
                       jsonBody);
}

class AppInstance {
public:
    // `session`: a token grant's answer (BackendAdmin::createUser). The instance's folders (its
    // settings and local database) live as long as this object, across restarts.
    explicit AppInstance(const QJsonObject& session) {
        const QString config = m_home.filePath(QStringLiteral("config"));
        // Where the application's preference store keeps the backend client's session.
        QSettings settings(config + QStringLiteral("/Brelo/Brelo.conf"), QSettings::IniFormat);
        if (const std::optional<supabase::Session> parsed = supabase::Session::fromJson(session)) {
            settings.setValue(
                QStringLiteral("supabase.auth.token"),
                QString::fromUtf8(QJsonDocument(parsed->toJson()).toJson(QJsonDocument::Compact)));
        }
        settings.sync();
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"),
                             m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                             m_home.filePath(QStringLiteral("cache")));
    }

    ~AppInstance() { stop(); }
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    // The environment the instance runs in (its home, settings and data folders).
    [[nodiscard]] const QProcessEnvironment& environment() const { return m_environment; }
    // Sets one more variable for the next start.
    void setEnvironmentVariable(const QString& name, const QString& value) {
        m_environment.insert(name, value);
    }

    // Starts the program; see waitShown.
    void start() {
        m_process.setProcessEnvironment(m_environment);
        // The application's log is kept for a failure's report.
        m_process.setStandardErrorFile(m_home.filePath(QStringLiteral("log.txt")),
                                       QIODevice::Append);
        m_process.start(QStringLiteral(APP_INSTANCE_DRIVER), {QStringLiteral(BRELO_PROGRAM_DIR)});
    }

    // Closes the window (end of input) and waits for the program to end.
    void stop() {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30'000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The running program's process id (0 when it is not running).
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }

    // Waits until the window shows its first frame.
    [[nodiscard]] bool waitShown(int timeoutMs = 120'000) {
        return nextAnswer(timeoutMs)[QStringLiteral("shown")].toBool();
    }

    // The item rows drawn now, top to bottom.
    [[nodiscard]] QList<ShownRow> rows() {
        QList<ShownRow> rows;
        for (const QJsonValue& value : ask("rows")[QStringLiteral("rows")].toArray()) {
            const QJsonObject row = value.toObject();
            rows.append({row[QStringLiteral("name")].toString(),
                         row[QStringLiteral("checked")].toBool(),
                         row[QStringLiteral("tick")].toDouble()});
        }
        return rows;
    }

    // Waits until the rows satisfy `probe`, looking again and again.
    [[nodiscard]] bool waitForRows(const std::function<bool(const QList<ShownRow>&)>& probe,
                                   int timeoutMs) {
        return eventually([&] { return probe(rows()); }, timeoutMs);
    }

    // A click on the card of the row named `name`; true once the row asked for the tick.
    [[nodiscard]] bool tap(const QString& name) {
        return ask("tap " + name.toUtf8())[QStringLiteral("tapped")].toBool();
    }

    // The list tabs, left to right: their names, and the current one's.
    [[nodiscard]] QStringList tabs(QString* current = nullptr) {
        QStringList names;
        for (const QJsonValue& value : ask("tabs")[QStringLiteral("tabs")].toArray()) {
            const QJsonObject tab = value.toObject();
            names.append(tab[QStringLiteral("name")].toString());
            if (current && tab[QStringLiteral("current")].toBool()) {
                *current = names.last();
            }
        }
        return names;
    }
    // A click on the visible item called `objectName` (popups included).
    [[nodiscard]] bool click(const QString& objectName) {
        return ask("click " + objectName.toUtf8())[QStringLiteral("clicked")].toBool();
    }
    // A click, or a long press, on the tab of the list called `name`.
    [[nodiscard]] bool clickTab(const QString& name) {
        return ask("click-tab " + name.toUtf8())[QStringLiteral("clicked")].toBool();
    }
    [[nodiscard]] bool pressTab(const QString& name) {
        return ask("press-tab " + name.toUtf8())[QStringLiteral("clicked")].toBool();
    }
    // Typing into the focused field, then Enter when `enter`.
    void type(const QString& text, bool enter = false) {
        (void)ask("type " + text.toUtf8());
        if (enter) {
            (void)ask("enter");
        }
    }
    // The text of the visible item called `objectName`; empty when there is none.
    [[nodiscard]] QString text(const QString& objectName) {
        return ask("text " + objectName.toUtf8())[QStringLiteral("text")].toString();
    }

    // Saves the window's content as <build>/screens/<name>.png.
    void grab(const QString& name) {
        const QString dir =
            QDir(QStringLiteral(BRELO_BUILD_DIR)).filePath(QStringLiteral("screens"));
        QDir().mkpath(dir);
        (void)ask("grab " + (dir + QLatin1Char('/') + name + QStringLiteral(".png")).toUtf8());
    }

    // The end of the application's log.
    [[nodiscard]] QString log() const {
        QFile file(m_home.filePath(QStringLiteral("log.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(4000))
                                              : QString();
    }

private:
    QJsonObject ask(const QByteArray& command) {
        m_process.write(command + '\n');
        return nextAnswer(60'000);
    }

    QJsonObject nextAnswer(int timeoutMs) {
        QJsonObject reply;
        (void)eventually(
            [&] {
                while (m_process.canReadLine()) {
                    const QByteArray line = m_process.readLine().trimmed();
                    if (line.startsWith("@@ ")) {
                        reply = QJsonDocument::fromJson(line.mid(3)).object();
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return reply;
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
};

} // namespace testing_support

#pragma once

// A microphone for headless tests: a private PulseAudio server whose default source hears
// whatever is played into its default sink. Made before anything in the process uses audio
// (it points the process's sound clients at the private server), torn down with the object.
//
//   PulseMicrophone microphone;     // throws when the server cannot be started
//   microphone.say("phrase.wav");   // plays the file into the microphone, to its end

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

namespace testing_support {

class PulseMicrophone {
public:
    PulseMicrophone() {
        if (!m_dir.isValid()) {
            throw std::runtime_error("no temporary folder for the sound server");
        }
        const QString server = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (server.isEmpty()) {
            throw std::runtime_error("pulseaudio is not installed (scripts/deps.sh)");
        }
        m_socket = m_dir.filePath(QStringLiteral("native"));
        m_environment = QProcessEnvironment::systemEnvironment();
        // Its state, cookie and runtime files stay in the private folder.
        m_environment.insert(QStringLiteral("HOME"), m_dir.path());
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                             m_dir.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_socket);

        m_server.setProcessEnvironment(m_environment);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.start(server,
                       {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("-n"), QStringLiteral("--disable-shm=yes"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=0"),
                        QStringLiteral("--load=module-native-protocol-unix socket=") + m_socket +
                            QStringLiteral(" auth-anonymous=1"),
                        QStringLiteral("--load=module-null-sink sink_name=speaker"),
                        QStringLiteral("--load=module-remap-source source_name=microphone "
                                       "master=speaker.monitor")});
        if (!m_server.waitForStarted(10'000) ||
            !waitFor([this] { return run(QStringLiteral("pactl"), {QStringLiteral("info")}); })) {
            throw std::runtime_error("the private sound server did not start");
        }
        if (!run(QStringLiteral("pactl"),
                 {QStringLiteral("set-default-source"), QStringLiteral("microphone")}) ||
            !run(QStringLiteral("pactl"),
                 {QStringLiteral("set-default-sink"), QStringLiteral("speaker")})) {
            throw std::runtime_error("the private sound server refused its default devices");
        }
        // A silent stream keeps the sink running in short blocks: without one the null sink
        // runs in two-second blocks, and a recording starts up to two seconds late.
        m_keepAwake.setProcessEnvironment(m_environment);
        m_keepAwake.setStandardOutputFile(QProcess::nullDevice());
        m_keepAwake.start(QStringLiteral("pacat"),
                          {QStringLiteral("--playback"), QStringLiteral("--raw"),
                           QStringLiteral("--latency-msec=10"), QStringLiteral("/dev/zero")});
        if (!m_keepAwake.waitForStarted(10'000)) {
            throw std::runtime_error("pacat did not start");
        }
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + m_socket).toUtf8());
    }

    ~PulseMicrophone() {
        for (QProcess* process : {&m_keepAwake, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5'000)) {
                    process->kill();
                    process->waitForFinished(5'000);
                }
            }
        }
    }

    PulseMicrophone(const PulseMicrophone&) = delete;
    PulseMicrophone& operator=(const PulseMicrophone&) = delete;

    // Plays a sound file into the microphone and returns once it has been played; the event
    // loop runs meanwhile.
    void say(const QString& soundFile) {
        QProcess player;
        player.setProcessEnvironment(m_environment);
        player.setStandardOutputFile(QProcess::nullDevice());
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), soundFile});
        if (!player.waitForStarted(10'000) ||
            !QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 60'000) ||
            player.exitStatus() != QProcess::NormalExit || player.exitCode() != 0) {
            throw std::runtime_error("paplay failed for " + soundFile.toStdString());
        }
    }

private:
    bool run(const QString& program, const QStringList& arguments, int timeoutMs = 10'000) {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    template <typename Probe> static bool waitFor(Probe probe) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (probe()) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }

    QTemporaryDir m_dir;
    QString m_socket;
    QProcessEnvironment m_environment;
    QProcess m_server;
    QProcess m_keepAwake;
};

} // namespace testing_support

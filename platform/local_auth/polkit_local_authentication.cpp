#include "platform/local_auth/polkit_local_authentication.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <qcorodbuspendingcall.h>
#include <qcorosignal.h>
#include <unistd.h>

namespace local_auth {

namespace {

struct ToolRun {
    bool finished = false; // started and ended by itself, with an exit code
    int exitCode = -1;
    QString diagnostic;
};

// The program's path; empty when it is not installed.
QString resolve(const QString& program) {
    if (!program.contains(QLatin1Char('/'))) {
        return QStandardPaths::findExecutable(program);
    }
    const QFileInfo file(program);
    return file.isFile() && file.isExecutable() ? program : QString();
}

// Runs `program` to its end: no input (so pkcheck never starts a text prompt of its own), its
// output dropped, its diagnostic kept for the error message. No time limit: the user may take a
// while at the prompt.
QCoro::Task<ToolRun> runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    while (process.state() != QProcess::NotRunning) {
        co_await qCoro(&process, &QProcess::stateChanged);
    }
    ToolRun run;
    run.finished =
        process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.diagnostic = QString::fromLocal8Bit(process.readAllStandardError().left(1000)).trimmed();
    co_return run;
}

std::string describe(const QString& what, const ToolRun& run) {
    return (run.diagnostic.isEmpty() ? what : what + QStringLiteral(": ") + run.diagnostic)
        .toStdString();
}

// /proc/<pid>/stat's 22nd field, the start time in clock ticks since boot; empty when unknown.
QString processStartTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    // The second field is the command name in parentheses, which may itself hold spaces.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0) {
        return {};
    }
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    constexpr int startTimeAfterName = 22 - 3;
    return fields.size() > startTimeAfterName ? QString::fromLatin1(fields[startTimeAfterName])
                                              : QString();
}

} // namespace

PolkitLocalAuthentication::PolkitLocalAuthentication()
    : PolkitLocalAuthentication(
          Tools{QStringLiteral("pkcheck"), QStringLiteral("pkaction"), AgentProbe()}) {}

PolkitLocalAuthentication::PolkitLocalAuthentication(Tools tools)
    : m_tools(std::move(tools)) {
    if (!m_tools.agentRunning) {
        m_tools.agentRunning = &polkitAgentRunning;
    }
}

QStringList PolkitLocalAuthentication::pkcheckArguments(qint64 pid) {
    QString process = QString::number(pid);
    const QString startTime = processStartTime(pid);
    if (!startTime.isEmpty()) {
        process += QLatin1Char(',') + startTime + QLatin1Char(',') + QString::number(::getuid());
    }
    return {QStringLiteral("--action-id"), actionId, QStringLiteral("--process"), process,
            QStringLiteral("--allow-user-interaction")};
}

QCoro::Task<bool> PolkitLocalAuthentication::isReady() {
    const QString pkcheck = resolve(m_tools.pkcheck);
    const QString pkaction = resolve(m_tools.pkaction);
    if (pkcheck.isEmpty() || pkaction.isEmpty()) {
        co_return false;
    }
    // pkaction asks polkit itself: it answers only when polkit runs and knows the action.
    const QStringList arguments{QStringLiteral("--action-id"), actionId};
    const ToolRun known = co_await runTool(pkaction, arguments);
    if (!known.finished || known.exitCode != 0) {
        co_return false;
    }
    co_return co_await m_tools.agentRunning();
}

QCoro::Task<bool> PolkitLocalAuthentication::canCheckBiometrics() {
    co_return co_await isReady();
}

QCoro::Task<bool> PolkitLocalAuthentication::isDeviceSupported() {
    co_return co_await isReady();
}

QCoro::Task<bool> PolkitLocalAuthentication::check() {
    const QString program = resolve(m_tools.pkcheck);
    if (program.isEmpty()) {
        throw PlatformError(error_code::notAvailable, "polkit (pkcheck) is not installed");
    }
    // Fixed arguments only: nothing in them comes from outside input.
    const ToolRun run =
        co_await runTool(program, pkcheckArguments(QCoreApplication::applicationPid()));
    if (!run.finished) {
        throw PlatformError(error_code::notAvailable, "pkcheck could not run to its end");
    }
    switch (run.exitCode) {
    case 0: // authorised
        co_return true;
    case 1: // not authorised
    case 3: // the user dismissed the prompt: an answer, never a reason to prompt again
        co_return false;
    case 2:
        throw PlatformError(error_code::noAuthenticationAgent,
                            describe(QStringLiteral("No authentication agent is running"), run));
    default: // 126 bad options, 127 polkit failed (the action is not installed, no polkit)
        throw PlatformError(error_code::notAvailable,
                            describe(QStringLiteral("polkit could not verify the user (pkcheck "
                                                    "exit code %1)")
                                         .arg(run.exitCode),
                                     run));
    }
}

QCoro::Task<bool> PolkitLocalAuthentication::authenticate(const QString&,
                                                          const AuthenticationOptions&) {
    co_return co_await check();
}

QCoro::Task<bool> PolkitLocalAuthentication::verifyPassword(const QString&) {
    co_return co_await check();
}

// ---- the agent probe ----

namespace {

// polkit's subject on the bus: (sa{sv}).
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

} // namespace
} // namespace local_auth

Q_DECLARE_METATYPE(local_auth::PolkitSubject)

namespace local_auth {
namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

const QString polkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString polkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString polkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString probePath = QStringLiteral("/org/brelo/Brelo/AgentProbe");

// The login session of this process, as logind names it; empty when there is none.
QCoro::Task<QString> loginSessionId(QDBusConnection bus) {
    QDBusMessage bySession = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
    bySession << static_cast<uint>(QCoreApplication::applicationPid());
    const QDBusPendingReply<QDBusObjectPath> session = co_await bus.asyncCall(bySession);
    if (session.isError()) {
        co_return QString();
    }
    QDBusMessage idQuery = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), session.value().path(),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    idQuery << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Id");
    const QDBusPendingReply<QDBusVariant> id = co_await bus.asyncCall(idQuery);
    co_return id.isError() ? QString() : id.value().variant().toString();
}

} // namespace

QCoro::Task<bool> polkitAgentRunning() {
    // polkit has no question "is there an agent"; it refuses a second agent for a session
    // that has one. So: try to register for this session. A refusal for that reason means an
    // agent is there; a success means none is, and the registration is taken back at once
    // (a request arriving in between would have found no agent anyway).
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        co_return false;
    }
    const QString sessionId = co_await loginSessionId(bus);
    if (sessionId.isEmpty()) {
        co_return false;
    }
    qDBusRegisterMetaType<PolkitSubject>();
    const PolkitSubject subject{QStringLiteral("unix-session"),
                                {{QStringLiteral("session-id"), sessionId}}};
    QDBusMessage registration = QDBusMessage::createMethodCall(
        polkitService, polkitPath, polkitInterface, QStringLiteral("RegisterAuthenticationAgent"));
    registration << QVariant::fromValue(subject) << QStringLiteral("en_US.UTF-8") << probePath;
    const QDBusPendingReply<> registered = co_await bus.asyncCall(registration);
    if (!registered.isError()) {
        QDBusMessage withdrawal =
            QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface,
                                           QStringLiteral("UnregisterAuthenticationAgent"));
        withdrawal << QVariant::fromValue(subject) << probePath;
        (void)co_await bus.asyncCall(withdrawal);
        co_return false;
    }
    co_return registered.error().message().contains(QLatin1String("already exists"));
}

} // namespace local_auth

#include "platform/local_auth/local_authentication.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <qcorosignal.h>

namespace local_auth {

PolkitLocalAuthentication::PolkitLocalAuthentication(QString pkcheckPath)
    : m_pkcheck(std::move(pkcheckPath)) {}

QString PolkitLocalAuthentication::executable() const {
    return m_pkcheck.contains(QLatin1Char('/')) ? m_pkcheck
                                                : QStandardPaths::findExecutable(m_pkcheck);
}

QCoro::Task<bool> PolkitLocalAuthentication::canCheckBiometrics() {
    co_return !executable().isEmpty();
}

QCoro::Task<bool> PolkitLocalAuthentication::isDeviceSupported() {
    co_return !executable().isEmpty();
}

QCoro::Task<bool> PolkitLocalAuthentication::check() {
    const QString program = executable();
    if (program.isEmpty()) {
        throw PlatformError(QStringLiteral("NotAvailable"), "polkit (pkcheck) is not installed");
    }
    QProcess process;
    // Fixed arguments only: the program and its arguments never come from outside input.
    process.setProgram(program);
    process.setArguments(
        {QStringLiteral("--action-id"), QStringLiteral("org.freedesktop.policykit.exec"),
         QStringLiteral("--process"), QString::number(QCoreApplication::applicationPid()),
         QStringLiteral("--allow-user-interaction")});
    process.start();
    // No time limit: the user may take a while at the prompt.
    while (process.state() != QProcess::NotRunning) {
        co_await qCoro(&process, &QProcess::stateChanged);
    }
    if (process.error() == QProcess::FailedToStart) {
        throw PlatformError(QStringLiteral("NotAvailable"), "pkcheck could not be started");
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        throw PlatformError(QStringLiteral("NotAvailable"), "pkcheck did not finish");
    }
    switch (process.exitCode()) {
    case 0:
        co_return true; // authorized
    case 1:
    case 2:
        co_return false; // not authorized, or the user dismissed the prompt
    default:
        throw PlatformError(QStringLiteral("NotAvailable"),
                            "polkit could not verify the user (pkcheck exit code " +
                                std::to_string(process.exitCode()) + ")");
    }
}

QCoro::Task<bool> PolkitLocalAuthentication::authenticate(const QString&,
                                                          const AuthenticationOptions&) {
    co_return co_await check();
}

QCoro::Task<bool> PolkitLocalAuthentication::verifyPassword(const QString&) {
    co_return co_await check();
}

std::shared_ptr<LocalAuthentication> systemLocalAuthentication() {
    return std::make_shared<PolkitLocalAuthentication>();
}

} // namespace local_auth

#pragma once

#include "platform/local_auth/local_authentication.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace local_auth {

// Linux: polkit verifies the user for the application's own action, org.brelo.Brelo.unlock,
// whose policy (org.brelo.Brelo.policy, installed beside the system's other actions) asks the
// user themselves to authenticate (auth_self) with the text "Please authenticate to access
// Brelo". The session's authentication agent shows the prompt and takes the user's password,
// or their fingerprint where PAM offers it. pkcheck asks polkit for this process.
//
// pkcheck's exit codes: 0 authorised, 1 not authorised, 2 no authentication agent (or no user
// interaction allowed), 3 the prompt was dismissed, 126 bad options, 127 polkit failed (for
// instance the action is not installed).
class PolkitLocalAuthentication final : public LocalAuthentication {
public:
    static inline const QString actionId = QStringLiteral("org.brelo.Brelo.unlock");

    // Whether an authentication agent serves this process's desktop session.
    using AgentProbe = std::function<QCoro::Task<bool>()>;

    struct Tools {
        // Program names are looked up on PATH; a name with a slash is used as it is.
        QString pkcheck;
        QString pkaction;
        // Nothing: polkitAgentRunning() (below).
        AgentProbe agentRunning;
    };

    // pkcheck and pkaction from PATH, and polkit's own answer about the agent.
    PolkitLocalAuthentication();
    explicit PolkitLocalAuthentication(Tools tools);

    // Both answer whether the user can be verified here now: pkcheck is installed, polkit
    // knows the application's action, and an authentication agent runs in the session.
    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<bool> isDeviceSupported() override;
    // One pkcheck with user interaction. The prompt's text comes from the action's policy
    // (polkit does not let an unprivileged caller set it), so `reason` is not passed on.
    // True: verified. False: refused or dismissed. PlatformError: no agent to ask
    // (error_code::noAuthenticationAgent), or no polkit to ask (error_code::notAvailable).
    QCoro::Task<bool> authenticate(const QString& reason,
                                   const AuthenticationOptions& options) override;
    // polkit's prompt is the system's own credential check already: the same check.
    QCoro::Task<bool> verifyPassword(const QString& reason) override;

    // The arguments of pkcheck for the process `pid` ("pid,start-time,uid" as its manual asks,
    // so that a process reusing the id cannot take the answer).
    [[nodiscard]] static QStringList pkcheckArguments(qint64 pid);

private:
    [[nodiscard]] QCoro::Task<bool> isReady();
    [[nodiscard]] QCoro::Task<bool> check();

    Tools m_tools;
};

// Asks polkit over the system bus whether an authentication agent is registered for this
// process's login session. False when there is no system bus, no polkit or no session.
[[nodiscard]] QCoro::Task<bool> polkitAgentRunning();

} // namespace local_auth

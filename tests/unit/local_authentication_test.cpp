// The Linux verifier of the application lock: pkcheck's answers as a table, with a stand-in
// pkcheck that checks the arguments it is given; what u"available"_s takes; and the action's
// policy as polkit reads it.

#include "platform/local_auth/polkit_local_authentication.h"
#include "services/biometric_service.h"
#include "support/async.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;
using local_auth::PlatformError;
using local_auth::PolkitLocalAuthentication;
using testing_support::run;

namespace {

// A stand-in for pkcheck (or pkaction) in a folder of its own. It writes one line per run to
// its log, u"ok"_s when its arguments are what polkit's manual asks of a caller checking itself
// (the action, the caller as pid,start-time,uid, user interaction) and u"bad: ..."_s otherwise,
// and exits with the given code.
class StandInTool {
public:
    // Writes a shell script into its own temporary folder, with the log path in place of %1 and
    // the exit code in place of %2. The script picks its expected arguments by its own file name,
    // so only a tool named "pkaction" gets the short check and any other name gets pkcheck's.
    // $PPID is the process that ran the script, so "ok" also proves that the verifier passed its
    // own pid, start time and uid. If standard input is a terminal, the script logs an extra line,
    // which makes any exact comparison of runs() fail.
    StandInTool(const QString& name, int exitCode) {
        m_path = m_dir.filePath(name);
        QFile script(m_path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral(R"sh(#!/bin/sh
log='%1'
if [ "$(basename "$0")" = pkaction ]; then
    expected="--action-id org.brelo.Brelo.unlock"
else
#The caller 's start time: field 22 of its stat line, counted after the name' s ")".
    start=$(sed 's/.*) //' /proc/$PPID/stat | cut -d' ' -f20)
    expected="--action-id org.brelo.Brelo.unlock --process $PPID,$start,$(id -u) --allow-user-interaction"
fi
if [ "$*" = "$expected" ]; then echo ok >> "$log"; else echo "bad: $*" >> "$log"; fi
[ -t 0 ] && echo "a terminal on input" >> "$log"
exit %2
)sh")
                         .arg(logPath())
                         .arg(exitCode)
                         .toUtf8());
        script.close();
        // The script is closed first so its text is flushed to disk. Without the owner's execute
        // bit, it could not be launched as a program.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    [[nodiscard]] QString path() const { return m_path; }
    // The log sits beside the script in the same temporary folder. Each instance therefore counts
    // only its own runs, and the log is removed with the folder.
    [[nodiscard]] QString logPath() const { return m_dir.filePath(QStringLiteral("runs.log")); }
    // Returns one entry per run. A log that was never created (no runs) gives an empty list, and
    // SkipEmptyParts drops the empty piece after the final newline, so two runs give exactly two
    // entries.
    [[nodiscard]] QStringList runs() const {
        QFile log(logPath());
        return log.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                   : QStringList();
    }

private:
    // Declared before m_path so the folder exists when the constructor builds the path. A
    // QTemporaryDir removes its folder on destruction by default.
    QTemporaryDir m_dir;
    QString m_path;
};

// Builds the verifier's tools: the pkcheck path, the pkaction path (left empty by tests that never
// ask about availability) and a coroutine that reports the agent as present or absent, fixed at
// agentRunning.
PolkitLocalAuthentication::Tools tools(const QString& pkcheck, const QString& pkaction,
                                       bool agentRunning) {
    return {pkcheck, pkaction, [agentRunning]() -> QCoro::Task<bool> { co_return agentRunning; }};
}

} // namespace

// Each exit code goes through both verifyPassword and authenticate, so both entry points must
// share one mapping. Every case, including those that end in PlatformError, must still run pkcheck
// once per call with the expected arguments.
TEST(PolkitLocalAuthentication, MapsPkchecksExitCodes) {
    struct Case {
        int exitCode;
        std::optional<bool> verified; // nothing: PlatformError with `code`
        QString code;
    };
    const Case cases[] = {
        {0, true, {}},                                 // authorised
        {1, false, {}},                                // not authorised
        {2, std::nullopt, u"NoAuthenticationAgent"_s}, // nobody to ask: cannot verify
        {3, false, {}},                                // dismissed: an answer, not a failure
        {126, std::nullopt, u"NotAvailable"_s},        // bad options
        {127, std::nullopt, u"NotAvailable"_s},        // polkit failed, e.g. no action installed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        const StandInTool pkcheck(QStringLiteral("pkcheck"), c.exitCode);
        PolkitLocalAuthentication polkit(tools(pkcheck.path(), {}, true));
        for (const bool viaPassword : {false, true}) {
            try {
                const bool verified =
                    run(viaPassword ? polkit.verifyPassword(QStringLiteral("?"))
                                    : polkit.authenticate(QStringLiteral("?"), {}));
                // ASSERT inside the try ends the whole test if an error case returns normally
                // instead of throwing.
                ASSERT_TRUE(c.verified.has_value()) << "no error for " << c.exitCode;
                EXPECT_EQ(verified, *c.verified);
            } catch (const PlatformError& error) {
                EXPECT_FALSE(c.verified.has_value()) << error.what();
                EXPECT_EQ(error.code(), c.code);
            }
        }
        // For example, exit code 2 still logs two "ok" lines: the error comes from reading
        // pkcheck's answer, not from skipping the run.
        EXPECT_EQ(pkcheck.runs(), (QStringList{QStringLiteral("ok"), QStringLiteral("ok")}));
    }
}

// The path points into an empty temporary folder, so there is nothing to launch. The call must
// throw NotAvailable rather than return an answer.
TEST(PolkitLocalAuthentication, FailsAsNotAvailableWithoutPkcheck) {
    QTemporaryDir dir;
    PolkitLocalAuthentication polkit(tools(dir.filePath(QStringLiteral("pkcheck")), {}, true));
    try {
        (void)run(polkit.authenticate(QStringLiteral("?"), {}));
        ADD_FAILURE() << "verified without a verifier";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), u"NotAvailable"_s);
    }
}

// Availability holds only when pkcheck exists, pkaction exits 0 and the agent coroutine reports
// true; losing any one of the three gives false.
TEST(PolkitLocalAuthentication, AvailableOnlyWithVerifierActionAndAgent) {
    QTemporaryDir empty;
    const QString missing = empty.filePath(QStringLiteral("missing"));
    struct Case {
        const char* name;
        bool pkcheckInstalled;
        int pkactionExit; // -1: not installed
        bool agent;
        bool available;
    };
    const Case cases[] = {
        {"everything there", true, 0, true, true},
        {"no authentication agent", true, 0, false, false},
        {"action not installed or polkit not running", true, 1, true, false},
        {"no pkaction", true, -1, true, false},
        {"no pkcheck", false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StandInTool pkcheck(QStringLiteral("pkcheck"), 0);
        // -1 means "not installed", so the script is still written with exit 0, but its path is
        // swapped for the missing one below.
        const StandInTool pkaction(QStringLiteral("pkaction"), std::max(c.pkactionExit, 0));
        PolkitLocalAuthentication polkit(tools(c.pkcheckInstalled ? pkcheck.path() : missing,
                                               c.pkactionExit >= 0 ? pkaction.path() : missing,
                                               c.agent));
        EXPECT_EQ(run(polkit.isDeviceSupported()), c.available);
        EXPECT_EQ(run(polkit.canCheckBiometrics()), c.available);
        EXPECT_TRUE(pkcheck.runs().isEmpty()) << "asking about availability never prompts";
        // pkaction may not run at all in some cases, such as when pkcheck is missing, so only the
        // lines that do exist are checked, and each must be "ok".
        for (const QString& line : pkaction.runs()) {
            EXPECT_EQ(line, u"ok"_s);
        }
    }
}

// Through the service, exit code 2 yields false instead of the NoAuthenticationAgent error that a
// direct call throws. Each code, dismissal included, must run pkcheck exactly once.
TEST(PolkitLocalAuthentication, DismissedPromptIsNotAskedAgainAndNoAgentStaysLocked) {
    // Through the lock's service: one prompt, whatever the answer; nothing opens without one.
    struct Case {
        int exitCode;
        bool verified;
    };
    for (const Case& c : {Case{3, false}, Case{2, false}, Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.exitCode);
        const StandInTool pkcheck(QStringLiteral("pkcheck"), c.exitCode);
        BiometricService::setLocalAuthentication(
            std::make_shared<PolkitLocalAuthentication>(tools(pkcheck.path(), {}, true)));
        EXPECT_EQ(run(BiometricService::authenticate()), c.verified);
        EXPECT_EQ(pkcheck.runs(), QStringList{QStringLiteral("ok")});
    }
    // Clears the shared verifier so later tests do not reach a PolkitLocalAuthentication whose
    // pkcheck folder was deleted with its loop iteration.
    BiometricService::setLocalAuthentication(nullptr);
}

TEST(PolkitLocalAuthentication, PolicyAsksTheUserThemselvesWithTheReasonText) {
    // BRELO_POLKIT_POLICY is the policy file's path, supplied at build time.
    QFile file(QStringLiteral(BRELO_POLKIT_POLICY));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QMap<QString, QString> action;
    QString id;
    // Once an action element sets id, every later start element is stored by name with its text.
    // The allow_* elements inside defaults land in the map this way.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("action")) {
            id = xml.attributes().value(QLatin1String("id")).toString();
        } else if (!id.isEmpty() && xml.name() != QLatin1String("defaults")) {
            action.insert(xml.name().toString(), xml.readElementText());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(id, PolkitLocalAuthentication::actionId);
    EXPECT_EQ(action.value(u"message"_s), BiometricService::reason);
    // The user's own credential, asked every time: never an administrator's, never kept.
    for (const QString& when : {u"allow_any"_s, u"allow_inactive"_s, u"allow_active"_s}) {
        EXPECT_EQ(action.value(when), u"auth_self"_s) << when.toStdString();
    }
}

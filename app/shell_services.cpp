/*
 * Keeps one process-wide Installation of shell services in a function-local static and hands out
 * its parts. session() always returns a usable source, falling back to one that reports nobody
 * signed in, while the database and sign-in may be null.
 */
#include "shell_services.h"

namespace {

// The session source of a build without a backend client: nobody is ever signed in.
class SignedOutSession final : public SessionSource {
public:
    QCoro::Task<> initialize() override { co_return; }
    std::optional<QString> currentUserId() const override { return std::nullopt; }
};

ShellServices::Installation& installed() {
    static ShellServices::Installation installation;
    return installation;
}

} // namespace

void ShellServices::install(Installation installation) {
    if (!installation.session) {
        installation.session = std::make_unique<SignedOutSession>();
    }
    // Move-assigning replaces, and so destroys, the services installed before.
    installed() = std::move(installation);
}

void ShellServices::reset() {
    install({});
}

SessionSource& ShellServices::session() {
    Installation& current = installed();
    if (!current.session) {
        current.session = std::make_unique<SignedOutSession>();
    }
    return *current.session;
}

UserDatabase* ShellServices::database() {
    return installed().database.get();
}

GoogleSignIn* ShellServices::googleSignIn() {
    return installed().googleSignIn.get();
}

void ShellServices::clearUserCaches() {
    // Clearers run in the order they were added; an installation with none does nothing.
    for (const auto& clear : installed().userCacheClearers) {
        clear();
    }
}

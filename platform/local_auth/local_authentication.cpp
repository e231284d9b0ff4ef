#include "platform/local_auth/local_authentication.h"

#ifdef Q_OS_LINUX
#include "platform/local_auth/polkit_local_authentication.h"
#endif

namespace local_auth {

namespace {

// A build without a verifier (Windows Hello is not part of this build): nobody can be
// verified, so the lock can neither be switched on nor opened.
class NoLocalAuthentication final : public LocalAuthentication {
public:
    QCoro::Task<bool> canCheckBiometrics() override { co_return false; }
    QCoro::Task<bool> isDeviceSupported() override { co_return false; }
    QCoro::Task<bool> authenticate(const QString&, const AuthenticationOptions&) override {
        throw PlatformError(error_code::notAvailable, "this build has no user verification");
        co_return false;
    }
    QCoro::Task<bool> verifyPassword(const QString&) override {
        throw PlatformError(error_code::notAvailable, "this build has no user verification");
        co_return false;
    }
};

} // namespace

std::shared_ptr<LocalAuthentication> systemLocalAuthentication() {
#ifdef Q_OS_LINUX
    return std::make_shared<PolkitLocalAuthentication>();
#else
    return std::make_shared<NoLocalAuthentication>();
#endif
}

} // namespace local_auth

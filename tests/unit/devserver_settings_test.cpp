// The local backend's settings: secrets only from files or the environment, never defaults.

#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace devserver;

namespace {

// mkstemp replaces the XXXXXX in place with a unique name and creates that file, so the returned
// path is the file it made; the text is then written through a separate stream opened on that
// path, and each test removes its files at the end.
std::string writeTemporary(const std::string& text) {
    char path[] = "/tmp/devserver_settings_XXXXXX";
    const int fd = mkstemp(path);
    // A negative descriptor means no file was made; the test records a failure but still returns
    // the path.
    EXPECT_GE(fd, 0);
    std::ofstream(path) << text;
    return path;
}

// Long enough to be accepted, unlike the five-character secret the second test expects to be
// refused as too short.
const std::string kSecret = "a-secret-of-more-than-thirty-two-characters";

} // namespace

TEST(DevserverSettings, SecretsComeFromFilesOrTheEnvironment) {
    // Clearing both variables first keeps values from the surrounding environment out of the
    // file-only case.
    unsetenv("BRELO_JWT_SECRET");
    unsetenv("BRELO_ADMIN_TOKEN");
    // The trailing newline must be dropped by the parser: the check below compares against the
    // secret without it.
    const std::string secretFile = writeTemporary(kSecret + "\n");
    const std::string tokenFile = writeTemporary("admin-token");
    auto parsed = parseSettings({"--database", "dbname=x", "--jwt-secret-file", secretFile,
                                 "--admin-token-file", tokenFile, "--port", "6000", "--sync-port",
                                 "6001", "--access-token-lifetime", "60"});
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
    const auto& settings = std::get<Settings>(parsed);
    EXPECT_EQ(settings.jwtSecret, kSecret);
    EXPECT_EQ(settings.adminToken, "admin-token");
    // No option names a host, so the public URL is the loopback address with the given port.
    EXPECT_EQ(settings.publicUrl(), "http://127.0.0.1:6000");
    EXPECT_EQ(settings.accessTokenLifetimeSeconds, 60);

    // The third argument 1 overwrites any value already set.
    setenv("BRELO_JWT_SECRET", kSecret.c_str(), 1);
    auto fromEnvironment = parseSettings({"--database", "dbname=x"});
    ASSERT_TRUE(std::holds_alternative<Settings>(fromEnvironment));
    EXPECT_EQ(std::get<Settings>(fromEnvironment).jwtSecret, kSecret);
    EXPECT_TRUE(std::get<Settings>(fromEnvironment).adminToken.empty()); // admin endpoint off
    // Unset again so later tests in the same process start without it.
    unsetenv("BRELO_JWT_SECRET");
    std::remove(secretFile.c_str());
    std::remove(tokenFile.c_str());
}

TEST(DevserverSettings, RefusesIncompleteOrBadSettings) {
    unsetenv("BRELO_JWT_SECRET");
    const std::string secretFile = writeTemporary(kSecret);
    const std::string shortSecret = writeTemporary("short");
    // Besides missing or unreadable secrets and a missing database, these cover a port above
    // 65535, the same port for both services, a zero token lifetime, a secret given both inline
    // and by file, and an option with no value after it.
    const std::vector<std::vector<std::string>> bad = {
        {"--database", "dbname=x"},                                   // no secret at all
        {"--database", "dbname=x", "--jwt-secret-file", shortSecret}, // too short to be safe
        {"--database", "dbname=x", "--jwt-secret-file", "/nonexistent/secret"},
        {"--jwt-secret-file", secretFile}, // no database
        {"--database", "dbname=x", "--jwt-secret-file", secretFile, "--port", "70000"},
        {"--database", "dbname=x", "--jwt-secret-file", secretFile, "--port", "5", "--sync-port",
         "5"},
        {"--database", "dbname=x", "--jwt-secret-file", secretFile, "--access-token-lifetime", "0"},
        {"--database", "dbname=x", "--jwt-secret-file", secretFile, "--jwt-secret", kSecret},
        {"--database"},
    };
    // Every list must give a SettingsError, not Settings or HelpRequested; the size and first
    // argument in the message tell which case failed.
    for (const auto& args : bad) {
        EXPECT_TRUE(std::holds_alternative<SettingsError>(parseSettings(args)))
            << args.size() << " arguments starting " << args.front();
    }
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseSettings({"--help"})));
    EXPECT_NE(helpText().find("--jwt-secret-file"), std::string::npos);
    std::remove(secretFile.c_str());
    std::remove(shortSecret.c_str());
}

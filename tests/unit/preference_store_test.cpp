// The settings-file preference store: values survive a restart, removal sticks, and the file
// that holds the session is readable by its owner only.

#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace supabase;

TEST(PreferenceStoreTest, SettingsFileKeepsValuesAcrossRestartsForItsOwnerOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    {
        SettingsPreferenceStore store(path);
        EXPECT_FALSE(store.value("biometrics_enabled").isValid());
        store.setValue("biometrics_enabled", true);
        store.setValue("supabase.auth.token", R"({"access_token":"a"})");
        store.setValue("gone", "soon");
        store.remove("gone");
    }
    SettingsPreferenceStore reopened(path);
    EXPECT_TRUE(reopened.value("biometrics_enabled").toBool());
    EXPECT_EQ(reopened.value("supabase.auth.token").toString(), R"({"access_token":"a"})");
    EXPECT_FALSE(reopened.value("gone").isValid());
    EXPECT_EQ(QFile::permissions(path) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(PreferenceStoreTest, UnwritableSettingsFileIsReported) {
    QTemporaryDir dir;
    // A directory where the file should be: nothing can be written there.
    ASSERT_TRUE(QDir(dir.path()).mkpath("prefs.ini"));
    SettingsPreferenceStore store(dir.filePath("prefs.ini"));
    EXPECT_THROW(store.setValue("biometrics_enabled", true), std::runtime_error);
}

TEST(PreferenceStoreTest, ProcessWideClientIsCreatedOnce) {
    ASSERT_FALSE(Client::isInitialized());
    EXPECT_THROW((void)Client::instance(), std::logic_error);
    ClientOptions options;
    options.autoRefresh = false;
    Client& first = Client::initialize("http://127.0.0.1:1", "anon",
                                       std::make_shared<MemoryPreferenceStore>(), options);
    Client& again = Client::initialize("http://127.0.0.1:2", "other",
                                       std::make_shared<MemoryPreferenceStore>(), options);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(&Client::instance(), &first);
    EXPECT_EQ(first.url(), QUrl("http://127.0.0.1:1"));
    EXPECT_EQ(first.anonKey(), "anon");
}

// The settings-file preference store: values survive a restart, removal sticks, and the file
// that holds the session is readable by its owner only.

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

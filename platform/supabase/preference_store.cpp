/*
 * Backs the preference interface with either QSettings or an in-memory hash. The QSettings store
 * writes to disk on every change, throws when that fails, and then narrows the file to owner-only
 * access.
 */
#include "platform/supabase/preference_store.h"

#include <QFile>
#include <stdexcept>

namespace supabase {

namespace {

// The store holds the refresh token: keep its file readable by its owner only.
void restrictToOwner(const QSettings& settings) {
    const QString path = settings.fileName();
    // Permissions can only be set on a file that exists, so a missing file is skipped.
    if (QFile::exists(path)) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
}

} // namespace

SettingsPreferenceStore::SettingsPreferenceStore()
    : m_settings(std::make_unique<QSettings>()) {}

SettingsPreferenceStore::SettingsPreferenceStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

QVariant SettingsPreferenceStore::value(const QString& key) const {
    return m_settings->value(key);
}

void SettingsPreferenceStore::setValue(const QString& key, const QVariant& value) {
    m_settings->setValue(key, value);
    commit();
}

void SettingsPreferenceStore::remove(const QString& key) {
    m_settings->remove(key);
    commit();
}

void SettingsPreferenceStore::commit() {
    // sync() forces the write now, so a failure surfaces as an exception from the call that
    // changed the value rather than at some later point.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        throw std::runtime_error("The preference store could not be written: " +
                                 m_settings->fileName().toStdString());
    }
    restrictToOwner(*m_settings);
}

QVariant MemoryPreferenceStore::value(const QString& key) const {
    return m_values.value(key);
}

void MemoryPreferenceStore::setValue(const QString& key, const QVariant& value) {
    // The check comes before the change, so a failed write leaves the stored values as they were.
    if (m_failWrites) {
        throw std::runtime_error("The preference store could not be written");
    }
    m_values.insert(key, value);
}

void MemoryPreferenceStore::remove(const QString& key) {
    if (m_failWrites) {
        throw std::runtime_error("The preference store could not be written");
    }
    m_values.remove(key);
}

} // namespace supabase

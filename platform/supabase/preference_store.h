#pragma once

// The key-value store where the client keeps its session and the PKCE code verifier (and the
// application its few preferences). One interface, two implementations: QSettings for the
// application, memory for tests.

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

namespace supabase {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // An invalid QVariant when the key is absent.
    [[nodiscard]] virtual QVariant value(const QString& key) const = 0;
    // Both throw std::runtime_error when the store cannot be written.
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
};

class SettingsPreferenceStore final : public PreferenceStore {
public:
    // The application's default settings location (organisation and application names).
    SettingsPreferenceStore();
    // A settings file of its own (INI format).
    explicit SettingsPreferenceStore(const QString& filePath);

    [[nodiscard]] QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    void commit();

    std::unique_ptr<QSettings> m_settings;
};

class MemoryPreferenceStore final : public PreferenceStore {
public:
    [[nodiscard]] QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    // Tests: every later write throws, as a full or read-only disk would.
    void setFailWrites(bool fail) { m_failWrites = fail; }

private:
    QHash<QString, QVariant> m_values;
    bool m_failWrites = false;
};

} // namespace supabase

#pragma once

#include <QString>

// The three deployment settings, fixed when the application library is built.
class EnvConfig {
public:
    EnvConfig() = delete;

    [[nodiscard]] static QString supabaseUrl();
    [[nodiscard]] static QString supabaseAnonKey();
    [[nodiscard]] static QString powerSyncUrl();
};

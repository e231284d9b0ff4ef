/*
 * Turns each build-time setting macro into a QString on every call, so nothing is read at run
 * time.
 */
#include "config/env_config.h"

#include "build_settings.h"

QString EnvConfig::supabaseUrl() {
    return QStringLiteral(BRELO_SUPABASE_URL);
}

QString EnvConfig::supabaseAnonKey() {
    return QStringLiteral(BRELO_SUPABASE_ANON_KEY);
}

QString EnvConfig::powerSyncUrl() {
    return QStringLiteral(BRELO_POWERSYNC_URL);
}

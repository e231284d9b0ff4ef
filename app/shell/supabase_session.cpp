/*
 * Adapts the backend client to the shell's session interface: initialize picks or creates the
 * client once and subscribes to its auth changes, turning each into authEvent with whether a
 * session exists; currentUserId reads the client's current session.
 */
#include "shell/supabase_session.h"

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"

#include <memory>

SupabaseSession::SupabaseSession(supabase::Client& client)
    : m_client(&client) {}

QCoro::Task<> SupabaseSession::initialize() {
    if (!m_client) {
        // Restores the stored session, if any; a repeated call keeps the client it found.
        AppServices& services = AppServices::current();
        m_client = services.hasBackendClient()
                       ? &services.backendClient()
                       : &services.initializeBackendClient(
                             EnvConfig::supabaseUrl(), EnvConfig::supabaseAnonKey(),
                             std::make_shared<supabase::SettingsPreferenceStore>(), {});
    }
    // The subscription is made only once, so calling initialize again does not emit duplicate
    // events.
    if (!m_subscription.isActive()) {
        m_subscription = m_client->onAuthStateChange([this](const supabase::AuthState& state) {
            emit authEvent(state.session.has_value());
        });
    }
    co_return;
}

std::optional<QString> SupabaseSession::currentUserId() const {
    // Before initialize, or while signed out, there is no user.
    if (!m_client || !m_client->currentSession()) {
        return std::nullopt;
    }
    return m_client->currentSession()->user.id;
}

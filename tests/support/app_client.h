#pragma once

// The application's own backend client, the one the services use, against the running local
// backend: installed in AppServices on first use, its session kept in memory, no background
// refresh. AppServices::reset() drops it; the next use makes a fresh one.

#include "config/env_config.h"
#include "platform/supabase/client.h"
#include "platform/supabase/preference_store.h"
#include "services/app_services.h"

#include <memory>

namespace testing_support {

// Options for clients that refresh nothing behind a test's back.
inline supabase::ClientOptions quietOptions() {
    supabase::ClientOptions options;
    options.autoRefresh = false;
    return options;
}

inline supabase::Client& appClient() {
    AppServices& services = AppServices::current();
    if (!services.hasBackendClient()) {
        services.initializeBackendClient(EnvConfig::supabaseUrl(), EnvConfig::supabaseAnonKey(),
                                         std::make_shared<supabase::MemoryPreferenceStore>(),
                                         quietOptions());
    }
    return services.backendClient();
}

} // namespace testing_support

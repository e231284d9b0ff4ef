#pragma once

#include "platform/supabase/auth_events.h"
#include "services/shell_seams.h"

namespace supabase {
class Client;
}

// The shell's view of the Supabase client: whether it has a session, and its authentication
// events. Made without a client, initialize() follows the installed backend client, and first
// installs one from the build settings (the session kept in the application's settings) when
// there is none.
class SupabaseSession final : public SessionSource {
    Q_OBJECT

public:
    SupabaseSession() = default;
    // Follows a client made elsewhere; initialize() then only subscribes.
    explicit SupabaseSession(supabase::Client& client);

    [[nodiscard]] QCoro::Task<> initialize() override;
    [[nodiscard]] std::optional<QString> currentUserId() const override;

private:
    supabase::Client* m_client = nullptr;
    supabase::AuthSubscription m_subscription;
};

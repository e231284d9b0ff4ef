#pragma once

// Authentication events and the subscription handle through which they are received.

#include "platform/supabase/session.h"

#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>

namespace supabase {

class Client;

enum class AuthChangeEvent {
    InitialSession, // the session restored when the client started (or none)
    SignedIn,
    SignedOut,
    TokenRefreshed,
};

[[nodiscard]] const char* toString(AuthChangeEvent event);

struct AuthState {
    AuthChangeEvent event = AuthChangeEvent::InitialSession;
    std::optional<Session> session; // present while signed in
};

using AuthStateCallback = std::function<void(const AuthState&)>;

// Receives events while it lives; destroying (or resetting) it unsubscribes. Move-only.
class [[nodiscard]] AuthSubscription {
public:
    AuthSubscription() = default;
    AuthSubscription(Client* client, std::uint64_t id);
    AuthSubscription(AuthSubscription&& other) noexcept;
    AuthSubscription& operator=(AuthSubscription&& other) noexcept;
    AuthSubscription(const AuthSubscription&) = delete;
    AuthSubscription& operator=(const AuthSubscription&) = delete;
    ~AuthSubscription();

    void unsubscribe();
    [[nodiscard]] bool isActive() const;

private:
    QPointer<Client> m_client;
    std::uint64_t m_id = 0;
};

} // namespace supabase

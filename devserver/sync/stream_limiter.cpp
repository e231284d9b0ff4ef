/*
 * Counts open streams per user and in total, under one mutex. admit hands out a Slot whose
 * destructor calls release, so the place comes back however the stream ends.
 */
#include "stream_limiter.h"

namespace devserver::sync {

std::unique_ptr<StreamLimiter::Slot> StreamLimiter::admit(const std::string& userId,
                                                          Refusal& refusal) {
    std::lock_guard lock(m_mutex);
    int& open = m_open[userId];
    if (open >= m_perUser) {
        refusal = Refusal::UserAtLimit;
        return nullptr;
    }
    if (m_total >= m_overall) {
        // operator[] above created a zero entry for a user with no streams open; it is erased so
        // that refused users leave no entries behind.
        if (open == 0) {
            m_open.erase(userId);
        }
        refusal = Refusal::ServerAtLimit;
        return nullptr;
    }
    ++open;
    ++m_total;
    refusal = Refusal::None;
    return std::make_unique<Slot>(*this, userId);
}

void StreamLimiter::release(const std::string& userId) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_open.find(userId); it != m_open.end() && --it->second <= 0) {
        m_open.erase(it);
    }
    --m_total;
}

} // namespace devserver::sync

#pragma once

// How many sync streams may be open: each holds a server thread for as long as it lasts, so one
// user may not hold more than a few, and all users together not every thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace devserver::sync {

class StreamLimiter {
public:
    StreamLimiter(int perUser, int overall)
        : m_perUser(perUser)
        , m_overall(overall) {}
    StreamLimiter(const StreamLimiter&) = delete;
    StreamLimiter& operator=(const StreamLimiter&) = delete;

    // One admitted stream; gives its place back when destroyed.
    class Slot {
    public:
        Slot(StreamLimiter& limiter, std::string userId)
            : m_limiter(limiter)
            , m_userId(std::move(userId)) {}
        ~Slot() { m_limiter.release(m_userId); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        StreamLimiter& m_limiter;
        const std::string m_userId;
    };

    enum class Refusal { None, UserAtLimit, ServerAtLimit };

    // A slot for one more stream of `userId`, or why there is none.
    [[nodiscard]] std::unique_ptr<Slot> admit(const std::string& userId, Refusal& refusal);

    [[nodiscard]] int perUser() const { return m_perUser; }

private:
    void release(const std::string& userId);

    const int m_perUser;
    const int m_overall;
    std::mutex m_mutex;
    std::map<std::string, int> m_open;
    int m_total = 0;
};

} // namespace devserver::sync

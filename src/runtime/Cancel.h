#pragma once
// One request to stop a command. Whoever may stop it (the window's cancel button, the
// terminal's Ctrl+C) sets it; the command, its fetch session and its page work read it, on any
// thread. Setting it is a lock-free store, so a signal handler may set it too.
#include <atomic>

namespace sm {

class CancelToken {
public:
    CancelToken() = default;
    // A token that reads as set once its own request or its parent's is: a command's own reason
    // to stop (a failure that ends it) beside the user's. The parent must outlive it.
    explicit CancelToken(const CancelToken* parent) : m_parent(parent) {}
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    // A new command starts: the request of the last one is over.
    void reset() { m_cancelled.store(false, std::memory_order_relaxed); }
    bool cancelled() const
    {
        return m_cancelled.load(std::memory_order_relaxed) || (m_parent && m_parent->cancelled());
    }
    explicit operator bool() const { return cancelled(); }

private:
    std::atomic<bool> m_cancelled{false};
    const CancelToken* m_parent = nullptr;
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the token");
};

} // namespace sm

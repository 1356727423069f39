#pragma once
// The core's recursive mutex and its scope guard.

#include <atomic>
#include <cstdint>

#include "core/Sanitizers.h"

#if defined(ORSAVEL_TSAN)
#include <sanitizer/tsan_interface.h>
#define ORSAVEL_TSAN_MUTEX(call) call
#else
#define ORSAVEL_TSAN_MUTEX(call) ((void)0)
#endif

namespace Utils {

// Recursive mutex: the thread that holds it may lock it again and unlocks as often as it locked.
// A futex word of our own with the fast paths inline: nearly every shared object takes one of
// these on every call, and an uncontended lock and unlock here cost a handful of instructions.
class CSyncLock {
public:
    CSyncLock();
    explicit CSyncLock(int unused);
    ~CSyncLock();

    CSyncLock(const CSyncLock&) = delete;
    CSyncLock& operator=(const CSyncLock&) = delete;

    void Lock()
    {
        const void* self = CurrentThreadTag();
        ORSAVEL_TSAN_MUTEX(__tsan_mutex_pre_lock(this, 0));
        if (m_pOwner.load(std::memory_order_relaxed) == self) {
            ++m_nRecursion;
        } else {
            int32_t expected = 0;
            if (!m_nState.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
                LockContended();
            m_pOwner.store(self, std::memory_order_relaxed);
            m_nRecursion = 1;
        }
        ORSAVEL_TSAN_MUTEX(__tsan_mutex_post_lock(this, 0, 0));
    }

    // Takes the lock only if that needs no wait: false, with nothing changed, while another
    // thread holds it. The holder takes it again, as Lock does.
    bool TryLock()
    {
        const void* self = CurrentThreadTag();
        ORSAVEL_TSAN_MUTEX(__tsan_mutex_pre_lock(this, __tsan_mutex_try_lock));
        if (m_pOwner.load(std::memory_order_relaxed) == self) {
            ++m_nRecursion;
        } else {
            int32_t expected = 0;
            if (!m_nState.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
                ORSAVEL_TSAN_MUTEX(__tsan_mutex_post_lock(this, __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0));
                return false;
            }
            m_pOwner.store(self, std::memory_order_relaxed);
            m_nRecursion = 1;
        }
        ORSAVEL_TSAN_MUTEX(__tsan_mutex_post_lock(this, __tsan_mutex_try_lock, 0));
        return true;
    }

    // A thread that does not hold the lock changes nothing.
    void Unlock()
    {
        if (m_pOwner.load(std::memory_order_relaxed) != CurrentThreadTag())
            return;
        ORSAVEL_TSAN_MUTEX(__tsan_mutex_pre_unlock(this, 0));
        if (--m_nRecursion == 0) {
            m_pOwner.store(nullptr, std::memory_order_relaxed);
            if (m_nState.exchange(0, std::memory_order_release) == 2)
                WakeOne();
        }
        ORSAVEL_TSAN_MUTEX(__tsan_mutex_post_unlock(this, 0));
    }

private:
    // Unique among the running threads: the address of a variable of the calling thread.
    static const void* CurrentThreadTag()
    {
        static thread_local char tag;
        return &tag;
    }
    void LockContended();
    void WakeOne();

    bool m_bLockCreated = false;
    // 0 free, 1 held, 2 held and a thread may sleep on it.
    std::atomic<int32_t> m_nState{0};
    std::atomic<const void*> m_pOwner{nullptr};
    // Written only by the holder.
    int32_t m_nRecursion = 0;
};

// Takes the lock for the lifetime of the guard.
class CSyncAutoLock {
public:
    explicit CSyncAutoLock(CSyncLock& lock) : m_pSyncLock(lock) { m_pSyncLock.Lock(); }
    ~CSyncAutoLock() { m_pSyncLock.Unlock(); }

    CSyncAutoLock(const CSyncAutoLock&) = delete;
    CSyncAutoLock& operator=(const CSyncAutoLock&) = delete;

private:
    CSyncLock& m_pSyncLock;
};

} // namespace Utils

#include "core/SyncLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Utils {

CSyncLock::CSyncLock()
{
    ORSAVEL_TSAN_MUTEX(__tsan_mutex_create(this, __tsan_mutex_write_reentrant));
    m_bLockCreated = true;
}

CSyncLock::CSyncLock(int) : CSyncLock() {}

CSyncLock::~CSyncLock()
{
    ORSAVEL_TSAN_MUTEX(__tsan_mutex_destroy(this, 0));
    m_bLockCreated = false;
}

namespace {

// Most holders keep a lock for well under a microsecond: a short look before sleeping spares the
// waiter its sleep and the holder the wake-up system call.
constexpr int kSpinsBeforeSleep = 100;

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void CSyncLock::LockContended()
{
    for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        CpuRelax();
        int32_t expected = 0;
        if (m_nState.load(std::memory_order_relaxed) == 0 &&
            m_nState.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Marks the word as contended before sleeping, so that the holder's unlock wakes a sleeper.
    int32_t state = m_nState.exchange(2, std::memory_order_acquire);
    while (state != 0) {
        syscall(SYS_futex, reinterpret_cast<int32_t*>(&m_nState), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
        state = m_nState.exchange(2, std::memory_order_acquire);
    }
}

void CSyncLock::WakeOne()
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&m_nState), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace Utils

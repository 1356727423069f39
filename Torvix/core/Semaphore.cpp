#include "core/Semaphore.h"

#include "core/Logger.h"
#include "core/SyncLock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Utils {

namespace {

constexpr int kCategoryCore = eLOG_CAT_CORE;
// Bounds of a waiter's look at a process-private semaphore before it sleeps (at most some
// microseconds).
constexpr int kMinSpins = 64;
constexpr int kMaxSpins = 256;

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void FutexWait(std::atomic<int32_t>* word, int32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<int32_t>* word, int count)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

int nSemId = 0;

// Created on first use; never torn down so that late destructors can still create names.
CSyncLock& SemLock()
{
    static CSyncLock* semLock = new CSyncLock();
    return *semLock;
}

} // namespace

CSemaphore::CSemaphore() { Create(); }

CSemaphore::CSemaphore(etScope scope) : m_eScope(scope) { Create(); }

CSemaphore::~CSemaphore() { Destroy(); }

bool CSemaphore::Create()
{
    Destroy();
    if (m_eScope == eProcessPrivate) {
        m_nCount = 0;
        m_nTickets = 0;
        m_bPrivateOpen = true;
        return true;
    }
    char name[50];
    {
        CSyncAutoLock guard(SemLock());
        const int id = nSemId++;
        std::snprintf(name, sizeof(name), "sem_%d_%d", static_cast<int>(getpid()), id);
    }
    sem_t* sem = sem_open(name, O_CREAT, 0700, 0);
    if (sem == SEM_FAILED) {
        m_hSemaphore = nullptr;
        return false;
    }
    // The handle stays usable; no name is left behind, even after a crash.
    sem_unlink(name);
    m_hSemaphore = sem;
    return true;
}

bool CSemaphore::Destroy()
{
    m_bPrivateOpen = false;
    if (m_hSemaphore != nullptr) {
        sem_close(m_hSemaphore);
        m_hSemaphore = nullptr;
    }
    return true;
}

int CSemaphore::IncrementPrivate()
{
    if (m_nCount.fetch_add(1, std::memory_order_release) < 0) {
        // A waiter sleeps or is about to: give it a ticket and wake one.
        m_nTickets.fetch_add(1, std::memory_order_release);
        FutexWake(&m_nTickets, 1);
    }
    return srSuccess;
}

int CSemaphore::DecrementPrivate()
{
    // A reader that has just drained its queue usually gets the next post within microseconds:
    // a short look before sleeping spares both sides the sleep and the wake-up system call.
    const int32_t budget = m_nSpinBudget.load(std::memory_order_relaxed);
    for (int spin = 0; spin < budget; ++spin) {
        int32_t count = m_nCount.load(std::memory_order_relaxed);
        if (count > 0 && m_nCount.compare_exchange_weak(count, count - 1, std::memory_order_acquire)) {
            if (spin > 0 && budget < kMaxSpins)
                m_nSpinBudget.store(budget * 2, std::memory_order_relaxed);
            return srSuccess;
        }
        CpuRelax();
    }
    if (budget > kMinSpins)
        m_nSpinBudget.store(budget / 2, std::memory_order_relaxed);
    if (m_nCount.fetch_sub(1, std::memory_order_acquire) > 0)
        return srSuccess;
    // Registered as a waiter: the post that brings the count back hands over a ticket.
    for (;;) {
        int32_t tickets = m_nTickets.load(std::memory_order_acquire);
        if (tickets > 0) {
            if (m_nTickets.compare_exchange_weak(tickets, tickets - 1, std::memory_order_acquire))
                return srSuccess;
            continue;
        }
        // Returns at once when a ticket came meanwhile; a signal only repeats the look.
        FutexWait(&m_nTickets, 0);
    }
}

int CSemaphore::Increment()
{
    if (m_eScope == eProcessPrivate)
        return m_bPrivateOpen.load(std::memory_order_relaxed) ? IncrementPrivate() : srFailure;
    if (m_hSemaphore == nullptr)
        return srFailure;
    if (sem_post(m_hSemaphore) != 0) {
        if (errno == EINTR)
            CLogger::Instance().ErrorSB(kCategoryCore, "sem_post: Interrupted system call\n");
        return srFailure;
    }
    return srSuccess;
}

int CSemaphore::Decrement()
{
    if (m_eScope == eProcessPrivate)
        return m_bPrivateOpen.load(std::memory_order_relaxed) ? DecrementPrivate() : srFailure;
    if (m_hSemaphore == nullptr)
        return srFailure;
    // A signal that interrupts the wait is not a failure: the listener behind it would end. It is
    // still logged, then the wait goes on.
    for (;;) {
        if (sem_wait(m_hSemaphore) == 0)
            return srSuccess;
        if (errno != EINTR)
            return srFailure;
        CLogger::Instance().ErrorSB(kCategoryCore, "sem_wait: Interrupted system call\n");
    }
}

} // namespace Utils

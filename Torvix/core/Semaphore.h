#pragma once
// Counting semaphore over an unnamed-after-creation POSIX named semaphore, or, for waits that
// never leave the process, a process-private one of our own over a futex.

#include <atomic>
#include <cstdint>
#include <semaphore.h>

namespace Utils {

class CSemaphore {
public:
    enum { srSuccess = 3, srFailure = 1 };
    enum etScope { eNamed, eProcessPrivate };

    CSemaphore();
    explicit CSemaphore(etScope scope);
    ~CSemaphore();

    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    bool Create();
    bool Destroy();
    // Both return 3 on success and 1 on failure.
    int Increment();
    int Decrement();

private:
    int IncrementPrivate();
    int DecrementPrivate();

    sem_t* m_hSemaphore = nullptr;
    etScope m_eScope = eNamed;
    // Process-private form. The count goes below 0 by the number of waiters; a post that finds
    // waiters hands one a wake-up ticket and wakes it with one system call. Posts that follow
    // before the woken thread runs find no waiter left and make no call at all.
    std::atomic<bool> m_bPrivateOpen{false};
    // Apart from what the owner of the semaphore keeps beside it, which posters write.
    alignas(64) std::atomic<int32_t> m_nCount{0};
    // How long a waiter looks before it sleeps: grows while looking pays, shrinks while it does not.
    std::atomic<int32_t> m_nSpinBudget{128};
    alignas(64) std::atomic<int32_t> m_nTickets{0};
};

} // namespace Utils

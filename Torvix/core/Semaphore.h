#pragma once
// Counting semaphore over an unnamed-after-creation POSIX named semaphore, or, for waits that
// never leave the process, over a process-private one (no name, no shared mapping, cheaper wakes).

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
    sem_t* m_hSemaphore = nullptr;
    etScope m_eScope = eNamed;
    sem_t m_Private;
};

} // namespace Utils

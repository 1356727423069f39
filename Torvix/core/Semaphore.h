#pragma once
// Counting semaphore over an unnamed-after-creation POSIX named semaphore.

#include <semaphore.h>

namespace Utils {

class CSemaphore {
public:
    enum { srSuccess = 3, srFailure = 1 };

    CSemaphore();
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
};

} // namespace Utils

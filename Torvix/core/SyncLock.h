#pragma once
// The core's recursive mutex and its scope guard.

#include <pthread.h>

namespace Utils {

// Recursive mutex: the thread that holds it may lock it again and unlocks as often as it locked.
class CSyncLock {
public:
    CSyncLock();
    explicit CSyncLock(int unused);
    ~CSyncLock();

    CSyncLock(const CSyncLock&) = delete;
    CSyncLock& operator=(const CSyncLock&) = delete;

    void Lock();
    void Unlock();

private:
    void Create();

    bool m_bLockCreated = false;
    pthread_mutex_t m_hMutex;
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

#include "core/SyncLock.h"

namespace Utils {

CSyncLock::CSyncLock() { Create(); }

CSyncLock::CSyncLock(int) { Create(); }

void CSyncLock::Create()
{
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutex_init(&m_hMutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
        // Keep Lock/Unlock harmless even when the recursive set-up failed.
        pthread_mutex_t fallback = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
        m_hMutex = fallback;
    }
    m_bLockCreated = ok;
}

CSyncLock::~CSyncLock()
{
    pthread_mutex_destroy(&m_hMutex);
    m_bLockCreated = false;
}

void CSyncLock::Lock() { pthread_mutex_lock(&m_hMutex); }

void CSyncLock::Unlock() { pthread_mutex_unlock(&m_hMutex); }

} // namespace Utils

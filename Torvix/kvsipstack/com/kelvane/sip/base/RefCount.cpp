#include "com/kelvane/sip/base/RefCount.h"

#include "com/kelvane/sip/base/SipBase.h"

namespace com::kelvane::sip {

NQSyncLock::NQSyncLock() { init(); }
NQSyncLock::NQSyncLock(int aFlags) : m_flags(aFlags) { init(); }

void NQSyncLock::init() {
#ifdef PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
    // The static form of a recursive mutex: no attribute object to build for every
    // message store.
    pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    m_mutex = recursive;
#else
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&m_mutex, &attr) != 0)
        logMissing(0, "NQSyncLock: Fatal Error: Unable to initialize NQSyncLock\n");
    pthread_mutexattr_destroy(&attr);
#endif
}

NQSyncLock::~NQSyncLock() { pthread_mutex_destroy(&m_mutex); }

void NQSyncLock::Lock(char const* aFile, char const* aFunc, int aLine) {
    int err = pthread_mutex_lock(&m_mutex);
    if (err != 0 && !(__atomic_load_n(&m_flags, __ATOMIC_RELAXED) & 1))
        logFormat(0, "NQSyncLock::Lock", "NQSyncLock(%d) [%s:%s:%d]: Unable to get LOCK: err: %d\n", m_number,
                  aFile ? aFile : "?", aFunc ? aFunc : "?", aLine, err);
}

void NQSyncLock::Unlock() {
    int err = pthread_mutex_unlock(&m_mutex);
    if (err != 0) logFormat(0, "NQSyncLock::Unlock", "NQSyncLock(%d): Unable to UNLOCK: err: %d\n", m_number, err);
}

NQSyncAutoLock::NQSyncAutoLock(NQSyncLock& aLock, char const* aFile, char const* aFunc, int aLine, int aFlags)
    : m_lock(aLock) {
    m_lock.SetFlags(aFlags);
    m_lock.Lock(aFile, aFunc, aLine);
}

NQSyncAutoLock::~NQSyncAutoLock() { m_lock.Unlock(); }

long _InterlockedIncrement(long* aValue) { return __atomic_add_fetch(aValue, 1, __ATOMIC_ACQ_REL); }
long _InterlockedDecrement(long* aValue) { return __atomic_sub_fetch(aValue, 1, __ATOMIC_ACQ_REL); }

// A new object has its maker as its one holder.
RefCount::RefCount() : m_count(1) {}

void RefCount::Inc() { __atomic_add_fetch(&m_count, 1, __ATOMIC_RELAXED); }

int RefCount::Dec() {
    // Acquire and release both: the release that frees the block sees every write the other
    // holders made before letting go.
    long before = __atomic_fetch_sub(&m_count, 1, __ATOMIC_ACQ_REL);
    if (before == 0) logMessage(0, "RefCount::Dec", "Already Zero");
    return before == 1 ? 1 : 0;
}

void RefCount::setRefCount(long aCount) { __atomic_store_n(&m_count, aCount, __ATOMIC_RELEASE); }

} // namespace com::kelvane::sip

// The one lock of the SIP stack's storage layer, and the reference count of a message store.
#pragma once

#include <pthread.h>

namespace com::kelvane::sip {

class NQSyncLock {
public:
    NQSyncLock();
    explicit NQSyncLock(int aFlags);
    ~NQSyncLock();
    NQSyncLock(NQSyncLock const&) = delete;
    NQSyncLock& operator=(NQSyncLock const&) = delete;

    void Lock(char const* aFile, char const* aFunc, int aLine);
    void Unlock();
    // Set by every guard before it locks, from any thread: kept atomic.
    void SetFlags(int aFlags) { __atomic_store_n(&m_flags, aFlags, __ATOMIC_RELAXED); }

private:
    void init();
    pthread_mutex_t m_mutex;
    int m_flags = 0;   // bit 0: do not log a failure to lock
    int m_number = 0;  // printed in the messages only
};

class NQSyncAutoLock {
public:
    NQSyncAutoLock(NQSyncLock& aLock, char const* aFile, char const* aFunc, int aLine, int aFlags);
    ~NQSyncAutoLock();
    NQSyncAutoLock(NQSyncAutoLock const&) = delete;
    NQSyncAutoLock& operator=(NQSyncAutoLock const&) = delete;

private:
    NQSyncLock& m_lock;
};

long _InterlockedIncrement(long* aValue);
long _InterlockedDecrement(long* aValue);

class RefCount {
public:
    RefCount();
    void Inc();
    // 1 when this release took the count to exactly 0.
    int Dec();
    void setRefCount(long aCount);
    long getRefCount() const { return __atomic_load_n(&m_count, __ATOMIC_ACQUIRE); }

private:
    // Changed only by atomic read-modify-write: no lock, so that the release that frees the
    // block touches nothing inside it after its own decrement.
    long m_count;
};

} // namespace com::kelvane::sip

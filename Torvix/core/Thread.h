#pragma once
// The core's thread object: one named, detached POSIX thread, reference-counted so that it
// outlives its owner's reference while the thread still runs, and stopped cooperatively. Start
// returns as soon as the thread exists, without waiting for its first turn.

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "core/StringA.h"
#include "core/StringW.h"
#include "core/SyncEvent.h"
#include "core/SyncLock.h"

namespace Utils {

class CThread {
public:
    typedef void* (*StartRoutine)(void*);

    // End results.
    enum { eEndOk = 0, eEndFailed = 1, eEndTimedOut = 2 };

    static constexpr int kDefaultPriority = 90;
    static constexpr int kDefaultStackSize = 50000;
    // Linux keeps at most 15 bytes of a thread's name (plus the terminator).
    static constexpr int kMaxPlatformNameBytes = 15;

    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts a new platform thread that runs routine(argument); always returns 0. The thread holds
    // its own reference to the object from here on. The trailing flag has no effect.
    virtual int Start(const CStringW& name, StartRoutine routine, void* argument, int priority,
                      int stackSize, bool flag = false);
    // Raises the stop request and waits for the thread's end: 0 ended or not running,
    // 2 timed out, 1 the wait failed. The thread is never cancelled. Called on the thread
    // itself it only raises the request, logs, and returns 1.
    virtual int End(int timeoutMs);
    virtual ~CThread();

    void Create();
    bool IsRunning();
    // Whether the caller runs on this object's thread.
    bool IsCurrentThread();
    bool IsSignaledForShutdown() const { return m_bStopRequest.load(); }
    void Retain();
    void Release();
    bool SetPriority(int priority);
    void SetStackSize(unsigned int size);
    int GetPriority() const { return m_nPriority; }
    int GetStackSize() const { return m_nStackSize; }
    // The size last asked for (Start, SetStackSize); GetStackSize has the creation's headroom added.
    int GetRequestedStackSize() const { return m_nRequestedStackSize; }
    // The name as set by the last Start.
    CStringW GetName()
    {
        CSyncAutoLock guard(m_Lock);
        return m_strName;
    }
    int GetReferenceCount();
    void MarkThreadEnded();
    void UnnamedThreadBreakPointHook();

    // The new thread's body; start is the record that MacOSXCreate made for it.
    static void* ThreadMethod(void* start);
    static pthread_t GetCurrentThreadId();
    static void IncrementActiveThreadCount();
    static void DecrementActiveThreadCount();
    static int32_t GetActiveThreadCount();
    static int32_t GetMaximumActiveThreadCount();
    // The largest stack a creation has asked for since the process started.
    static int32_t GetLargestStackSize();
    static void LogActiveThreadCount();

    // The first bytes of the name's UTF-8 form that the platform keeps, cut at a character boundary.
    static void MakePlatformName(const CStringW& name, char* out, int outSize);

protected:
    void ReleaseFromThread();
    CStringA NameForLog();
    void MacOSXCreate();
    int MacOSXEnd(int timeoutMs);
    static pthread_t MacOSXGetCurrentThreadId();

    StartRoutine m_pStartRoutine;
    void* m_pArgument;
    pthread_t m_hThread;
    CStringW m_strName;
    CSyncEvent m_EndedEvent;
    int32_t m_nPriority;
    int32_t m_nStackSize;
    int32_t m_nRequestedStackSize;
    std::atomic<bool> m_bStopRequest;
    CSyncLock m_Lock;
    int32_t m_nRefCount;
    // Threads of this object that may still touch it; the destructor waits for them to leave.
    std::atomic<int> m_nThreadsInside{0};

    // Never destroyed: detached threads may still count themselves out while the process exits.
    static CSyncLock& ThreadCountLock();
    static int32_t ms_ActiveThreadCount;
    static int32_t ms_MaximumActiveThreadCount;
    static std::atomic<int32_t> ms_LargestStackSize;
};

// Holds a heap thread object with the creator's reference; ends and releases it on destruction.
class CThreadAutoReleasePtr {
public:
    explicit CThreadAutoReleasePtr(CThread* thread);
    CThreadAutoReleasePtr(const CThreadAutoReleasePtr&) = delete;
    CThreadAutoReleasePtr& operator=(const CThreadAutoReleasePtr&) = delete;
    ~CThreadAutoReleasePtr();

    CThread* operator->() const { return m_pThread; }
    CThread* Get() const { return m_pThread; }

private:
    CThread* m_pThread;
};

} // namespace Utils

#pragma once
// Manual-reset event with a wait in whole seconds.

#include <pthread.h>

namespace Utils {

class CSyncEvent {
public:
    enum etWaitResult { wrSignaled = 0, wrError = 1, wrTimeout = 2 };

    // The flag has no effect: every event is manual-reset.
    explicit CSyncEvent(bool manualReset = true);
    // Events are not meant to be copied; a copy gets fresh primitives and an error line.
    CSyncEvent(const CSyncEvent& other);
    CSyncEvent& operator=(const CSyncEvent&) = delete;
    ~CSyncEvent();

    void Set();
    void Reset();
    bool GetState();
    // 0 signalled, 1 error, 2 timed out; 0 seconds waits without limit.
    int Wait(int seconds);

private:
    void Create();
    void Close();

    bool m_bEventCreated = false;
    pthread_mutex_t m_hMutex;
    pthread_cond_t m_hCondition;
    bool m_bSignaled = false;
    // Counts Set calls, so a waiter can tell a real wake-up from a spurious one.
    unsigned int m_nSetCount = 0;
};

} // namespace Utils

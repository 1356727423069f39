#pragma once
// The delivery end towards the application: a listener thread that takes events from one event
// queue, fetches each payload and calls the handler registered for the event's type. The queue is
// made by Start, before the thread, so Start returns without waiting for it.

#include <atomic>
#include <mutex>

#include "core/SyncEvent.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

class CAppEventHandler {
public:
    // Event name, type, payload (null for none) and its length; the payload is the listener's.
    virtual int ProcessEvent(char* eventName, int eventType, char* data, int dataLength);
    virtual ~CAppEventHandler() = default;
};

class CAppEventListener {
public:
    static constexpr int kQueueDepth = 128;

    CAppEventListener();
    CAppEventListener(const CAppEventListener&) = delete;
    CAppEventListener& operator=(const CAppEventListener&) = delete;
    virtual void Dispatch(char* eventName, int eventType, char* data, int dataLength);
    virtual ~CAppEventListener();

    // 1 registered, 0 refused (no types, or a type that already has a handler). Before Start().
    int RegisterEventHandler(int ownerId, int* eventTypes, int count, CAppEventHandler* handler);
    // 1 when the listener runs.
    int Start();
    // Never from a handler: it waits for the listener's own thread.
    int Stop();
    CAppEventHandler* GetHandler(int eventType);
    bool IsRunning() const { return m_running.load() == 1; }

    void RunEventLoop();

private:
    CAppEventHandler* FindHandler(int eventType);

    struct Registration {
        CAppEventHandler* handler;
        int* types;
        int count;
    };

    std::atomic<int> m_running{0};
    Utils::CSyncEvent m_threadDone;
    std::atomic<void*> m_pEventQueue;
    int m_ownerId;
    NQSIP::CLinkedList m_registrations;
    // The list's single cursor makes even a look-up a change: the listener thread and the
    // application's thread take turns.
    std::mutex m_registrationLock;
};

void* AppEventListenerTask(void* listener);

// Base of parsed application events.
class CAppEvent {
public:
    virtual int Parse(char*) { return 1; }
    virtual int Generate(NQSIP::CStr&) { return 1; }
    virtual ~CAppEvent() = default;

    int m_classId = 0;
};

#pragma once
// The bridge's end of the bus: one queue registered for the eleven categories the interface cares
// about, whose messages arrive on the main thread and go to the service's handler group of their
// category.

#include <array>
#include <memory>

#include "bus/MessageQueue.h"
#include "message/BaseMessages.h"
#include "useragent/MainThread.h"
#include "useragent/TorvixService/EventListener/TorvixServiceHandlers.h"
#include "useragent/TorvixService/EventListener/WJMessageQueue.h"

class WJEventListener : public IMessageListenerObserver {
public:
    // In the order they are given to the queue.
    // Presence (6) and contacts (8) besides those of the contract: the buddies' states and the
    // server's contact list reach the window through them.
    static constexpr std::array<int, 13> kCategories = {0, 5, 4, 2, 10, 33, 13, 1, 16, 9, 3, 6, 8};
    static constexpr const wchar_t* kQueueName = L"WJEventListener";

    // The service is not owned; a null service drops every message. With a filter, the broadcasts
    // it refuses are neither copied nor handed to the main thread (see CMessageQueue).
    WJEventListener(ITorvixServiceHandlers* service, IMainThread& mainThread,
                    CMessageQueue::BroadcastFilter filter = nullptr);
    // Detaches the hand-offs still queued and unregisters a queue that End left behind.
    ~WJEventListener() override;
    WJEventListener(const WJEventListener&) = delete;
    WJEventListener& operator=(const WJEventListener&) = delete;

    // Builds the queue once; true.
    bool Initialize();
    // Registers the queue with the bus; false without a queue or when the bus refuses it.
    bool Start();
    // Unregisters the queue; hand-offs still queued are dropped unhandled when they run. True.
    bool End();
    // The queue's id, or -1 without a registered queue.
    int GetQueueId() const;

    // Main thread.
    void OnMessageReceived(Msg::CBaseMessage* message) override;

private:
    ITorvixServiceHandlers* m_pService;
    IMainThread& m_MainThread;
    const CMessageQueue::BroadcastFilter m_pFilter;
    // Built by Initialize and owned here until Start hands it to the bus.
    std::unique_ptr<WJMessageQueue> m_pOwnedQueue;
    // Registered: the bus owns it; the share keeps it valid should the bus close first.
    std::shared_ptr<CMessageQueue> m_pRegisteredQueue;
    std::shared_ptr<WJMessageReceiver> m_pReceiver;
};

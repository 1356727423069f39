#pragma once
// The mailbox of one bus consumer: a bounded first-in-first-out list of messages that the queue
// owns, and a counting semaphore on which the queue's single reader waits.

#include <cstdint>
#include <deque>

#include "core/Array.h"
#include "core/Semaphore.h"
#include "core/StringW.h"
#include "core/SyncLock.h"

namespace Msg {
class CBaseMessage;
}

class CMessageQueue {
public:
    // A queue holding this many refuses the next message.
    static constexpr int kMaxPendingMessages = 50000;
    // From this many pending on, every accepted message is logged as a warning.
    static constexpr int kWarnPendingMessages = 10000;

    CMessageQueue();
    explicit CMessageQueue(const Utils::CArray<int>& categories);
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;
    // Frees every message still pending.
    virtual ~CMessageQueue();

    // Takes ownership of the message whatever the result; a refused message is freed here.
    // A derived queue may hand every message on at once instead of storing it.
    virtual bool AddMessage(Msg::CBaseMessage* message);

    // Waits for a counted message and hands over the oldest one (the caller owns it); null on
    // failure, for a destroyed or unregistered queue, or when the count ran ahead of the list.
    Msg::CBaseMessage* GetMessage();
    // Takes the message off the list without freeing it and without touching the count.
    bool DeleteMessage(Msg::CBaseMessage* message);

    int GetId();
    void SetId(int id);
    Utils::CArray<int> GetMessageCategories();
    void SetMessageCategories(Utils::CArray<int>& categories);
    void SetQInit();
    void ResetQInit();
    bool IsQInit();
    Utils::CStringW GetName();
    void SetName(const Utils::CStringW& name);
    // Number of messages waiting.
    int GetPendingCount();

private:
    // A deque, so that taking the oldest message costs the same however long the backlog is.
    std::deque<Msg::CBaseMessage*> m_Pending;
    Utils::CSemaphore m_Semaphore;
    Utils::CSyncLock m_Lock;
    Utils::CArray<int> m_Categories;
    int32_t m_nId;
    bool m_bRegistered;
    Utils::CStringW m_strName;
};

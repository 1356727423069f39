#pragma once
// Routing core of the in-process bus: the registry of queues, one bin per category holding the
// queues subscribed to it, and the one hook that sees every posted message. Every receiving
// queue gets its own clone and the poster keeps its message, unless the poster hands it over.

#include <memory>
#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "bus/MessageQueue.h"
#include "message/MessageCategory.h"

namespace Msg {
class CBaseMessage;
class CBaseResponse;
} // namespace Msg

// Sees every successfully posted message (the poster's object, during the post).
class IMessageManagerHook {
public:
    IMessageManagerHook();
    virtual void IncomingMessage(Msg::CBaseMessage* message) = 0;
    virtual ~IMessageManagerHook();
};

// The queues subscribed to one category, in subscription order; the queues are not owned.
class CMessageBin {
public:
    explicit CMessageBin(int category);
    CMessageBin(const CMessageBin&) = delete;
    CMessageBin& operator=(const CMessageBin&) = delete;
    ~CMessageBin();

    // Appends the queue unless one with its id is listed, and marks it registered; always true.
    bool AddQueue(CMessageQueue* queue);
    bool HasQueue(int queueId);
    // Unlists the first queue with that id and clears its registered flag.
    bool RemoveQueue(int queueId);
    // Offers a clone to every subscriber except the sender's own queue. A queue that refuses is
    // logged and the others still get theirs; false when any queue refused.
    bool PutMessage(Msg::CBaseMessage* message);

    int GetCategory() const { return m_nCategory; }
    void SetBinInit();
    void ResetBinInit();
    bool IsBinInit();
    void SetName(const Utils::CStringW& name);
    Utils::CStringW GetName();
    int GetQueueCount();

private:
    friend class CMessageManager;
    // The fan-out itself. The manager calls it directly: it changes its bins only under its own
    // lock, which it holds for the whole post, so the bin lock would be a second round trip.
    // With handOver the bin owns the message: the last queue that takes the broadcast gets the
    // message itself, the others clones, and it is freed when no queue takes it. The message is
    // not touched once handed to that queue, whose reader may already have it.
    bool FanOut(Msg::CBaseMessage* message, bool handOver = false);

    int m_nCategory;
    std::vector<CMessageQueue*> m_Queues;
    Utils::CSyncLock m_Lock;
    bool m_bInitialised;
    Utils::CStringW m_strName;
};

// Hands out queue ids 2, 3, 4 ... process-wide; ids are never reused.
class CQueueIdGenerator {
public:
    static int GetNextQueueId();

private:
    static Utils::CSyncLock m_Lock;
};

class CMessageManager {
public:
    // One bin per message category.
    static constexpr int kBinCount = Msg::kMessageCategoryCount;

    CMessageManager();
    CMessageManager(const CMessageManager&) = delete;
    CMessageManager& operator=(const CMessageManager&) = delete;
    // Destroys every queue still registered (freeing its messages) and every bin. A queue whose
    // listener still reads it is woken and lives until that listener lets go of it.
    ~CMessageManager();

    // Creates and registers a queue for the categories, with the broadcast filter if one is given;
    // returns its id.
    int CreateMessageQueue(const Utils::CArray<int>& categories, const Utils::CStringW& name,
                           CMessageQueue::BroadcastFilter filter = nullptr);
    // Registers a queue the caller built; the manager owns it from now on. -1 for null.
    int CreateMessageQueue(CMessageQueue* queue);
    // Unregisters and destroys the queue; false when no registered queue has that id. A reader
    // waiting in the queue is woken (it gets null) and the queue is freed once it has let go.
    bool RemoveMessageQueue(int queueId);

    // Queue id 1 or more: one clone to that queue, false when it is missing or refuses.
    // Below 1: a broadcast to the message's category, which reports true whatever the bin did.
    bool PutMessage(Msg::CBaseMessage* message, int queueId);
    // The same post for a message the caller gives up: one queue receives the message itself
    // instead of a clone, so a broadcast with a single taker copies nothing. Freed here whatever
    // the outcome. While a hook is set every queue gets a clone, as the hook sees the message
    // after the fan-out.
    bool PutMessage(std::unique_ptr<Msg::CBaseMessage> message, int queueId);
    // Posts to the queue named by the response's sourceQueueId.
    bool PutResponse(Msg::CBaseResponse* response);

    CMessageQueue* GetQueue(int queueId);
    // The registered queue with that id, kept alive for as long as the caller holds it.
    std::shared_ptr<CMessageQueue> ShareQueue(int queueId);
    // Waits on that queue; null when there is no such queue.
    Msg::CBaseMessage* GetMessage(int queueId);

    bool SetMessageManagerHook(IMessageManagerHook* hook);
    void ResetMessageManagerHook();

protected:
    // Closes the manager: every queue is unregistered and its reader woken, every bin emptied
    // and reset, the hook dropped; posts and registrations fail (logged) until Reopen.
    void Shutdown();
    void Reopen();

private:
    const std::shared_ptr<CMessageQueue>* FindQueueLocked(int queueId);
    bool Post(Msg::CBaseMessage* message, int queueId, bool handOver);

    std::vector<std::unique_ptr<CMessageBin>> m_Bins;
    // Shared with the listener that reads a queue, so that a removed queue outlives its reader.
    std::vector<std::shared_ptr<CMessageQueue>> m_Registry;
    IMessageManagerHook* m_pHook;
    Utils::CSyncLock m_Lock;
    bool m_bClosed;
};

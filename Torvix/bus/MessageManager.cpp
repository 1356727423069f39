/*
 * Delivers posted messages to one queue found by id in the registry, or to the subscribers of a
 * category through that category's bin. The registry shares ownership of the queues while the bins
 * hold bare pointers, so a queue has to leave the bins before its registry reference goes.
 * Posting, registration and shutdown run under the manager lock, and locks nest in the order
 * manager, bin, queue. A category accepts broadcasts only once a queue has registered for it.
 */
#include "bus/MessageManager.h"

#include <algorithm>

#include "core/Logger.h"
#include "bus/BusLog.h"
#include "message/BaseMessages.h"
#include "message/MessageCategory.h"

IMessageManagerHook::IMessageManagerHook() = default;
IMessageManagerHook::~IMessageManagerHook() = default;

// ---------------------------------------------------------------------------------------------

CMessageBin::CMessageBin(int category) : m_nCategory(category), m_bInitialised(false) {}

CMessageBin::~CMessageBin() = default;

bool CMessageBin::AddQueue(CMessageQueue* queue)
{
    Utils::CSyncAutoLock lock(m_Lock);
    if (queue == nullptr)
        return true;
    int id = queue->GetId();
    // Compares ids, not pointers, so the queue needs its final id before it comes here. A category
    // listed twice at registration, as in {3, 3}, still gives one entry and thus one copy per
    // broadcast.
    bool listed = std::any_of(m_Queues.begin(), m_Queues.end(),
                              [id](CMessageQueue* q) { return q->GetId() == id; });
    if (!listed) {
        m_Queues.push_back(queue);
        queue->SetQInit();
    }
    return true;
}

bool CMessageBin::HasQueue(int queueId)
{
    Utils::CSyncAutoLock lock(m_Lock);
    return std::any_of(m_Queues.begin(), m_Queues.end(),
                       [queueId](CMessageQueue* q) { return q->GetId() == queueId; });
}

// The registered flag belongs to the queue, not to this bin: once it is cleared the queue refuses
// direct posts and other categories too. The manager therefore calls this only while taking a
// queue out of all bins.
bool CMessageBin::RemoveQueue(int queueId)
{
    Utils::CSyncAutoLock lock(m_Lock);
    auto it = std::find_if(m_Queues.begin(), m_Queues.end(),
                           [queueId](CMessageQueue* q) { return q->GetId() == queueId; });
    if (it == m_Queues.end())
        return false;
    (*it)->ResetQInit();
    m_Queues.erase(it);
    return true;
}

bool CMessageBin::PutMessage(Msg::CBaseMessage* message)
{
    Utils::CSyncAutoLock lock(m_Lock);
    return FanOut(message);
}

bool CMessageBin::FanOut(Msg::CBaseMessage* message, bool handOver)
{
    if (message == nullptr)
        return false;
    // Covers the early returns and the case without a taker; a message that was not handed over
    // stays with the caller.
    std::unique_ptr<Msg::CBaseMessage> owned(handOver ? message : nullptr);
    // Registration sets the flag and the manager clears it only in Shutdown. A category without
    // any registration so far fails here, while one whose queues have all left passes on to the
    // empty case and returns true.
    if (!m_bInitialised) {
        Utils::CLogger::Instance().Error(Bus::kLogCategory, L"PutMessage: Bin is not in bin array.\n");
        return false;
    }
    if (m_Queues.empty()) {
        Utils::CLogger::Instance().DebugH(Bus::kLogCategory,
                                          L"There is no queue to post the message (id= %d) to.\n",
                                          message->messageType);
        return true;
    }
    // Copied out because the refusal log below can run after the message was given to a queue,
    // which deletes what it refuses.
    const int category = static_cast<int>(message->messageCategory);
    const int type = message->messageType;
    const int source = message->sourceQueueId;
    auto takes = [&](CMessageQueue* queue) {
        return queue->GetId() != source && queue->TakesBroadcast(category, type);
    };
    // The last taker gets a handed-over message itself; found first, as nothing may read the
    // message once that queue has it.
    CMessageQueue* last = nullptr;
    if (owned) {
        // Searches from the back with the same test as the loop below. With queues A, B, C where C
        // does not take the broadcast, B is the last taker: A gets a clone, C is skipped and B
        // gets the original.
        auto it = std::find_if(m_Queues.rbegin(), m_Queues.rend(), takes);
        if (it != m_Queues.rend())
            last = *it;
    }
    // One full subscriber must not cost the others their copy: every refusal is logged and the
    // fan-out goes on.
    bool allAccepted = true;
    auto refused = [&](const Utils::CStringW& name) {
        Utils::CLogger::Instance().Error(Bus::kLogCategory, L"Cat %d ID %d Name \"%ls\" Source \"%ls\"\n", category,
                                         type, Bus::LogText(name), Bus::LogText(m_strName));
        allAccepted = false;
    };
    for (CMessageQueue* queue : m_Queues) {
        if (queue == last || !takes(queue))
            continue;
        // AddMessage owns the clone from here and deletes it on refusal, so nothing is left to
        // free.
        if (!queue->AddMessage(message->Clone()))
            refused(message->messageName);
    }
    // Has to follow the loop, since the clones are made from this object.
    if (last != nullptr) {
        const Utils::CStringW name = message->messageName;
        if (!last->AddMessage(owned.release()))
            refused(name);
    }
    return allAccepted;
}

void CMessageBin::SetBinInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_bInitialised = true;
}

void CMessageBin::ResetBinInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_bInitialised = false;
}

bool CMessageBin::IsBinInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_bInitialised;
}

void CMessageBin::SetName(const Utils::CStringW& name)
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_strName = name;
}

Utils::CStringW CMessageBin::GetName()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_strName;
}

int CMessageBin::GetQueueCount()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return static_cast<int>(m_Queues.size());
}

// ---------------------------------------------------------------------------------------------

Utils::CSyncLock CQueueIdGenerator::m_Lock;

int CQueueIdGenerator::GetNextQueueId()
{
    // One sequence for all managers, guarded by the lock because the counter is a plain int. It is
    // incremented before it is returned, so the first id is 2, and Post can read 0 and below as a
    // broadcast.
    static int nNextQueueId = 1;
    Utils::CSyncAutoLock lock(m_Lock);
    return ++nNextQueueId;
}

// ---------------------------------------------------------------------------------------------

CMessageManager::CMessageManager() : m_pHook(nullptr), m_bClosed(false)
{
    // Bins are appended in category order, so the index into m_Bins is the category itself;
    // registration and Post rely on this after their range check.
    m_Bins.reserve(kBinCount);
    for (int category = 0; category < kBinCount; ++category) {
        auto bin = std::make_unique<CMessageBin>(category);
        bin->SetName(Msg::CMessageCategory::GetMessageCategoryNameFromEnum(
            static_cast<Msg::etMessageCategory>(category)));
        m_Bins.push_back(std::move(bin));
    }
}

CMessageManager::~CMessageManager()
{
    Shutdown();
    Utils::CSyncAutoLock lock(m_Lock);
    for (auto& bin : m_Bins)
        bin.reset();
    m_Bins.clear();
}

void CMessageManager::Shutdown()
{
    std::vector<std::shared_ptr<CMessageQueue>> closed;
    {
        Utils::CSyncAutoLock lock(m_Lock);
        // Post and CreateMessageQueue test the flag under this same lock, so none of them can add
        // a message or queue once the sweep below has begun.
        m_bClosed = true;
        for (auto& queue : m_Registry) {
            for (auto& bin : m_Bins) {
                if (bin->HasQueue(queue->GetId()))
                    bin->RemoveQueue(queue->GetId());
            }
            queue->Close();
        }
        // Leaves the registry empty, so the destructor's call after an earlier Shutdown finds no
        // queues to close.
        closed.swap(m_Registry);
        for (auto& bin : m_Bins)
            bin->ResetBinInit();
        m_pHook = nullptr;
    }
    // Freed outside the lock: a queue waits for its woken reader, which may need the lock to leave.
    closed.clear();
}

// Lifts only the closed flag. Queues, hook and bin flags stay dropped, so a category needs a new
// registration before it takes broadcasts again.
void CMessageManager::Reopen()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_bClosed = false;
}

int CMessageManager::CreateMessageQueue(const Utils::CArray<int>& categories, const Utils::CStringW& name,
                                        CMessageQueue::BroadcastFilter filter)
{
    auto queue = std::make_unique<CMessageQueue>(categories);
    queue->SetName(name);
    queue->SetBroadcastFilter(filter);
    return CreateMessageQueue(queue.release());
}

int CMessageManager::CreateMessageQueue(CMessageQueue* queue)
{
    if (queue == nullptr)
        return -1;
    // Takes ownership before the closed test, so a rejected queue is freed as well. Being declared
    // before the lock, it is released after it. The raw pointer stays valid below because the
    // registry then holds the reference.
    std::shared_ptr<CMessageQueue> owned(queue);
    Utils::CSyncAutoLock lock(m_Lock);
    if (m_bClosed) {
        Utils::CLogger::Instance().Error(Bus::kLogCategory,
                                         L"CreateMessageQueue: The message manager has been destroyed.\n");
        return -1;
    }
    int id = CQueueIdGenerator::GetNextQueueId();
    // Must precede AddQueue, which recognises duplicates by id.
    queue->SetId(id);
    m_Registry.push_back(std::move(owned));
    queue->SetQInit();
    Utils::CArray<int> categories = queue->GetMessageCategories();
    for (unsigned int i = 0; i < categories.GetSize(); ++i) {
        int category = categories[i];
        // A bad category costs only itself: with {0, -1} the queue is listed in bin 0 and its id
        // is returned. Even with no valid category it can still be reached by id.
        if (category < 0 || category >= kBinCount) {
            Utils::CLogger::Instance().Error(
                Bus::kLogCategory,
                L"CreateMessageQueue: Invalid message Category was passed. So, Skipping this category %d \n",
                category);
            continue;
        }
        m_Bins[category]->SetBinInit();
        m_Bins[category]->AddQueue(queue);
    }
    return id;
}

bool CMessageManager::RemoveMessageQueue(int queueId)
{
    std::shared_ptr<CMessageQueue> queue;
    {
        Utils::CSyncAutoLock lock(m_Lock);
        auto it = std::find_if(m_Registry.begin(), m_Registry.end(), [queueId](const auto& q) {
            return q->GetId() == queueId && q->IsQInit();
        });
        if (it == m_Registry.end())
            return false;
        // Moved out so that the last reference can go after the lock is released. The queue's
        // destructor waits for its reader and for held-back wake-ups, and doing that under the
        // lock would stall every post.
        queue = std::move(*it);
        queue->ResetQInit();
        m_Registry.erase(it);
        for (auto& bin : m_Bins) {
            if (bin->HasQueue(queueId))
                bin->RemoveQueue(queueId);
        }
        // A reader waiting in the queue wakes up and leaves with null.
        queue->Close();
    }
    // Destroyed here unless its reader still holds it; then the reader's release frees it.
    queue.reset();
    return true;
}

// The result points into the registry vector, so it holds only while the caller keeps the manager
// lock; ShareQueue copies it before letting go.
const std::shared_ptr<CMessageQueue>* CMessageManager::FindQueueLocked(int queueId)
{
    for (auto& queue : m_Registry) {
        if (queue->GetId() == queueId)
            return &queue;
    }
    return nullptr;
}

bool CMessageManager::PutMessage(Msg::CBaseMessage* message, int queueId)
{
    return Post(message, queueId, false);
}

bool CMessageManager::PutMessage(std::unique_ptr<Msg::CBaseMessage> message, int queueId)
{
    return Post(message.release(), queueId, true);
}

bool CMessageManager::Post(Msg::CBaseMessage* message, int queueId, bool handOver)
{
    if (message == nullptr) {
        Utils::CLogger::Instance().Error(
            Bus::kLogCategory, L"PutMessage: Invalid message pointer was passed. Exiting the method.\n");
        return false;
    }
    // Freed on every path that does not hand it to a queue (declared before the wake scope and
    // the lock, so it goes after both).
    std::unique_ptr<Msg::CBaseMessage> owned(handOver ? message : nullptr);
    // Readers are woken when this closes, after the locks below have been released.
    CDeferredWakeScope wakeAfterLocks;
    // Held for the whole post, the hook call included, so posts are serialised process-wide.
    Utils::CSyncAutoLock lock(m_Lock);
    if (m_bClosed) {
        Utils::CLogger::Instance().Error(Bus::kLogCategory,
                                         L"PutMessage: The message manager has been destroyed.\n");
        return false;
    }
    // The hook sees the message after the fan-out, so with a hook every queue gets a clone.
    const bool giveAway = owned != nullptr && m_pHook == nullptr;
    if (queueId >= 1) {
        const std::shared_ptr<CMessageQueue>* queue = FindQueueLocked(queueId);
        if (queue == nullptr) {
            Utils::CLogger::Instance().Error(
                Bus::kLogCategory, L"PutMessage: Queue identified by queue ID '%d' cannot be located.\n",
                queueId);
            return false;
        }
        // The queue deletes whatever it refuses. When it gets a clone, a handed-over original
        // stays in owned and is freed on return.
        if (!(*queue)->AddMessage(giveAway ? owned.release() : message->Clone()))
            return false;
        if (m_pHook != nullptr)
            m_pHook->IncomingMessage(message);
        return true;
    }
    int category = static_cast<int>(message->messageCategory);
    if (category < 0 || category >= kBinCount) {
        Utils::CLogger::Instance().Error(
            Bus::kLogCategory, L"PutMessage: Messaage Bin for category %d could not be found. \n", category);
        return true;
    }
    // No hook is set on this path, so the fan-out result has no use here. On the other path the
    // hook runs only if no queue refused: with three takers and one full, two get their copy and
    // the hook is not called. An empty bin counts as accepted.
    if (giveAway)
        m_Bins[category]->FanOut(owned.release(), true);
    else if (m_Bins[category]->FanOut(message) && m_pHook != nullptr)
        m_pHook->IncomingMessage(message);
    return true;
}

// Uses the overload that clones, so the caller keeps the response. An id below 1 makes it a
// broadcast to the response's category.
bool CMessageManager::PutResponse(Msg::CBaseResponse* response)
{
    if (response == nullptr)
        return false;
    return PutMessage(response, response->sourceQueueId);
}

// The pointer carries no ownership and may dangle once the queue is removed; ShareQueue is the
// choice when another thread can do that.
CMessageQueue* CMessageManager::GetQueue(int queueId)
{
    Utils::CSyncAutoLock lock(m_Lock);
    const std::shared_ptr<CMessageQueue>* queue = FindQueueLocked(queueId);
    return queue != nullptr ? queue->get() : nullptr;
}

std::shared_ptr<CMessageQueue> CMessageManager::ShareQueue(int queueId)
{
    Utils::CSyncAutoLock lock(m_Lock);
    const std::shared_ptr<CMessageQueue>* queue = FindQueueLocked(queueId);
    return queue != nullptr ? *queue : nullptr;
}

// Also returns null when the queue is closed during the wait. A message returned here has left the
// queue, so the caller must free it.
Msg::CBaseMessage* CMessageManager::GetMessage(int queueId)
{
    // The wait happens outside the manager lock, or every poster would stall behind it; the
    // shared reference keeps the queue while this thread waits in it.
    std::shared_ptr<CMessageQueue> queue = ShareQueue(queueId);
    return queue != nullptr ? queue->GetMessage() : nullptr;
}

bool CMessageManager::SetMessageManagerHook(IMessageManagerHook* hook)
{
    Utils::CSyncAutoLock lock(m_Lock);
    // Null does not clear the hook; that takes ResetMessageManagerHook.
    if (hook == nullptr)
        return false;
    m_pHook = hook;
    return true;
}

// Waits for a post in progress on another thread, so after the return no such post is still inside
// the old hook. The manager does not own the hook, which must live at least until then.
void CMessageManager::ResetMessageManagerHook()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_pHook = nullptr;
}

#include "message/BaseMessages.h"

#include <vector>

#include "core/Markup.h"
#include "core/Sanitizers.h"
#include "core/SyncLock.h"

namespace {

#if defined(ORSAVEL_ASAN)
// The address checker must see every message freed and reused on its own.
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

// Blocks are recycled in size classes of 64 bytes up to 1 KiB; larger messages use the heap.
constexpr std::size_t kGrain = 64;
constexpr std::size_t kClassCount = 16;
// Blocks move between a thread and the shared depot in chains of this many.
constexpr int kChain = 32;
// What the depot keeps of one class at most; beyond, blocks go back to the heap.
constexpr std::size_t kDepotBytesPerClass = 512 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

// Full chains given up by threads that free more messages than they allocate.
struct Depot {
    Utils::CSyncLock lock;
    std::vector<FreeBlock*> chains;
    std::size_t maxChains = 0;
};

Depot* Depots()
{
    // Never freed: threads may still free messages while the program ends.
    static Depot* depots = [] {
        Depot* all = new Depot[kClassCount];
        for (std::size_t c = 0; c < kClassCount; ++c)
            all[c].maxChains = kDepotBytesPerClass / ((c + 1) * kGrain * kChain);
        return all;
    }();
    return depots;
}

void FreeChain(FreeBlock* block)
{
    while (block != nullptr) {
        FreeBlock* next = block->next;
        ::operator delete(block);
        block = next;
    }
}

// The calling thread's free blocks. Plain data, so that taking and giving a block costs no more
// than a list operation; after the thread's clean-up it no longer keeps any.
struct ThreadCache {
    FreeBlock* head[kClassCount];
    int count[kClassCount];
    // The clean-up below is registered: whatever the thread keeps goes to the depot at its end.
    bool armed;
    bool closed;
};

thread_local ThreadCache t_Cache{};

void GiveChain(std::size_t cls, FreeBlock* chain)
{
    Depot& depot = Depots()[cls];
    {
        Utils::CSyncAutoLock guard(depot.lock);
        if (depot.chains.size() < depot.maxChains) {
            depot.chains.push_back(chain);
            return;
        }
    }
    FreeChain(chain);
}

FreeBlock* TakeChain(std::size_t cls)
{
    Depot& depot = Depots()[cls];
    Utils::CSyncAutoLock guard(depot.lock);
    if (depot.chains.empty())
        return nullptr;
    FreeBlock* chain = depot.chains.back();
    depot.chains.pop_back();
    return chain;
}

// Hands the thread's blocks to the depot when the thread ends.
struct ThreadCacheCleanup {
    bool registered = false;
    ~ThreadCacheCleanup()
    {
        ThreadCache& cache = t_Cache;
        cache.closed = true;
        for (std::size_t cls = 0; cls < kClassCount; ++cls) {
            FreeBlock* block = cache.head[cls];
            cache.head[cls] = nullptr;
            cache.count[cls] = 0;
            while (block != nullptr) {
                FreeBlock* chain = block;
                FreeBlock* last = block;
                for (int n = 1; n < kChain && last->next != nullptr; ++n)
                    last = last->next;
                block = last->next;
                last->next = nullptr;
                GiveChain(cls, chain);
            }
        }
    }
};

thread_local ThreadCacheCleanup t_Cleanup;

void Arm(ThreadCache& cache)
{
    if (!cache.armed) {
        t_Cleanup.registered = true; // the first use registers its destructor for this thread
        cache.armed = true;
    }
}

std::size_t ClassOf(std::size_t size)
{
    return size == 0 ? 0 : (size - 1) / kGrain;
}

void* AllocateMessage(std::size_t size)
{
    const std::size_t cls = ClassOf(size);
    if (!kRecycle || cls >= kClassCount)
        return ::operator new(size);
    ThreadCache& cache = t_Cache;
    if (cache.head[cls] == nullptr && !cache.closed) {
        Arm(cache);
        cache.head[cls] = TakeChain(cls);
        cache.count[cls] = cache.head[cls] != nullptr ? kChain : 0;
    }
    if (FreeBlock* block = cache.head[cls]) {
        cache.head[cls] = block->next;
        --cache.count[cls];
        return block;
    }
    return ::operator new((cls + 1) * kGrain);
}

void FreeMessage(void* memory, std::size_t size)
{
    if (memory == nullptr)
        return;
    const std::size_t cls = ClassOf(size);
    ThreadCache& cache = t_Cache;
    if (!kRecycle || cls >= kClassCount || cache.closed) {
        ::operator delete(memory);
        return;
    }
    Arm(cache);
    FreeBlock* block = static_cast<FreeBlock*>(memory);
    block->next = cache.head[cls];
    cache.head[cls] = block;
    if (++cache.count[cls] < 2 * kChain)
        return;
    // Keeps one chain's worth and gives the newest chain to the depot for the threads that allocate.
    FreeBlock* chain = cache.head[cls];
    FreeBlock* last = chain;
    for (int n = 1; n < kChain; ++n)
        last = last->next;
    cache.head[cls] = last->next;
    last->next = nullptr;
    cache.count[cls] -= kChain;
    GiveChain(cls, chain);
}

} // namespace

namespace Msg {

void* CBaseMessage::operator new(std::size_t size)
{
    return AllocateMessage(size);
}

void CBaseMessage::operator delete(void* block, std::size_t size) noexcept
{
    FreeMessage(block, size);
}

void* CBaseMessage::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return AllocateMessage(size);
    } catch (...) {
        return nullptr;
    }
}

// Only called when a constructor throws. Every recycled block came from the heap at first, so the
// heap takes any of them back.
void CBaseMessage::operator delete(void* block, const std::nothrow_t&) noexcept
{
    ::operator delete(block);
}

void* CBaseMessage::operator new(std::size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}

void CBaseMessage::operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept
{
    ::operator delete(block, alignment);
}

CBaseMessage::CBaseMessage()
    : messageKind(eMessageKindEvent), messageType(0), messageCategory(ctREG), sourceQueueId(0),
      clientId(0), targetId(eTargetAllManagers)
{
}

// Member by member: every clone on the bus goes through here, and building empty strings only to
// overwrite them would double the work.
CBaseMessage::CBaseMessage(const CBaseMessage& other)
    : Utils::CSerializable(other), messageKind(other.messageKind), messageType(other.messageType),
      messageCategory(other.messageCategory), sourceQueueId(other.sourceQueueId), clientId(other.clientId),
      targetId(other.targetId), messageName(other.messageName)
{
}

CBaseMessage::~CBaseMessage() = default;

CBaseMessage& CBaseMessage::operator=(const CBaseMessage& other)
{
    if (this == &other)
        return *this;
    messageKind = other.messageKind;
    messageType = other.messageType;
    messageCategory = other.messageCategory;
    sourceQueueId = other.sourceQueueId;
    clientId = other.clientId;
    targetId = other.targetId;
    elementName = other.elementName;
    messageName = other.messageName;
    return *this;
}

bool CBaseMessage::operator==(const CBaseMessage& other) const
{
    if (this == &other)
        return true;
    return messageKind == other.messageKind && messageType == other.messageType &&
           messageCategory == other.messageCategory && sourceQueueId == other.sourceQueueId &&
           clientId == other.clientId && targetId == other.targetId &&
           elementName.GetLength() == other.elementName.GetLength() &&
           (elementName.IsEmpty() || elementName == other.elementName);
}

bool CBaseMessage::operator!=(const CBaseMessage& other) const
{
    return !(*this == other);
}

CBaseMessage* CBaseMessage::Clone() const
{
    return new CBaseMessage(*this);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Integers in the header read like every other integer element: empty text is -1.
void ReadHeaderInt(XML::CMarkup& document, int32_t& field)
{
    field = document.GetDataAsInt();
}

} // namespace

CBaseRequest::CBaseRequest() : requestId(0)
{
    messageKind = eMessageKindRequest;
}

CBaseRequest::CBaseRequest(const CBaseRequest& other) : CBaseRequest()
{
    CBaseRequest::operator=(other);
}

CBaseRequest::~CBaseRequest() = default;

CBaseRequest& CBaseRequest::operator=(const CBaseRequest& other)
{
    if (this == &other)
        return *this;
    CBaseMessage::operator=(other);
    requestId = other.requestId;
    return *this;
}

bool CBaseRequest::operator==(const CBaseMessage& other) const
{
    if (const CBaseRequest* request = dynamic_cast<const CBaseRequest*>(&other))
        return CBaseRequest::operator==(*request);
    return CBaseMessage::operator==(other);
}

bool CBaseRequest::operator==(const CBaseRequest& other) const
{
    if (this == &other)
        return true;
    return CBaseMessage::operator==(static_cast<const CBaseMessage&>(other)) &&
           requestId == other.requestId;
}

bool CBaseRequest::operator!=(const CBaseRequest& other) const
{
    return !(*this == other);
}

CBaseRequest* CBaseRequest::Clone() const
{
    return new CBaseRequest(*this);
}

void CBaseRequest::SerializeProperties(XML::CMarkup& document)
{
    CBaseMessage::SerializeProperties(document);
    document.AddElem(L"clientId", static_cast<int>(clientId));
    document.AddElem(L"requestId", static_cast<int>(requestId));
    document.AddElem(L"targetId", static_cast<int>(targetId));
}

void CBaseRequest::DeserializeProperties(XML::CMarkup& document)
{
    CBaseMessage::DeserializeProperties(document);
    document.ResetMainPos();
    while (document.FindElem(nullptr)) {
        // Requests come from outside applications that do not agree on letter case.
        Utils::CStringW tag = document.GetTagName();
        tag.MakeLower();
        if (tag == L"clientid")
            ReadHeaderInt(document, clientId);
        else if (tag == L"requestid")
            ReadHeaderInt(document, requestId);
        else if (tag == L"targetid")
            ReadHeaderInt(document, targetId);
    }
}

// ---------------------------------------------------------------------------------------------

CBaseResponse::CBaseResponse() : requestId(0), statusCode(0)
{
    messageKind = eMessageKindResponse;
}

CBaseResponse::CBaseResponse(const CBaseResponse& other) : CBaseResponse()
{
    CBaseResponse::operator=(other);
}

CBaseResponse::~CBaseResponse() = default;

CBaseResponse& CBaseResponse::operator=(const CBaseResponse& other)
{
    if (this == &other)
        return *this;
    CBaseMessage::operator=(other);
    requestId = other.requestId;
    statusCode = other.statusCode;
    reason = other.reason;
    return *this;
}

bool CBaseResponse::operator==(const CBaseMessage& other) const
{
    if (const CBaseResponse* response = dynamic_cast<const CBaseResponse*>(&other))
        return CBaseResponse::operator==(*response);
    return CBaseMessage::operator==(other);
}

bool CBaseResponse::operator==(const CBaseResponse& other) const
{
    if (this == &other)
        return true;
    return CBaseMessage::operator==(static_cast<const CBaseMessage&>(other)) &&
           requestId == other.requestId && statusCode == other.statusCode &&
           reason.GetLength() == other.reason.GetLength() &&
           (reason.IsEmpty() || reason == other.reason);
}

bool CBaseResponse::operator!=(const CBaseResponse& other) const
{
    return !(*this == other);
}

CBaseResponse* CBaseResponse::Clone() const
{
    return new CBaseResponse(*this);
}

void CBaseResponse::SerializeProperties(XML::CMarkup& document)
{
    CBaseMessage::SerializeProperties(document);
    document.AddElem(L"clientId", static_cast<int>(clientId));
    document.AddElem(L"requestId", static_cast<int>(requestId));
    document.AddElem(L"statusCode", static_cast<int>(statusCode));
    document.AddElem(L"reason", reason);
}

void CBaseResponse::DeserializeProperties(XML::CMarkup& document)
{
    CBaseMessage::DeserializeProperties(document);
    document.ResetMainPos();
    while (document.FindElem(nullptr)) {
        Utils::CStringW tag = document.GetTagName();
        if (tag == L"clientId")
            ReadHeaderInt(document, clientId);
        else if (tag == L"requestId")
            ReadHeaderInt(document, requestId);
        else if (tag == L"statusCode")
            ReadHeaderInt(document, statusCode);
        else if (tag == L"reason")
            reason = document.GetData();
    }
}

void CBaseResponse::PrepareResponse(const CBaseRequest* request)
{
    if (request == nullptr)
        return;
    clientId = request->clientId;
    sourceQueueId = request->sourceQueueId;
    requestId = request->requestId;
}

} // namespace Msg

IMessageListenerObserver::~IMessageListenerObserver() = default;

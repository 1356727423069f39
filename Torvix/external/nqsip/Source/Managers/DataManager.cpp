#include "external/nqsip/Source/Managers/DataManager.h"

#include <cstring>
#include <map>
#include <string>

#include "core/Logger.h"
#include "external/nqsip/Source/Utilities/Errors.h"

using namespace NQSIP;

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

bool ValidData(const void* data, int length)
{
    return data != nullptr && length >= 1 && length <= CDataManager::kMaxDataLength;
}

// Copies a tuple into the caller's buffer; the length is written also when it does not fit.
uint32_t CopyOut(const CBuffer& data, void* buffer, int* length)
{
    const int size = *length;
    *length = data.GetLength();
    if (buffer == nullptr || size < data.GetLength())
        return DMError(eDM_InsufficientSpace);
    memcpy(buffer, data.GetBuf(), static_cast<size_t>(data.GetLength()));
    return kSuccess;
}

} // namespace

CManagerSlot<CDataManager>& CDataManager::Slot()
{
    static auto* slot = new CManagerSlot<CDataManager>;
    return *slot;
}

CDataManager* CDataManager::GetMgrInstance() { return Slot().Peek(); }

CDataManager* CDataManager::CreateMgrInstance() { return Slot().CreateIfAbsent(); }

void CDataManager::DestroyMgrInstance() { Slot().Destroy(); }

CDataManager::CDataManager() { RegisterErrors(kDMModuleName, kDMFacility, 0, gDMErrorMsgs, eDM_Count); }

CDataManager::~CDataManager()
{
    StopTaskProcessing();
    Shutdown();
    FreeTuples();
}

uint32_t CDataManager::Init()
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::Init().\n");
    return kSuccess;
}

uint32_t CDataManager::Shutdown()
{
    Log().Warning(kNQSIPLogCategory, L"CDataManager::Shutdown: This version of Shutdown() is obsolete!!\n");
    return kFailure;
}

uint32_t CDataManager::Init(int clientId)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::Init\n");
    // Starts and stops are serialised by the flat functions' lifecycle lock; the numbering is
    // shared with running callers once the store is started.
    const bool gated = IsStarted() && WaitUntilReady(1) == kSuccess;
    m_lastId = 0;
    if (gated)
        ProcessingComplete();
    m_clientMask |= 1u << (static_cast<unsigned>(clientId) & 31u);
    return kSuccess;
}

uint32_t CDataManager::Shutdown(int clientId)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::Shutdown(%d).\n", clientId);
    m_clientMask &= ~(1u << (static_cast<unsigned>(clientId) & 31u));
    if (m_clientMask != 0)
        return kFailure;
    StopTaskProcessing();
    // Nobody holds the gate any more and nobody can take it: the lists are ours.
    FreeTuples();
    m_lastId = 0;
    while (auto* request = static_cast<CDMBlockedRequest*>(m_blockedRequests.Delete(0))) {
        request->m_result = -1;
        request->m_event.Set();
    }
    std::unique_lock<std::mutex> guard(m_sleepersLock);
    m_sleepersGone.wait(guard, [this] { return m_sleepers == 0; });
    return kSuccess;
}

void CDataManager::FreeTuples()
{
    for (auto& entry : m_tuples)
        delete entry.second;
    m_tuples.clear();
    while (m_namedTuples.GetListLength() > 0)
        delete static_cast<CNamedTuple*>(m_namedTuples.Delete(0));
}

CDataManager::CNamedTuple* CDataManager::GetTuple(char* name)
{
    if (IsBlank(name))
        return nullptr;
    CNamedTuple* found = nullptr;
    for (void* e = m_namedTuples.BeginIteration(); e != nullptr; e = m_namedTuples.NextIteration()) {
        auto* tuple = static_cast<CNamedTuple*>(e);
        if (strcmp(tuple->name.GetBuf(), name) == 0) {
            found = tuple;
            break;
        }
    }
    m_namedTuples.EndIteration();
    return found;
}

CDataManager::CNumberedTuple* CDataManager::GetTuple(int id)
{
    if (id <= 0)
        return nullptr;
    auto it = m_tuples.find(id);
    return it == m_tuples.end() ? nullptr : it->second;
}

uint32_t CDataManager::CreateDataTuple(void* data, int length, int* id)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::CreateDataTuple\n");
    if (!ValidData(data, length) || id == nullptr)
        return DMError(eDM_InvalidData);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    int32_t next = m_lastId;
    do {
        next = next == INT32_MAX ? 1 : next + 1;
    } while (GetTuple(next) != nullptr);
    auto* tuple = new CNumberedTuple;
    tuple->id = next;
    tuple->data.Copy(static_cast<const char*>(data), length);
    m_tuples[next] = tuple;
    m_lastId = next;
    *id = next;
    return kSuccess;
}

uint32_t CDataManager::FetchNumbered(int id, void* buffer, int* length, bool consume)
{
    if (length == nullptr)
        return DMError(eDM_InvalidData);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    CNumberedTuple* tuple = GetTuple(id);
    if (tuple == nullptr)
        return DMError(eDM_NotFound);
    const uint32_t result = CopyOut(tuple->data, buffer, length);
    if (result == kSuccess && consume) {
        m_tuples.erase(tuple->id);
        delete tuple;
    }
    return result;
}

uint32_t CDataManager::ConsumeDataTuple(int id, void* buffer, int* length)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::ConsumeDataTuple - by DATA_ID <%d>\n", id);
    return FetchNumbered(id, buffer, length, true);
}

uint32_t CDataManager::ReadDataTuple(int id, void* buffer, int* length)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::ReadDataTuple\n");
    return FetchNumbered(id, buffer, length, false);
}

uint32_t CDataManager::UpdateDataTuple(int id, void* data, int length)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::UpdateDataTuple\n");
    if (!ValidData(data, length))
        return DMError(eDM_InvalidData);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    CNumberedTuple* tuple = GetTuple(id);
    if (tuple == nullptr)
        return DMError(eDM_NotFound);
    tuple->data.Copy(static_cast<const char*>(data), length);
    return kSuccess;
}

uint32_t CDataManager::DataTupleLength(int id, int* length)
{
    if (length == nullptr)
        return DMError(eDM_InvalidData);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    CNumberedTuple* tuple = GetTuple(id);
    if (tuple == nullptr)
        return DMError(eDM_NotFound);
    *length = tuple->data.GetLength();
    return kSuccess;
}

uint32_t CDataManager::CreateNamedDataTuple(char* name, void* data, int length, int lifetime)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::CreateDataTuple\n");
    if (!ValidData(data, length))
        return DMError(eDM_InvalidData);
    if (lifetime != 0 && lifetime != 1)
        return DMError(eDM_InvalidLifetime);
    if (IsBlank(name) || strlen(name) > static_cast<size_t>(kMaxNameLength))
        return DMError(eDM_InvalidName);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    if (GetTuple(name) != nullptr)
        return DMError(eDM_DuplicateName);
    auto* tuple = new CNamedTuple;
    tuple->name = name;
    tuple->data.Copy(static_cast<const char*>(data), length);
    tuple->lifetime = lifetime == 1 ? '1' : '0';
    m_namedTuples.Insert(tuple, -1);
    // One consumer takes it; only when none waits do all readers get it.
    if (!UnblockWaitingRequest(name, 1))
        while (UnblockWaitingRequest(name, 0)) {
        }
    return kSuccess;
}

bool CDataManager::UnblockWaitingRequest(char* name, int consume)
{
    for (void* e = m_blockedRequests.BeginIteration(); e != nullptr; e = m_blockedRequests.NextIteration()) {
        auto* request = static_cast<CDMBlockedRequest*>(e);
        if (request->m_consume == consume && strcmp(request->m_name.GetBuf(), name) == 0) {
            m_blockedRequests.DeleteCurrent();
            m_blockedRequests.EndIteration();
            request->m_result = 0;
            request->m_event.Set();
            return true;
        }
    }
    m_blockedRequests.EndIteration();
    return false;
}

int CDataManager::GetSleeperCount()
{
    std::lock_guard<std::mutex> guard(m_sleepersLock);
    return m_sleepers;
}

void CDataManager::LeaveSleep()
{
    std::lock_guard<std::mutex> guard(m_sleepersLock);
    if (--m_sleepers == 0)
        m_sleepersGone.notify_all();
}

uint32_t CDataManager::FetchNamed(char* name, void* buffer, int* length, int wait, bool consume)
{
    if (length == nullptr)
        return DMError(eDM_InvalidData);
    bool sleeping = false;
    for (;;) {
        const uint32_t ready = WaitUntilReady(1);
        if (ready != kSuccess) {
            if (sleeping)
                LeaveSleep();
            return ready;
        }
        CNamedTuple* tuple = GetTuple(name);
        if (tuple != nullptr || wait == 0) {
            uint32_t result = DMError(eDM_NotFound);
            if (tuple != nullptr) {
                result = CopyOut(tuple->data, buffer, length);
                if (result == kSuccess && consume) {
                    m_namedTuples.Delete(static_cast<void*>(tuple));
                    delete tuple;
                }
            }
            ProcessingComplete();
            if (sleeping)
                LeaveSleep();
            return result;
        }
        if (!sleeping) {
            std::lock_guard<std::mutex> guard(m_sleepersLock);
            ++m_sleepers;
            sleeping = true;
        }
        CDMBlockedRequest request;
        request.m_name = name;
        request.m_consume = consume ? 1 : 0;
        m_blockedRequests.Insert(&request, -1);
        ProcessingComplete();
        request.m_event.Wait(0);
        if (request.m_result == -1) {
            // Woken by the store's stop: it no longer accepts callers.
            LeaveSleep();
            return GMError(eGM_NotInitialized);
        }
    }
}

uint32_t CDataManager::ConsumeDataTuple(char* name, void* buffer, int* length, int wait)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::ConsumeDataTuple  - by name<%s>\n", name != nullptr ? name : "");
    return FetchNamed(name, buffer, length, wait, true);
}

uint32_t CDataManager::ReadDataTuple(char* name, void* buffer, int* length, int wait)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::ReadDataTuple\n");
    return FetchNamed(name, buffer, length, wait, false);
}

uint32_t CDataManager::UpdateDataTuple(char* name, void* data, int length)
{
    Log().DebugSB(kNQSIPLogCategory, "CDataManager::UpdateDataTuple\n");
    if (!ValidData(data, length))
        return DMError(eDM_InvalidData);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    CNamedTuple* tuple = GetTuple(name);
    if (tuple == nullptr)
        return DMError(eDM_NotFound);
    tuple->data.Copy(static_cast<const char*>(data), length);
    return kSuccess;
}

void CDataManager::ShowAll()
{
    if (WaitUntilReady(1) != kSuccess)
        return;
    CGateHold hold(*this);
    auto show = [](const CBuffer& data) { return std::string(data.GetBuf(), static_cast<size_t>(data.GetLength())); };
    Log().DebugSB(kNQSIPLogCategory, "Unnamed tuples::: \n");
    std::map<int32_t, CNumberedTuple*> byNumber(m_tuples.begin(), m_tuples.end());
    for (const auto& entry : byNumber)
        Log().DebugSB(kNQSIPLogCategory, "Id: %d, Data-> %s\n", entry.first, show(entry.second->data).c_str());
    Log().DebugSB(kNQSIPLogCategory, "\nNamed tuples::: \n");
    for (void* e = m_namedTuples.BeginIteration(); e != nullptr; e = m_namedTuples.NextIteration()) {
        auto* tuple = static_cast<CNamedTuple*>(e);
        Log().DebugSB(kNQSIPLogCategory, "Name: %s, Data-> %s\n", tuple->name.GetBuf(), show(tuple->data).c_str());
    }
    m_namedTuples.EndIteration();
    Log().DebugSB(kNQSIPLogCategory, "\nWaiting requests::: \n");
    for (void* e = m_blockedRequests.BeginIteration(); e != nullptr; e = m_blockedRequests.NextIteration()) {
        auto* request = static_cast<CDMBlockedRequest*>(e);
        Log().DebugSB(kNQSIPLogCategory, "%s%s\n", request->m_consume != 0 ? "Consume: " : "Read   : ",
                      request->m_name.GetBuf());
    }
    m_blockedRequests.EndIteration();
}

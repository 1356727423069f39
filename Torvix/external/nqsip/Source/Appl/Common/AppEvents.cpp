#include "external/nqsip/Source/Appl/Common/AppEvents.h"

#include <vector>

#include "core/Logger.h"
#include "external/nqsip/Source/APIs/DataControl.h"
#include "external/nqsip/Source/APIs/EventControl.h"
#include "external/nqsip/Source/Managers/DataManager.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/Platform.h"

using namespace NQSIP;

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

void* const kNoQueue = reinterpret_cast<void*>(-1);

} // namespace

int CAppEventHandler::ProcessEvent(char* eventName, int eventType, char* data, int dataLength)
{
    Log().DebugSB(kNQSIPLogCategory, "eventName= %s, eventType= %d, data= %s, dataLen= %d.\n",
                  eventName != nullptr ? eventName : "", eventType, data != nullptr ? data : "", dataLength);
    return 0;
}

CAppEventListener::CAppEventListener() : m_threadDone(true), m_pEventQueue(kNoQueue), m_ownerId(kEventOwnerNone)
{
}

CAppEventListener::~CAppEventListener()
{
    Stop();
    std::lock_guard<std::mutex> guard(m_registrationLock);
    while (auto* registration = static_cast<Registration*>(m_registrations.Delete(0))) {
        delete[] registration->types;
        delete registration;
    }
}

int CAppEventListener::RegisterEventHandler(int ownerId, int* eventTypes, int count, CAppEventHandler* handler)
{
    if (count <= 0 || eventTypes == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(m_registrationLock);
    for (int i = 0; i < count; ++i)
        if (FindHandler(eventTypes[i]) != nullptr)
            return 0;
    m_ownerId = ownerId;
    auto* registration = new Registration{handler, new int[static_cast<size_t>(count)], count};
    for (int i = 0; i < count; ++i)
        registration->types[i] = eventTypes[i];
    m_registrations.Insert(registration, -1);
    return 1;
}

CAppEventHandler* CAppEventListener::GetHandler(int eventType)
{
    std::lock_guard<std::mutex> guard(m_registrationLock);
    return FindHandler(eventType);
}

CAppEventHandler* CAppEventListener::FindHandler(int eventType)
{
    CAppEventHandler* found = nullptr;
    for (void* e = m_registrations.BeginIteration(); e != nullptr && found == nullptr; e = m_registrations.NextIteration()) {
        auto* registration = static_cast<Registration*>(e);
        for (int i = 0; i < registration->count; ++i) {
            if (registration->types[i] == eventType) {
                found = registration->handler;
                break;
            }
        }
    }
    m_registrations.EndIteration();
    return found;
}

void CAppEventListener::Dispatch(char* eventName, int eventType, char* data, int dataLength)
{
    CAppEventHandler* handler = GetHandler(eventType);
    if (handler != nullptr)
        handler->ProcessEvent(eventName, eventType, data, dataLength);
}

int CAppEventListener::Start()
{
    if (m_running.load() == 1)
        return 1;
    std::vector<int> types;
    int ownerId = kEventOwnerNone;
    {
        std::lock_guard<std::mutex> guard(m_registrationLock);
        for (void* e = m_registrations.BeginIteration(); e != nullptr; e = m_registrations.NextIteration()) {
            auto* registration = static_cast<Registration*>(e);
            types.insert(types.end(), registration->types, registration->types + registration->count);
        }
        m_registrations.EndIteration();
        ownerId = m_ownerId;
    }
    if (types.empty())
        return 0;
    // The queue is made here, before the thread exists: events put from now on wait in it, and
    // the start need not wait for the thread's first turn.
    void* queue = kNoQueue;
    const uint32_t created = CreateEventQueue(ownerId, types.data(), static_cast<int>(types.size()), kQueueDepth, &queue);
    if (created != kSuccess) {
        Log().DebugSB(kNQSIPLogCategory, "CAppEventDispatcher::EventLoop %s; exiting\n", ErrorText(created));
        return 0;
    }
    m_pEventQueue = queue;
    m_running = 1;
    m_threadDone.Reset();
    if (SpawnTask(&AppEventListenerTask, this, nullptr, 90, 50000) == 0) {
        Log().ErrorSB(kNQSIPLogCategory, "CAppEventListener::Start cannot start the listener thread\n");
        DestroyEventQueue(queue);
        m_pEventQueue = kNoQueue;
        m_running = 0;
        return 0;
    }
    return 1;
}

int CAppEventListener::Stop()
{
    if (m_running.load() == 0)
        return 1;
    DestroyEventQueue(m_pEventQueue.load());
    m_threadDone.Wait(0);
    m_threadDone.Reset();
    m_pEventQueue = kNoQueue;
    m_running = 0;
    std::lock_guard<std::mutex> guard(m_registrationLock);
    m_ownerId = kEventOwnerNone;
    return 1;
}

void* AppEventListenerTask(void* listener)
{
    static_cast<CAppEventListener*>(listener)->RunEventLoop();
    return nullptr;
}

void CAppEventListener::RunEventLoop()
{
    void* const queue = m_pEventQueue.load();
    // No payload is longer than the store's limit: one buffer serves every event, and the
    // payload is fetched in one trip instead of asking its length first.
    std::vector<char> payload(static_cast<size_t>(CDataManager::kMaxDataLength) + 1, 0);
    sAPIevent event;
    while (GetEvent(queue, &event) == kSuccess) {
        if (event.dataId < 1) {
            Dispatch(event.eventName, event.eventType, nullptr, 0);
            continue;
        }
        int length = CDataManager::kMaxDataLength;
        const uint32_t result = ConsumeDataTuple(event.dataId, payload.data(), &length);
        if (result != kSuccess) {
            Log().DebugSB(kNQSIPLogCategory, "CAppEventDispatcher::EventLoop %s\n", ErrorText(result));
            continue;
        }
        // Handlers may read the payload as text.
        payload[static_cast<size_t>(length)] = 0;
        Dispatch(event.eventName, event.eventType, payload.data(), length);
    }
    Log().DebugSB(kNQSIPLogCategory, "CAppEventListener::RunEventLoop exited\n");
    // The end's wake-up is the last touch: after it the listener may be gone.
    m_threadDone.Set();
}

#include "external/nqsip/Source/APIs/EventControl.h"

#include "external/nqsip/Source/Utilities/Errors.h"

using NQSIP::kFailure;

namespace {

template <class F>
uint32_t WithService(F&& operation)
{
    auto service = CEventManager::Slot().Use();
    if (!service || !service->IsStarted())
        return kFailure;
    return operation(*service.Get());
}

} // namespace

uint32_t EventManagerStart(int clientId)
{
    std::lock_guard<std::mutex> lifecycle(CEventManager::Slot().LifecycleLock());
    CEventManager::CreateMgrInstance();
    auto service = CEventManager::Slot().Use();
    if (!service)
        return kFailure;
    const uint32_t result = service->Init(clientId);
    if (!NQSIP::IsError(result))
        service->StartTaskProcessing();
    return result;
}

uint32_t EventManagerStop(int clientId)
{
    std::lock_guard<std::mutex> lifecycle(CEventManager::Slot().LifecycleLock());
    uint32_t result;
    {
        auto service = CEventManager::Slot().Use();
        if (!service)
            return kFailure;
        result = service->Shutdown(clientId);
    }
    if (!NQSIP::IsError(result))
        CEventManager::DestroyMgrInstance();
    return result;
}

uint32_t CreateEventQueue(int ownerId, int* eventTypes, int count, int depth, void** queue)
{
    return WithService([&](CEventManager& m) { return m.CreateEventQueue(ownerId, eventTypes, count, depth, queue); });
}

uint32_t DestroyEventQueue(void* queue)
{
    return WithService([&](CEventManager& m) { return m.DestroyEventQueue(queue); });
}

uint32_t GetEvent(void* queue, sAPIevent* event)
{
    return WithService([&](CEventManager& m) { return m.GetEvent(queue, event); });
}

uint32_t ClearPendingEvents(void* queue)
{
    return WithService([&](CEventManager& m) { return m.ClearPendingEvents(queue); });
}

uint32_t UnblockQueue(void* queue)
{
    return WithService([&](CEventManager& m) { return m.UnblockQueue(queue); });
}

uint32_t PutEvent(int ownerId, const char* eventName, int eventType, char* data, int dataLength)
{
    return WithService([&](CEventManager& m) { return m.PutEvent(ownerId, eventName, eventType, data, dataLength); });
}

uint32_t PutTimeoutEvent(int ownerId, const char* eventName, int eventType, void* data, int dataLength,
                         int timeoutSeconds, long* eventId)
{
    return WithService([&](CEventManager& m) {
        return m.PutEvent(ownerId, eventName, eventType, data, dataLength, timeoutSeconds, eventId);
    });
}

uint32_t PutTimeoutEventMs(int ownerId, const char* eventName, int eventType, void* data, int dataLength,
                           int timeoutMilliseconds, long* eventId)
{
    return WithService([&](CEventManager& m) {
        return m.PutEventAfterMs(ownerId, eventName, eventType, data, dataLength, timeoutMilliseconds, eventId);
    });
}

uint32_t CancelTimeoutEvent(long eventId)
{
    return WithService([&](CEventManager& m) { return m.CancelEvent(eventId); });
}

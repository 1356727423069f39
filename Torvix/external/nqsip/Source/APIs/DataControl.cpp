#include "external/nqsip/Source/APIs/DataControl.h"

#include "external/nqsip/Source/Managers/DataManager.h"
#include "external/nqsip/Source/Utilities/Errors.h"

using NQSIP::kFailure;

namespace {

// Runs an operation on the started store, or answers the general failure.
template <class F>
uint32_t WithStore(F&& operation)
{
    auto store = CDataManager::Slot().Use();
    if (!store || !store->IsStarted())
        return kFailure;
    return operation(*store.Get());
}

} // namespace

uint32_t DataManagerStart(int clientId)
{
    std::lock_guard<std::mutex> lifecycle(CDataManager::Slot().LifecycleLock());
    CDataManager::CreateMgrInstance();
    auto store = CDataManager::Slot().Use();
    if (!store)
        return kFailure;
    const uint32_t result = store->Init(clientId);
    if (!NQSIP::IsError(result))
        store->StartTaskProcessing();
    return result;
}

uint32_t DataManagerStop(int clientId)
{
    std::lock_guard<std::mutex> lifecycle(CDataManager::Slot().LifecycleLock());
    uint32_t result;
    {
        auto store = CDataManager::Slot().Use();
        if (!store)
            return kFailure;
        result = store->Shutdown(clientId);
    }
    if (!NQSIP::IsError(result))
        CDataManager::DestroyMgrInstance();
    return result;
}

uint32_t CreateDataTuple(void* data, int length, int* id)
{
    return WithStore([&](CDataManager& m) { return m.CreateDataTuple(data, length, id); });
}

uint32_t ConsumeDataTuple(int id, void* buffer, int* length)
{
    return WithStore([&](CDataManager& m) { return m.ConsumeDataTuple(id, buffer, length); });
}

uint32_t ReadDataTuple(int id, void* buffer, int* length)
{
    return WithStore([&](CDataManager& m) { return m.ReadDataTuple(id, buffer, length); });
}

uint32_t UpdateDataTuple(int id, void* data, int length)
{
    return WithStore([&](CDataManager& m) { return m.UpdateDataTuple(id, data, length); });
}

uint32_t DataTupleLength(int id, int* length)
{
    return WithStore([&](CDataManager& m) { return m.DataTupleLength(id, length); });
}

uint32_t CreateNamedDataTuple(char* name, void* data, int length, int lifetime)
{
    return WithStore([&](CDataManager& m) { return m.CreateNamedDataTuple(name, data, length, lifetime); });
}

uint32_t ConsumeNamedDataTuple(char* name, void* buffer, int* length, int wait)
{
    return WithStore([&](CDataManager& m) { return m.ConsumeDataTuple(name, buffer, length, wait); });
}

uint32_t ReadNamedDataTuple(char* name, void* buffer, int* length, int wait)
{
    return WithStore([&](CDataManager& m) { return m.ReadDataTuple(name, buffer, length, wait); });
}

uint32_t UpdateNamedDataTuple(char* name, void* data, int length)
{
    return WithStore([&](CDataManager& m) { return m.UpdateDataTuple(name, data, length); });
}

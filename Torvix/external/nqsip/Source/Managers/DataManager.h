#pragma once
// The data-tuple store: byte blocks of 1 to 8192 bytes deposited by one thread and fetched by
// another, by number (event payloads) or by name (with an optional wait for the name).

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/SyncEvent.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/ManagerSlot.h"

class CDataManager : public CGenericManager {
public:
    static constexpr int kMaxDataLength = 8192;
    static constexpr int kMaxNameLength = 62;

    struct CDMBlockedRequest {
        CDMBlockedRequest() : m_event(true) {}
        Utils::CSyncEvent m_event;
        int32_t m_result = 0;
        NQSIP::CStr m_name;
        int m_consume = 0;
    };

    struct CNamedTuple {
        NQSIP::CStr name;
        NQSIP::CBuffer data;
        char lifetime = '0';
    };
    struct CNumberedTuple {
        int32_t id = 0;
        NQSIP::CBuffer data;
    };

    CDataManager();
    ~CDataManager() override;

    uint32_t Init() override;
    uint32_t Shutdown() override;
    uint32_t Init(int clientId);
    uint32_t Shutdown(int clientId);

    uint32_t CreateDataTuple(void* data, int length, int* id);
    uint32_t ConsumeDataTuple(int id, void* buffer, int* length);
    uint32_t ReadDataTuple(int id, void* buffer, int* length);
    uint32_t UpdateDataTuple(int id, void* data, int length);
    uint32_t DataTupleLength(int id, int* length);
    uint32_t CreateNamedDataTuple(char* name, void* data, int length, int lifetime);
    uint32_t ConsumeDataTuple(char* name, void* buffer, int* length, int wait);
    uint32_t ReadDataTuple(char* name, void* buffer, int* length, int wait);
    uint32_t UpdateDataTuple(char* name, void* data, int length);
    void ShowAll();
    // Callers sleeping for a named tuple at this moment.
    int GetSleeperCount();

    // Inside the gate only.
    CNamedTuple* GetTuple(char* name);
    CNumberedTuple* GetTuple(int id);
    bool UnblockWaitingRequest(char* name, int consume);

    static CDataManager* GetMgrInstance();
    static CDataManager* CreateMgrInstance();
    static void DestroyMgrInstance();
    static CManagerSlot<CDataManager>& Slot();

private:
    uint32_t FetchNumbered(int id, void* buffer, int* length, bool consume);
    uint32_t FetchNamed(char* name, void* buffer, int* length, int wait, bool consume);
    void FreeTuples();
    void LeaveSleep();

    uint32_t m_clientMask = 0;
    NQSIP::CLinkedList m_namedTuples;
    // Numbered tuples by number, owned: payloads pile up by the thousand when readers lag, and
    // every creation and fetch looks a number up.
    std::unordered_map<int32_t, CNumberedTuple*> m_tuples;
    NQSIP::CLinkedList m_blockedRequests;
    int32_t m_lastId = 0;

    // Callers between going to sleep for a name and leaving: the last client's stop waits for
    // them, so the store is never deleted under a caller that a creation has just woken.
    std::mutex m_sleepersLock;
    std::condition_variable m_sleepersGone;
    int m_sleepers = 0;
};

#pragma once
// Base of every manager of the line library: a hand-off gate that lets one caller in at a
// time and passes the gate straight to the next waiter, in the order of its waiting list.

#include <cstdint>

#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

// The line library's log category.
constexpr int kNQSIPLogCategory = 4;

// One caller waiting for the gate; the caller owns it.
struct CInputQueueTask {
    CInputQueueTask() : m_event(true) {}
    Utils::CSyncEvent m_event;
    int32_t m_result = 0;
};

class CGenericManager {
public:
    CGenericManager();
    // Copies only the started state; the copy's gate is new and free.
    CGenericManager(const CGenericManager& other);
    CGenericManager& operator=(const CGenericManager& other);

    virtual uint32_t Init() = 0;
    virtual uint32_t Shutdown() = 0;
    virtual ~CGenericManager();

    CGenericManager& StartTaskProcessing();
    bool IsStarted();
    // Nonzero joins the waiting list at its tail, 0 at its head. Only the success word means
    // that the caller holds the gate.
    uint32_t WaitUntilReady(int atTail);
    void ProcessingComplete();
    void StopTaskProcessing();
    // Callers waiting for the gate at this moment.
    int GetWaitingCount();

private:
    char m_started = '0';
    NQSIP::CLinkedList m_waiters;
    Utils::CSyncLock m_lock;
    char m_busy = '0';
    Utils::CSyncEvent m_idle;
};

// Holds a gate taken with success and releases it on every way out.
class CGateHold {
public:
    explicit CGateHold(CGenericManager& manager) : m_manager(manager) {}
    ~CGateHold() { m_manager.ProcessingComplete(); }
    CGateHold(const CGateHold&) = delete;
    CGateHold& operator=(const CGateHold&) = delete;

private:
    CGenericManager& m_manager;
};

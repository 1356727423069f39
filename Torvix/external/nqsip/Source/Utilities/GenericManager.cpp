#include "external/nqsip/Source/Utilities/GenericManager.h"

#include <optional>

#include "core/Logger.h"
#include "external/nqsip/Source/Utilities/Errors.h"

using namespace NQSIP;

CGenericManager::CGenericManager() : m_idle(true)
{
    m_idle.Set();
    RegisterErrors(kGMModuleName, kGMFacility, 0, gGMErrorMsgs, eGM_Count);
}

CGenericManager::CGenericManager(const CGenericManager& other) : m_idle(true)
{
    m_idle.Set();
    m_started = other.m_started;
}

CGenericManager& CGenericManager::operator=(const CGenericManager& other)
{
    if (this != &other) {
        Utils::CSyncAutoLock guard(m_lock);
        m_started = other.m_started;
    }
    return *this;
}

CGenericManager::~CGenericManager() = default;

CGenericManager& CGenericManager::StartTaskProcessing()
{
    Utils::CSyncAutoLock guard(m_lock);
    m_started = '1';
    return *this;
}

bool CGenericManager::IsStarted()
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_started == '1';
}

uint32_t CGenericManager::WaitUntilReady(int atTail)
{
    // The waiting record (an event with its own mutex) is made only when the gate is held.
    std::optional<CInputQueueTask> task;
    {
        Utils::CSyncAutoLock guard(m_lock);
        if (m_started == '0')
            return GMError(eGM_NotInitialized);
        if (m_busy == '0') {
            m_busy = '1';
            m_idle.Reset();
            return kSuccess;
        }
        task.emplace();
        m_waiters.Insert(&*task, atTail != 0 ? -1 : 0);
    }
    // Woken by the hand-off or by the stop; nothing else touches the record.
    task->m_event.Wait(0);
    return task->m_result == 0 ? kSuccess : GMError(eGM_AbnormalRelease);
}

void CGenericManager::ProcessingComplete()
{
    m_lock.Lock();
    auto* next = static_cast<CInputQueueTask*>(m_waiters.Delete(0));
    if (next != nullptr) {
        // The gate passes straight on: it stays busy, so nobody arriving now overtakes.
        m_lock.Unlock();
        next->m_result = 0;
        next->m_event.Set();
        return;
    }
    m_busy = '0';
    // Under the lock: a caller taking the gate right after must not find it marked idle.
    m_idle.Set();
    m_lock.Unlock();
}

void CGenericManager::StopTaskProcessing()
{
    Utils::CLogger::Instance().DebugSB(kNQSIPLogCategory, "CGenericManager::StopProcessing\n");
    m_lock.Lock();
    if (m_started == '0') {
        m_lock.Unlock();
        return;
    }
    m_started = '0';
    if (m_busy == '0') {
        m_lock.Unlock();
        return;
    }
    while (auto* waiter = static_cast<CInputQueueTask*>(m_waiters.Delete(0))) {
        waiter->m_result = -1;
        waiter->m_event.Set();
    }
    m_lock.Unlock();
    // Until the holder leaves; it finds no waiter and frees the gate.
    m_idle.Wait(0);
}

int CGenericManager::GetWaitingCount()
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_waiters.GetListLength();
}

#include "manager/message/MessageQueue.h"

#include <algorithm>

#include "core/Logger.h"
#include "manager/message/BusLog.h"
#include "message/BaseMessages.h"

CMessageQueue::CMessageQueue() : m_nId(-1), m_bRegistered(false) {}

CMessageQueue::CMessageQueue(const Utils::CArray<int>& categories) : CMessageQueue()
{
    m_Categories = categories;
}

CMessageQueue::~CMessageQueue()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_nId = -1;
    for (Msg::CBaseMessage* message : m_Pending)
        delete message;
    m_Pending.clear();
    // Wakes a reader that might still wait; it finds the id cleared and gets null.
    m_Semaphore.Increment();
}

bool CMessageQueue::AddMessage(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return false;
    {
        Utils::CSyncAutoLock lock(m_Lock);
        int pending = static_cast<int>(m_Pending.size());
        // The size test comes first: a full queue that is no longer registered reports full.
        if (pending >= kMaxPendingMessages) {
            Utils::CLogger::Instance().Error(
                Bus::kLogCategory, L"Queue %d is full. Unable send message to destination \"%ls\"\n",
                m_nId, Bus::LogText(m_strName));
            delete message;
            return false;
        }
        if (!m_bRegistered) {
            Utils::CLogger::Instance().Error(Bus::kLogCategory,
                                             L"AddMessage: Queue is not in queue array.\n");
            delete message;
            return false;
        }
        if (pending >= kWarnPendingMessages) {
            Utils::CLogger::Instance().Warning(
                Bus::kLogCategory, L"Queue %d size = %d. Send message %d/%d \"%ls\" to \"%s\"\n", m_nId,
                pending, static_cast<int>(message->messageCategory), message->messageType,
                Bus::LogText(message->messageName), Bus::LogText(m_strName));
        }
        m_Pending.push_back(message);
    }
    m_Semaphore.Increment();
    return true;
}

Msg::CBaseMessage* CMessageQueue::GetMessage()
{
    // Waits before taking the lock, so a waiting reader holds nothing.
    int result = m_Semaphore.Decrement();
    // 3 and 4 both report a successful wait.
    if (result != Utils::CSemaphore::srSuccess && result != 4) {
        Utils::CLogger::Instance().Error(
            Bus::kLogCategory, L"Queue[%d]: GetMessage: Queue semaphore returned failure. Returning.\n",
            GetId());
        return nullptr;
    }
    Utils::CSyncAutoLock lock(m_Lock);
    if (m_nId == -1) {
        Utils::CLogger::Instance().Error(Bus::kLogCategory, L"GetMessage: Queue is being destroyed.\n");
        return nullptr;
    }
    if (!m_bRegistered) {
        Utils::CLogger::Instance().Error(Bus::kLogCategory, L"GetMessage: Queue is not in queue array.\n");
        return nullptr;
    }
    if (m_Pending.empty())
        return nullptr;
    Msg::CBaseMessage* message = m_Pending.front();
    m_Pending.pop_front();
    return message;
}

bool CMessageQueue::DeleteMessage(Msg::CBaseMessage* message)
{
    Utils::CSyncAutoLock lock(m_Lock);
    auto it = std::find(m_Pending.begin(), m_Pending.end(), message);
    if (it != m_Pending.end())
        m_Pending.erase(it);
    return true;
}

int CMessageQueue::GetId()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_nId;
}

void CMessageQueue::SetId(int id)
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_nId = id;
}

Utils::CArray<int> CMessageQueue::GetMessageCategories()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_Categories;
}

void CMessageQueue::SetMessageCategories(Utils::CArray<int>& categories)
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_Categories = categories;
}

void CMessageQueue::SetQInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_bRegistered = true;
}

void CMessageQueue::ResetQInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_bRegistered = false;
}

bool CMessageQueue::IsQInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_bRegistered;
}

Utils::CStringW CMessageQueue::GetName()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_strName;
}

void CMessageQueue::SetName(const Utils::CStringW& name)
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_strName = name;
}

int CMessageQueue::GetPendingCount()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return static_cast<int>(m_Pending.size());
}

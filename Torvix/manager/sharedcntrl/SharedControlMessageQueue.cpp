#include "manager/sharedcntrl/SharedControlMessageQueue.h"

#include "core/Logger.h"
#include "manager/sharedcntrl/SharedControlTables.h"

namespace Control {

using SharedControl::kLogCategory;

CSharedControlMessageQueue::CSharedControlMessageQueue() : m_bActive(true) {}

CSharedControlMessageQueue::~CSharedControlMessageQueue()
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_bActive = false;
    m_Texts.RemoveAll();
}

CSharedControlMessageQueue& CSharedControlMessageQueue::operator=(const CSharedControlMessageQueue& other)
{
    if (this == &other)
        return *this;
    // The other's texts are copied under its own lock first, so the two locks are never held together.
    Utils::CArray<Utils::CStringW> texts;
    {
        Utils::CSyncAutoLock guard(other.m_Lock);
        texts = other.m_Texts;
    }
    Utils::CSyncAutoLock guard(m_Lock);
    m_Texts = texts;
    return *this;
}

bool CSharedControlMessageQueue::AddMessage(Utils::CStringW& text, int index)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int count = static_cast<int>(m_Texts.GetSize());
    if (count >= SharedControl::kQueueLimit) {
        Utils::CLogger::Instance().Error(kLogCategory, L"Queue is full.\n");
        return false;
    }
    if (!m_bActive) {
        Utils::CLogger::Instance().Error(kLogCategory, L"AddMessage: Queue is not in queue array.\n");
        return false;
    }
    if (count >= SharedControl::kQueueWarningSize)
        Utils::CLogger::Instance().Warning(kLogCategory, L"Queue size is <%d> \n", count);
    if (index < 0 || index >= count) {
        m_Texts.Add(text);
        return static_cast<int>(m_Texts.GetSize()) > count;
    }
    return m_Texts.Insert(static_cast<unsigned int>(index), text);
}

bool CSharedControlMessageQueue::GetMessage(Utils::CStringW& text)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_bActive) {
        Utils::CLogger::Instance().Error(kLogCategory, L"GetMessage: Queue is being destroyed.\n");
        return false;
    }
    if (m_Texts.IsEmpty()) {
        text.Empty();
        return false;
    }
    text = m_Texts[0];
    m_Texts.RemoveAt(0);
    return true;
}

int CSharedControlMessageQueue::GetQueueSize()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_bActive) {
        Utils::CLogger::Instance().Error(kLogCategory, L"GetMessage: Queue is being destroyed.\n");
        return 0;
    }
    return static_cast<int>(m_Texts.GetSize());
}

void CSharedControlMessageQueue::RemoveAll()
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_Texts.RemoveAll();
}

} // namespace Control

#include "manager/presence/BasePresenceSubscriber.h"

#include "core/Logger.h"
#include "manager/message/CoreMsgManager.h"
#include "message/catalogue/Directory.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text) { return text.GetBuffer() ? text.GetBuffer() : L""; }

} // namespace

CBasePresenceSubscriber::CBasePresenceSubscriber(etPresenceSubsystem subsystem, IPresenceSubsystemObserver* observer,
                                                 int signalingManagerId)
    : CSubscriptionMgr(signalingManagerId), m_bCallActive(false), m_pObserver(observer), m_PresenceSubsystem(subsystem)
{
}

void CBasePresenceSubscriber::InitializeResubscriptionTimer()
{
    m_ResubscriptionTimer.SetInfo(kResubscriptionTimerId, m_nQueueId, 0, L"Presence Resubscription Timer",
                                  m_nSignalingManagerId);
}

Utils::CStringW CBasePresenceSubscriber::DocumentOfPart(const Utils::CStringW& part)
{
    int at = part.Find(L"<?xml");
    if (at < 0) {
        const int blank = part.Find(L"\r\n\r\n");
        at = blank >= 0 && blank < part.Find(L'<') ? blank + 4 : 0;
    }
    return at > 0 ? part.Right(static_cast<unsigned int>(at)) : part;
}

CPresenceInfo* CBasePresenceSubscriber::GetPresenceRecord(int index)
{
    return dynamic_cast<CPresenceInfo*>(GetOutboundSubscription(index));
}

int CBasePresenceSubscriber::FindOutboundSubscriptionInfoByContactId(int contactId)
{
    if (contactId < 0)
        return -1;
    for (int i = 0; i < GetNumOutboundSubscriptions(); ++i) {
        const CPresenceInfo* record = GetPresenceRecord(i);
        if (record != nullptr && record->m_PresenceData.contactId == contactId)
            return i;
    }
    return -1;
}

int CBasePresenceSubscriber::FindOutboundSubscriptionInfoByUserId(const Utils::CStringW& userId)
{
    if (userId.IsEmpty())
        return -1;
    for (int i = 0; i < GetNumOutboundSubscriptions(); ++i) {
        const CPresenceInfo* record = GetPresenceRecord(i);
        if (record != nullptr && record->m_PresenceData.userId == userId)
            return i;
    }
    return -1;
}

void CBasePresenceSubscriber::PresenceStatusUpdate(const CPresenceInfo& record)
{
    Msg::CPresenceEvent event;
    event.presData.Add(record.m_PresenceData);
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

void CBasePresenceSubscriber::OnSignalOutboundSubscriptionEnded(const Utils::CStringW& lineSetName, int lineNumber,
                                                                int index, bool remove)
{
    Log().Debug(kPresenceLogCategory, L"OnSignalOutboundSubscriptionEnded(line set name= %ls, line number= %d).\n",
                Text(lineSetName), lineNumber);
    if (index == -1)
        index = FindOutboundSubscriptionInfo(lineNumber);
    CSubscriptionInfo* info = GetOutboundSubscription(index);
    if (info == nullptr) {
        Log().Error(kPresenceLogCategory, L"Line number %d is not in the outbound subscription list.\n", lineNumber);
        LogSubscriptions();
        return;
    }
    if (auto* record = dynamic_cast<CPresenceInfo*>(info)) {
        record->SetPresenceOffline();
        PresenceStatusUpdate(*record);
    }
    info->m_nStatus = 1;
    info->m_nLineNumber = -1;
    if (remove) {
        RemoveOutboundSubscription(index);
        // The last subscription ended while logging off: nothing holds the logoff any longer.
        if (IsUnregistering() && GetNumOutboundSubscriptions() == 0)
            m_nRegistrationState = eRegistrationUnregistered;
        if (m_pObserver != nullptr)
            m_pObserver->OnSubsystemShutdown(m_PresenceSubsystem);
    }
}

} // namespace Control

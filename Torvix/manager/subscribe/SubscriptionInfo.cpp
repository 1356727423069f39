/*
 * Copies and clones the subscription records that CSubscriptionMgr holds by pointer. Clone keeps
 * the dynamic type, so a presence record added through a base reference keeps its presence data.
 */
#include "manager/subscribe/SubscriptionInfo.h"

namespace Control {

CSubscriptionInfo::CSubscriptionInfo() : m_nLineNumber(-1), m_nStatus(-1), m_nData(-1) {}

CSubscriptionInfo::CSubscriptionInfo(const Utils::CStringW& remoteUser, const Utils::CStringW& localUser,
                                     const Utils::CStringW& eventPackage, int data, int lineNumber, int status)
    : m_sRemoteUser(remoteUser),
      m_sLocalUser(localUser),
      m_nLineNumber(lineNumber),
      m_nStatus(status),
      m_nData(data),
      m_sEventPackage(eventPackage)
{
}

// Starts from the defaults and then assigns, so operator= holds the only list of copied fields: a
// new field has to be added there to be copied at all.
CSubscriptionInfo::CSubscriptionInfo(const CSubscriptionInfo& other) : CSubscriptionInfo()
{
    CSubscriptionInfo::operator=(other);
}

CSubscriptionInfo::~CSubscriptionInfo() = default;

CSubscriptionInfo& CSubscriptionInfo::operator=(const CSubscriptionInfo& other)
{
    if (this == &other)
        return *this;
    m_sRemoteUser = other.m_sRemoteUser;
    m_sLocalUser = other.m_sLocalUser;
    m_nLineNumber = other.m_nLineNumber;
    m_nStatus = other.m_nStatus;
    m_nData = other.m_nData;
    m_sEventPackage = other.m_sEventPackage;
    return *this;
}

// The caller owns the returned object; CSubscriptionMgr deletes its clones when it removes them.
CSubscriptionInfo* CSubscriptionInfo::Clone() const { return new CSubscriptionInfo(*this); }

// Line, status and data keep the base's -1.
CPresenceInfo::CPresenceInfo() { m_sEventPackage = L"presence"; }

CPresenceInfo::CPresenceInfo(const CPresenceInfo& other) : CSubscriptionInfo(other), m_PresenceData(other.m_PresenceData)
{
}

CPresenceInfo::~CPresenceInfo() = default;

CPresenceInfo& CPresenceInfo::operator=(const CPresenceInfo& other)
{
    if (this == &other)
        return *this;
    CSubscriptionInfo::operator=(other);
    m_PresenceData = other.m_PresenceData;
    return *this;
}

CPresenceInfo* CPresenceInfo::Clone() const { return new CPresenceInfo(*this); }

// Changes only the state of channels already present; an empty channel list stays empty.
void CPresenceInfo::SetPresenceOffline()
{
    for (unsigned int i = 0; i < m_PresenceData.channelData.GetSize(); ++i)
        m_PresenceData.channelData[i].state = Msg::ePRESENCE_STATE_OFFLINE;
}

} // namespace Control

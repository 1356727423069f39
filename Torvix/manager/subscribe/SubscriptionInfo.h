#pragma once
// The record of one SIP subscription, and its presence form that the presence subscribers keep.

#include "core/StringW.h"
#include "message/catalogue/Directory.h"

namespace Control {

class CSubscriptionInfo {
public:
    CSubscriptionInfo();
    CSubscriptionInfo(const Utils::CStringW& remoteUser, const Utils::CStringW& localUser,
                      const Utils::CStringW& eventPackage, int data, int lineNumber, int status);
    CSubscriptionInfo(const CSubscriptionInfo& other);
    virtual ~CSubscriptionInfo();

    virtual CSubscriptionInfo& operator=(const CSubscriptionInfo& other);
    virtual CSubscriptionInfo* Clone() const;

    Utils::CStringW m_sRemoteUser;
    Utils::CStringW m_sLocalUser;
    int m_nLineNumber;
    // Its meaning belongs to the owning manager.
    int m_nStatus;
    int m_nData;
    Utils::CStringW m_sEventPackage;
};

class CPresenceInfo : public CSubscriptionInfo {
public:
    CPresenceInfo();
    CPresenceInfo(const CPresenceInfo& other);
    ~CPresenceInfo() override;

    // Assignment through the base copies the base fields only; this one copies the presence too.
    using CSubscriptionInfo::operator=;
    CPresenceInfo& operator=(const CPresenceInfo& other);
    CPresenceInfo* Clone() const override;

    // Every channel of the presence data reads "Offline".
    void SetPresenceOffline();

    Msg::CPresenceData m_PresenceData;
};

} // namespace Control

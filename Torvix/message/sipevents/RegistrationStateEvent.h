#pragma once
// The reader of "reg" event bodies: a registration information document into one registration
// record with its contacts.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

// Contact event words and registration / contact state words, in the order they are tested.
extern const SWord kRegContactEvents[9];
extern const SWord kRegistrationStates[3];
extern const SWord kRegContactStates[2];

class CRegistrationContact {
public:
    Utils::CStringW m_sURI;
    Utils::CStringW m_sDisplayName;
    Utils::CStringW m_sId;
    int m_nState = 0;
    int m_nEvent = 0;
    int m_nDurationRegistered = -1;
    int m_nExpires = -1;
    int m_nRetryAfter = -1;
    Utils::CStringW m_sQ;
    Utils::CStringW m_sCallId;
    Utils::CStringW m_sCSeq;
    int m_nRegId = -1;
    Utils::CStringW m_sInstanceId;
};

class CRegistration {
public:
    Utils::CStringW m_sAOR;
    Utils::CStringW m_sId;
    int m_nState = 0;
    Utils::CArray<CRegistrationContact> m_Contacts;
};

class CRegistrationStateEvent {
public:
    CRegistrationStateEvent() = default;
    virtual ~CRegistrationStateEvent() = default;

    bool Parse(Utils::CStringW body);
    Utils::CStringW Serialize() { return Utils::CStringW(); }
    // Why the last Parse failed; kept for the log, as the other readers do.
    Utils::CStringW GetLastError() const { return m_sLastError; }

    Utils::CStringW m_sVersion;
    int m_nDocumentState = 0;
    CRegistration m_Registration;

private:
    Utils::CStringW m_sLastError;
};

} // namespace SipEvents

#pragma once
// The reader of "conference" event bodies: a conference information document into a conference
// record and its participants with their endpoints.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

// Document and user states, endpoint statuses, in the order they are tested.
extern const SWord kConferenceStates[3];
extern const SWord kEndpointStatuses[9];

class CEntry {
public:
    Utils::CStringW m_sRole;
    int m_nCount = 0;
};

class CConferenceState {
public:
    Utils::CArray<CEntry> m_Entries;
};

class CConfEndpoint {
public:
    Utils::CStringW m_sEntity;
    Utils::CStringW m_sDisplayText;
    int m_nStatus = 0;
};

class CConfParticipant {
public:
    Utils::CStringW m_sEntity;
    Utils::CStringW m_sDisplayText;
    int m_nState = 0;
    Utils::CArray<CConfEndpoint> m_Endpoints;
};

class CConferenceEvent : public CSIPBaseEvent {
public:
    CConferenceEvent() = default;
    ~CConferenceEvent() override = default;

    Utils::CStringW ConstructXML() override { return Utils::CStringW(); }
    bool ParseXML(Utils::CStringW body) override;

    int m_nDocumentState = 0;
    Utils::CStringW m_sEntity;
    Utils::CStringW m_sDescription;
    CConferenceState m_ConferenceState;
    CConfParticipant m_CurrentParticipant;
    Utils::CArray<CConfParticipant> m_Participants;

private:
    bool ReadUsers(XML::CMarkup& xml, CRecordBudget& budget, Utils::CArray<CConfParticipant>& participants);
};

} // namespace SipEvents

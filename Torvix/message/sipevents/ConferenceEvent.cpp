/*
 * Turns a conference information document into counts per role and a list of participants with
 * their endpoints. ParseXML() walks the document from top to bottom and hands the "users" part to
 * ReadUsers(), which shares its reader and its record budget. Both collect into local lists that
 * join the members only at the end, after the budget has held. Those members are appended to, so
 * parsing several bodies with one event accumulates their records.
 */
#include "message/sipevents/ConferenceEvent.h"

#include "core/Markup.h"

namespace SipEvents {

// Serves both the document's state and each user's state.
const SWord kConferenceStates[3] = {{L"full", 0}, {L"partial", 1}, {L"deleted", 2}};
// Numbering starts at 1, which leaves 0 for an endpoint with a missing or unlisted status.
const SWord kEndpointStatuses[9] = {
    {L"pending", 1},   {L"dialing-out", 2},     {L"dialing-in", 3},    {L"alerting", 4},     {L"on-hold", 5},
    {L"connected", 6}, {L"muted-via-focus", 7}, {L"disconnecting", 8}, {L"disconnected", 9},
};

// Expects the reader to stand on "users" and returns it there on success. False means the budget
// ran out; the reader is then left deep in the document and the caller must give up the parse.
bool CConferenceEvent::ReadUsers(XML::CMarkup& xml, CRecordBudget& budget,
                                 Utils::CArray<CConfParticipant>& participants)
{
    xml.IntoElem();
    while (xml.FindElem(L"user")) {
        if (!budget.Take())
            return false;
        // The member is reused for each user, so without this reset the endpoints of one user
        // would carry over to the next.
        m_CurrentParticipant = CConfParticipant();
        m_CurrentParticipant.m_sEntity = xml.GetAttrib(L"entity");
        m_CurrentParticipant.m_nState = MakeWordTable(kConferenceStates).Lookup(xml.GetAttrib(L"state"), 0);
        if (xml.FindChildElem(L"display-text"))
            m_CurrentParticipant.m_sDisplayText = DecodeDisplayText(xml.GetChildData());
        xml.IntoElem();
        while (xml.FindElem(L"endpoint")) {
            if (!budget.Take())
                return false;
            CConfEndpoint endpoint;
            endpoint.m_sEntity = xml.GetAttrib(L"entity");
            if (xml.FindChildElem(L"display-text"))
                endpoint.m_sDisplayText = DecodeDisplayText(xml.GetChildData());
            if (xml.FindChildElem(L"status"))
                endpoint.m_nStatus = MakeWordTable(kEndpointStatuses).Lookup(xml.GetChildData(), 0);
            m_CurrentParticipant.m_Endpoints.Add(endpoint);
        }
        // Matches the IntoElem() above, so that the next search looks for a sibling "user".
        xml.OutOfElem();
        participants.Add(m_CurrentParticipant);
    }
    xml.OutOfElem();
    return true;
}

bool CConferenceEvent::ParseXML(Utils::CStringW body)
{
    XML::CMarkup xml;
    if (!xml.SetDoc(body)) {
        SetLastError(ReaderError(xml), nullptr);
        return false;
    }
    if (!xml.FindElem(L"conference-info")) {
        SetLastError(L"\"conference-info\" Element not found in XML\n %ls", body);
        return false;
    }
    // A missing or unlisted word keeps the state the event already had.
    m_nDocumentState = MakeWordTable(kConferenceStates).Lookup(xml.GetAttrib(L"state"), m_nDocumentState);
    m_sEntity = xml.GetAttrib(L"entity");

    // Read into lists of our own, so that a refused body yields no participant at all.
    CRecordBudget budget;
    Utils::CArray<CEntry> entries;
    Utils::CArray<CConfParticipant> participants;
    bool withinBudget = true;
    xml.IntoElem();
    if (xml.FindElem(L"conference-description"))
        m_sDescription = xml.GetData();
    if (xml.FindElem(L"conference-state")) {
        // The role counts stand beside "conference-state", after a "user-count".
        xml.FindElem(L"user-count");
        while (withinBudget && xml.FindElem(L"entry")) {
            // Taken before the entry is read; on refusal this last entry still enters the local
            // list, which is then dropped.
            withinBudget = budget.Take();
            CEntry entry;
            entry.m_sRole = xml.GetAttrib(L"role");
            if (xml.FindChildElem(L"count"))
                entry.m_nCount = LeadingInt(xml.GetChildData());
            entries.Add(entry);
        }
    }
    if (withinBudget && xml.FindElem(L"users"))
        withinBudget = ReadUsers(xml, budget, participants);
    if (!withinBudget) {
        SetLastError(kTooManyRecordsError, body);
        LogTooManyRecords(L"CConferenceEvent::ParseXML");
        return false;
    }
    m_ConferenceState.m_Entries += entries;
    m_Participants += participants;
    return true;
}

} // namespace SipEvents

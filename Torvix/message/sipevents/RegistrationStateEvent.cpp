#include "message/sipevents/RegistrationStateEvent.h"

#include "core/Markup.h"

namespace SipEvents {

const SWord kRegContactEvents[9] = {
    {L"registered", 1}, {L"created", 2},     {L"refreshed", 3},    {L"shortened", 4}, {L"expired", 5},
    {L"deactivated", 6}, {L"probation", 7}, {L"unregistered", 8}, {L"rejected", 9},
};
const SWord kRegistrationStates[3] = {{L"init", 1}, {L"active", 2}, {L"terminated", 3}};
const SWord kRegContactStates[2] = {{L"active", 1}, {L"terminated", 2}};

namespace {

constexpr int kEventProbation = 7;

void ReadContact(XML::CMarkup& xml, CRegistrationContact& contact)
{
    contact.m_nState = MakeWordTable(kRegContactStates).Lookup(xml.GetAttrib(L"state"), 0);
    contact.m_nEvent = MakeWordTable(kRegContactEvents).Lookup(xml.GetAttrib(L"event"), 0);
    contact.m_nDurationRegistered = xml.GetAttrib(L"duration-registered").ToInt();
    contact.m_nExpires = xml.GetAttrib(L"expires").ToInt();
    contact.m_sId = xml.GetAttrib(L"id");
    contact.m_sQ = xml.GetAttrib(L"q");
    contact.m_sCallId = xml.GetAttrib(L"callid");
    contact.m_sCSeq = xml.GetAttrib(L"cseq");
    if (xml.FindChildElem(L"uri"))
        contact.m_sURI = xml.GetChildData();
    if (xml.FindChildElem(L"display-name"))
        contact.m_sDisplayName = DecodeDisplayText(xml.GetChildData());
    while (xml.FindChildElem(L"unknown-param")) {
        Utils::CStringW name = xml.GetChildAttrib(L"name");
        if (name == L"reg-id")
            contact.m_nRegId = xml.GetChildData().StripNonNumeric().ToInt();
        else if (name == L"+sip.instance")
            contact.m_sInstanceId = xml.GetChildData();
    }
}

} // namespace

bool CRegistrationStateEvent::Parse(Utils::CStringW body)
{
    XML::CMarkup xml;
    if (!xml.SetDoc(body)) {
        m_sLastError = ReaderError(xml);
        return false;
    }
    if (!xml.FindElem(L"reginfo")) {
        m_sLastError.Format(L"\"reginfo\" Element not found in XML\n %ls", body.GetBuffer());
        return false;
    }
    m_nDocumentState = xml.GetAttrib(L"state") == L"full" ? 0 : 1;
    m_sVersion = xml.GetAttrib(L"version");

    // Read into a list of our own, so that a refused body leaves no contact behind.
    Utils::CArray<CRegistrationContact> contacts;
    CRecordBudget budget;
    xml.IntoElem();
    while (xml.FindElem(L"registration")) {
        m_Registration.m_sAOR = xml.GetAttrib(L"aor");
        m_Registration.m_sId = xml.GetAttrib(L"id");
        m_Registration.m_nState =
            MakeWordTable(kRegistrationStates).Lookup(xml.GetAttrib(L"state"), m_Registration.m_nState);
        while (xml.FindChildElem(L"contact")) {
            if (!budget.Take()) {
                m_sLastError.Format(kTooManyRecordsError, body.GetBuffer());
                LogTooManyRecords(L"CRegistrationStateEvent::Parse");
                return false;
            }
            CRegistrationContact contact;
            Utils::CStringW retryAfter = xml.GetChildAttrib(L"retry-after");
            contact.m_nEvent = MakeWordTable(kRegContactEvents).Lookup(xml.GetChildAttrib(L"event"), 0);
            if (contact.m_nEvent == kEventProbation && retryAfter.IsEmpty()) {
                m_Registration.m_Contacts += contacts;
                m_sLastError.Format(L"\"retry-after\" missing for a contact on probation in XML\n %ls",
                                    body.GetBuffer());
                return false;
            }
            contact.m_nRetryAfter = retryAfter.ToInt();
            xml.IntoElem();
            ReadContact(xml, contact);
            xml.OutOfElem();
            contacts.Add(contact);
        }
    }
    m_Registration.m_Contacts += contacts;
    return true;
}

} // namespace SipEvents

/*
 * Writes and reads presence documents in the XPIDF form. The setters fill one working record,
 * m_curPresInfo, and SetPresenceInfo() files it in m_presInfoVec, from which the indexed getters
 * read. ConstructXML() files the working record and writes the first entry; ParseXML() files one
 * entry for each atom. Writer and reader use the same nesting: status and substatus inside the
 * address, the address inside the atom. Atom ids come from a counter shared by all events.
 */
#include "message/sipevents/PresenceEvent.h"

#include <cstdlib>

#include "core/Logger.h"
#include "core/Markup.h"
#include "core/TextConversion.h"

namespace SipEvents {

std::atomic<int> CPresenceEvent::s_nAtomId{0};

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Both schemes need their own test, because "sips:" does not contain "sip:". An address such as
// bob@host becomes sip:bob@host.
Utils::CStringW WithSipScheme(const Utils::CStringW& uri)
{
    if (uri.Find(L"sip:") >= 0 || uri.Find(L"sips:") >= 0)
        return uri;
    return Utils::CStringW(L"sip:") + uri;
}

} // namespace

// Gives 1, 2 and so on up to kMaxAtomId, then 0, then 1 again. Several threads may call it at once
// without getting the same id from one step of the counter.
int CPresenceEvent::NextAtomId()
{
    int current = s_nAtomId.load();
    int next = 0;
    do {
        next = current + 1 > kMaxAtomId ? 0 : current + 1;
    } while (!s_nAtomId.compare_exchange_weak(current, next));
    return next;
}

// An empty address is refused and leaves the former one in place; ParseXML() relies on the result
// to detect a missing attribute.
bool CPresenceEvent::SetPresentity(Utils::CStringW presentity)
{
    if (presentity.IsEmpty())
        return false;
    m_strPresentity = presentity;
    return true;
}

bool CPresenceEvent::SetFarEndURI(Utils::CStringW uri)
{
    if (uri.IsEmpty())
        return false;
    m_curPresInfo.m_strFarEndURI = uri;
    return true;
}

// The status is kept as its word, and the readers turn it back into a number.
void CPresenceEvent::SetPresenceStatus(Msg::etPRESENCE_STATE state)
{
    m_curPresInfo.m_strStatus = GetStringPresenceStatus(state);
}

// Null stands for an index outside the list, and the getters below turn that into an empty string,
// 0.0 or -1. The negative test comes before the cast to unsigned. The pointer leads into the list
// itself, not to a copy.
const CPresenceInfo* CPresenceEvent::Entry(int index) const
{
    if (index < 0 || static_cast<unsigned int>(index) >= m_presInfoVec.GetSize())
        return nullptr;
    return &m_presInfoVec[static_cast<unsigned int>(index)];
}

Utils::CStringW CPresenceEvent::GetFarEndURI(int index) const
{
    const CPresenceInfo* entry = Entry(index);
    return entry ? entry->m_strFarEndURI : Utils::CStringW();
}

float CPresenceEvent::GetPriority(int index) const
{
    const CPresenceInfo* entry = Entry(index);
    return entry ? entry->m_fPriority : 0.0f;
}

int CPresenceEvent::GetPresenceStatus(int index) const
{
    const CPresenceInfo* entry = Entry(index);
    return entry ? GetEnumPresenceStatus(entry->m_strStatus.GetBuffer()) : -1;
}

int CPresenceEvent::GetPresenceSubStatus(int index) const
{
    const CPresenceInfo* entry = Entry(index);
    return entry ? entry->m_nSubStatus : -1;
}

// The presentity element names the far end and the atom's address the presentity: the watcher
// reads its own address first and the user's after it.
Utils::CStringW CPresenceEvent::ConstructXML()
{
    // Files the working record first, so that there is an entry 0 to read on the next line.
    SetPresenceInfo();
    const CPresenceInfo& entry = m_presInfoVec[0];
    int atomId = NextAtomId();
    Utils::CStringW priority;
    // Six decimals, so 0.7 is written as 0.700000.
    priority.Format(L"%7.6f", static_cast<double>(entry.m_fPriority));

    XML::CMarkup xml;
    xml.AddElem(L"presence");
    xml.IntoElem();
    xml.AddElem(L"presentity");
    xml.AddAttrib(L"uri", WithSipScheme(entry.m_strFarEndURI) + L";method=SUBSCRIBE");
    // Added without stepping into "presentity", which makes the atom its sibling, where ParseXML()
    // looks for it.
    xml.AddElem(L"atom");
    xml.AddAttrib(L"id", atomId);
    xml.IntoElem();
    xml.AddElem(L"address");
    xml.AddAttrib(L"uri", WithSipScheme(m_strPresentity) + L";user=ip");
    xml.AddAttrib(L"priority", priority);
    xml.IntoElem();
    xml.AddElem(L"status");
    xml.AddAttrib(L"status", GetStringPresenceStatus(GetEnumPresenceStatus(entry.m_strStatus.GetBuffer())));
    xml.AddElem(L"msnsubstatus");
    xml.AddAttrib(L"substatus", GetStringPresenceSubStatus(static_cast<Msg::etPRESENCE_STATE>(entry.m_nSubStatus)));
    return Utils::CStringW(L"<?xml version=\"1.0\"?>\n<!DOCTYPE presence\n"
                           L"PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\n") +
           xml.GetDoc();
}

// Needs a presentity with an address, and for each atom an address with a uri and a status.
// Priority and substatus are optional. Entries are added to those already held, and a document
// without atoms succeeds without adding any.
bool CPresenceEvent::ParseXML(Utils::CStringW body)
{
    XML::CMarkup xml;
    if (!xml.SetDoc(body)) {
        Utils::CStringW error = ReaderError(xml);
        SetLastError(error.GetBuffer(), nullptr);
        Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: xml.SetDoc failed: '%ls'.\n", error.GetBuffer());
        return false;
    }
    xml.ResetPos();
    if (!xml.FindElem(L"presence")) {
        Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: 'presence' element was not found.\n");
        return false;
    }
    xml.IntoElem();
    if (!xml.FindElem(L"presentity")) {
        Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: 'presentity' element was not found.\n");
        return false;
    }
    if (!SetPresentity(xml.GetAttrib(L"uri"))) {
        SetLastError((Utils::CStringW(L"LOCAL URI not found in XML\n ") + body).GetBuffer(), nullptr);
        Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: LOCAL URI not found in %ls\n", body.GetBuffer());
        return false;
    }
    CRecordBudget budget;
    // The mark to roll back to when the budget runs out: with 3 entries held before and 5 added by
    // this body, entries are removed from the end until 3 remain.
    unsigned int held = m_presInfoVec.GetSize();
    while (xml.FindElem(L"atom")) {
        if (!budget.Take()) {
            // Refused whole: the entries of this body go, those read before it stay.
            while (m_presInfoVec.GetSize() > held)
                m_presInfoVec.RemoveAt(m_presInfoVec.GetSize() - 1);
            SetLastError(kTooManyRecordsError, body.GetBuffer());
            LogTooManyRecords(L"CPresenceEvent::ParseXML");
            return false;
        }
        xml.IntoElem();
        if (!xml.FindElem(L"address")) {
            SetLastError((Utils::CStringW(L"ADDRESS Element not found in XML\n ") + body).GetBuffer(), nullptr);
            Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: ADDRESS Element not found: %ls\n",
                        xml.GetError().GetBuffer());
            return false;
        }
        if (!SetFarEndURI(xml.GetAttrib(L"uri"))) {
            SetLastError((Utils::CStringW(L"FarEnd URI not found in XML\n ") + body).GetBuffer(), nullptr);
            Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: FarEnd URI not found in %ls\n", body.GetBuffer());
            return false;
        }
        Utils::CStringW priority = xml.GetAttrib(L"priority");
        if (priority.IsEmpty()) {
            // The default for an atom that states no priority.
            SetPriority(0.7f);
            Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: Priority Attribute not found: %ls\n",
                        xml.GetError().GetBuffer());
        } else {
            // The atof() function takes single-byte text, and gives 0 for text that does not begin
            // with a number.
            Utils::CStringA narrow = Utils::ConvertToSingleByte(priority.GetBuffer());
            SetPriority(static_cast<float>(std::atof(narrow.GetBuffer())));
        }
        xml.IntoElem();
        if (!xml.FindElem(L"status")) {
            SetLastError((Utils::CStringW(L"STATUS Element not found in XML\n ") + body).GetBuffer(), nullptr);
            Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: STATUS Element not found: %ls\n",
                        xml.GetError().GetBuffer());
            return false;
        }
        SetPresenceStatus(GetEnumPresenceStatus(xml.GetAttrib(L"status").GetBuffer()));
        if (xml.FindElem(L"msnsubstatus")) {
            SetPresenceSubStatus(GetEnumPresenceSubStatus(xml.GetAttrib(L"substatus").GetBuffer()));
        } else {
            // Marks the substatus as not given. Setting it explicitly keeps the field from
            // depending on what the working record held before.
            SetPresenceSubStatus(static_cast<Msg::etPRESENCE_STATE>(-1));
            Log().Trace(kLogCategory, 7, L"CPresenceEvent::parseXML: 'msnsubstatus' was not found.\n");
        }
        // Two steps out, for the address and the atom, bring the reader back to the level where
        // the next atom is searched.
        xml.OutOfElem();
        xml.OutOfElem();
        // Filed only after all parts of the atom have been read, so an atom that fails above never
        // enters the list.
        SetPresenceInfo();
    }
    return true;
}

} // namespace SipEvents

// libFuzzer entry point for the SIP event body readers: every input is handed, one byte per wide
// character as NOTIFY bodies arrive, to each reader (the presence documents among them); none may
// read outside the input, and none may keep more records than a body is allowed to yield.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/StringW.h"
#include "message/sipevents/ConferenceEvent.h"
#include "message/sipevents/DialogStateEvent.h"
#include "message/sipevents/KelvaneFeatureStatusEvent.h"
#include "message/sipevents/MWIEvent.h"
#include "message/sipevents/PresenceEvent.h"
#include "message/sipevents/RegistrationStateEvent.h"
#include "message/sipevents/RichPresenceEvent.h"
#include "message/sipevents/WatcherInfoEvent.h"
#include "message/sipevents/WQSProfileEvent.h"

using namespace SipEvents;

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

unsigned int Endpoints(CConferenceEvent& event)
{
    unsigned int count = event.m_ConferenceState.m_Entries.GetSize();
    for (unsigned int i = 0; i < event.m_Participants.GetSize(); ++i)
        count += 1 + event.m_Participants[i].m_Endpoints.GetSize();
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The body as a wide text of exactly its length and its terminator.
    wchar_t* wide = new wchar_t[size + 1];
    for (size_t i = 0; i < size; ++i)
        wide[i] = data[i] != 0 ? static_cast<wchar_t>(data[i]) : L' ';
    wide[size] = 0;
    Utils::CStringW body(wide);
    delete[] wide;

    const unsigned int cap = kMaxRecordsPerBody;
    {
        CRegistrationStateEvent event;
        event.Parse(body);
        Check(event.m_Registration.m_Contacts.GetSize() <= cap);
    }
    {
        CDialogStateEvent event;
        if (!event.ParseXML(body))
            Check(!event.GetLastError().IsEmpty());
        Check(event.m_Dialogs.GetSize() <= cap);
    }
    {
        CMWIEvent event;
        if (!event.ParseXML(body))
            Check(!event.GetLastError().IsEmpty());
    }
    {
        CKelvaneFeatureStatusEvent event;
        if (!event.ParseXML(body))
            Check(!event.GetLastError().IsEmpty());
        Check(event.GetFeatureList().GetSize() <= cap);
    }
    {
        CWQSProfileEvent event;
        if (!event.ParseXML(body))
            Check(!event.GetLastError().IsEmpty());
    }
    {
        CConferenceEvent event;
        if (!event.ParseXML(body))
            Check(!event.GetLastError().IsEmpty());
        Check(Endpoints(event) <= cap);
    }
    {
        CRichPresenceEvent event;
        if (!event.ParseRlmiXML(body))
            Check(!event.GetLastError().IsEmpty());
        Check(event.m_arrResources.GetSize() <= cap);
        if (!event.ParseXML(body))
            Check(!event.GetLastError().IsEmpty());
        Check(event.m_arrParsedTuples.GetSize() <= cap);
        // Besides the chosen ones, one tuple per class and the person.
        Check(event.m_arrTuples.GetSize() <= cap + 5);
    }
    {
        CWatcherInfoEvent event;
        if (!event.ParseXML(body))
            Check(!event.GetLastError().IsEmpty());
        unsigned int records = event.GetWatcherLists().GetSize();
        for (unsigned int i = 0; i < event.GetWatcherLists().GetSize(); ++i)
            records += event.GetWatcherVecSize(i);
        Check(records <= cap);
    }
    {
        // A document without its root or presentity is refused without a last error.
        CPresenceEvent event;
        event.ParseXML(body);
        Check(event.GetPresInfoVecSize() <= static_cast<int>(cap));
    }
    return 0;
}

/*
 * Turns the tuples of a parsed presence document into presence elements by way of three lookup
 * tables. ReadPresenceTuples walks the document, hands "person" tuples to the activity mapping and
 * the others to the device mapper its caller chose. The buddy mapper runs the general device
 * mapper first and then corrects the voice channel. The functions keep no state: results go into
 * the caller's objects, and fields without a mapping stay as they were.
 */
#include "manager/presence/PresenceTupleMapping.h"

namespace Control {

// Several activities share one state, for example appointment, busy and working all become busy.
// The -1 row gives the same result as finding no row.
const SActivityStateRow kActivityStates[14] = {
    {eUnavailable, Msg::ePRESENCE_STATE_NOTAVAILABLE},
    {eAvailable, Msg::ePRESENCE_STATE_ONLINE},
    {eAppointment, Msg::ePRESENCE_STATE_BUSY},
    {eBusy, Msg::ePRESENCE_STATE_BUSY},
    {eWorking, Msg::ePRESENCE_STATE_BUSY},
    {eAway, Msg::ePRESENCE_STATE_AWAY},
    {eHoliday, Msg::ePRESENCE_STATE_ONVACATION},
    {eVacation, Msg::ePRESENCE_STATE_ONVACATION},
    {eMeeting, Msg::ePRESENCE_STATE_INMEETING},
    {eOnThePhone, Msg::ePRESENCE_STATE_ONPHONECALL},
    {ePermanentAbsence, Msg::ePRESENCE_STATE_OUTOFOFFICE},
    {ePresentation, Msg::ePRESENCE_STATE_PRESENTATION},
    {eUnknownActivity, Msg::ePRESENCE_STATE_OFFLINE},
    {-1, Msg::ePRESENCE_STATE_UNKNOWN},
};

// The keys must be lower case, because the tuple's class is lowered before it is compared: a class
// "Video" finds L"video".
const SClassChannelRow kClassChannels[4] = {
    {L"phone", Msg::ePRESENCE_CHANNEL_VOICE},
    {L"video", Msg::ePRESENCE_CHANNEL_VIDEO},
    {L"enterprise im", Msg::ePRESENCE_CHANNEL_ENTERPRISEIM},
    {L"internet im", Msg::ePRESENCE_CHANNEL_IM},
};

// Indexed directly by phone state, so the order matters: 3 gives ePRESENCE_STATE_ONPHONECALL.
// GetPresenceElementFromTuple repeats the size 5 in its range check.
const Msg::etPRESENCE_STATE kPhoneStates[5] = {
    Msg::ePRESENCE_STATE_UNKNOWN, Msg::ePRESENCE_STATE_ONLINE, Msg::ePRESENCE_STATE_BUSY,
    Msg::ePRESENCE_STATE_ONPHONECALL, Msg::ePRESENCE_STATE_ONCONFERENCECALL};

void GetPersonElementFromTuple(const SipEvents::CPresenceTuple& tuple, Msg::CPresenceElement& element)
{
    // Without an activity the element's state is left untouched, not set to unknown.
    if (tuple.m_arrActivities.GetSize() == 0)
        return;
    const int activity = tuple.m_arrActivities[0];
    Msg::etPRESENCE_STATE state = Msg::ePRESENCE_STATE_UNKNOWN;
    for (const SActivityStateRow& row : kActivityStates) {
        if (row.activity == activity) {
            state = row.state;
            break;
        }
    }
    element.state = state;
}

void GetPresenceElementFromTuple(const SipEvents::CPresenceTuple& tuple, Msg::CPresenceElement& element)
{
    Utils::CStringW lowerClass = tuple.m_strClass;
    lowerClass.MakeLower();
    for (const SClassChannelRow& row : kClassChannels) {
        if (lowerClass == row.lowerCaseClass) {
            element.channel = row.channel;
            break;
        }
    }
    // Stays 0 for a closed tuple, so a closed voice tuple does not end as offline here:
    // kPhoneStates[0] replaces it with unknown.
    int phoneState = 0;
    if (tuple.m_nBasicStatus == 1) {
        element.state = Msg::ePRESENCE_STATE_ONLINE;
        phoneState = tuple.m_nPhoneState;
    } else {
        element.state = Msg::ePRESENCE_STATE_OFFLINE;
    }
    if (element.channel == Msg::ePRESENCE_CHANNEL_VOICE && phoneState >= 0 && phoneState < 5)
        element.state = kPhoneStates[phoneState];
    element.message = tuple.m_strNote;
}

void GetBuddyElementFromTuple(const SipEvents::CPresenceTuple& tuple, Msg::CPresenceElement& element)
{
    GetPresenceElementFromTuple(tuple, element);
    const bool open = tuple.m_nBasicStatus == 1;
    // Undoes the unknown that phone state 0 produced above. An open tuple with phone state 3 is
    // not touched and stays on a phone call.
    if (element.channel == Msg::ePRESENCE_CHANNEL_VOICE && (!open || tuple.m_nPhoneState == 0))
        element.state = open ? Msg::ePRESENCE_STATE_ONLINE : Msg::ePRESENCE_STATE_OFFLINE;
}

bool ReadPresenceTuples(const SipEvents::CRichPresenceEvent& document, Msg::CPresenceData& item,
                        Utils::CStringW& lastContact,
                        void (*device)(const SipEvents::CPresenceTuple&, Msg::CPresenceElement&))
{
    bool read = false;
    for (int t = 0; t < document.GetNoOfTuples(); ++t) {
        const SipEvents::CPresenceTuple tuple = document.GetPresenceTuple(t);
        // A tuple without a class is skipped and does not count as read.
        if (tuple.m_strClass.IsEmpty())
            continue;
        Msg::CPresenceElement element;
        if (tuple.m_strClass == L"person") {
            GetPersonElementFromTuple(tuple, element);
            // A later person tuple replaces an earlier one, while device tuples add up in
            // channelData.
            item.personData = element;
            item.hasPersonData = true;
        } else {
            device(tuple, element);
            item.channelData.Add(element);
        }
        lastContact = tuple.m_strContact;
        read = true;
    }
    return read;
}

} // namespace Control

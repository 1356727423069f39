#pragma once
// How a tuple of a rich presence document becomes a presence element of the catalogue: the person
// tuple's first activity gives the state; a device tuple's class gives the channel, its basic
// status and, on the voice channel, its phone state the state. Shared by the list and the
// self-presence subscribers.

#include "message/sipevents/RichPresenceEvent.h"
#include "message/catalogue/Directory.h"

namespace Control {

struct SActivityStateRow {
    int activity; // an etPresenceState
    Msg::etPRESENCE_STATE state;
};
// An activity without a row gives "Unknown".
extern const SActivityStateRow kActivityStates[14];

struct SClassChannelRow {
    const wchar_t* lowerCaseClass;
    Msg::etPRESENCE_CHANNEL channel;
};
// A class without a row leaves the channel as it was.
extern const SClassChannelRow kClassChannels[4];

// The state of a voice tuple by its extended phone state (0 unknown .. 4 on a conference call);
// a larger phone state keeps the state of the basic status.
extern const Msg::etPRESENCE_STATE kPhoneStates[5];

void GetPersonElementFromTuple(const SipEvents::CPresenceTuple& tuple, Msg::CPresenceElement& element);
void GetPresenceElementFromTuple(const SipEvents::CPresenceTuple& tuple, Msg::CPresenceElement& element);

// A device tuple as one buddy's own subscription shows it: as above, but on the voice channel a
// closed tuple is offline and an open one without a phone state (a standard server's PIDF has none)
// online, as the XPIDF reader maps its open and closed.
void GetBuddyElementFromTuple(const SipEvents::CPresenceTuple& tuple, Msg::CPresenceElement& element);

// The kept tuples of a PIDF document into one buddy's presence data: the person's state and one
// channel element per device tuple, mapped by device. False when no tuple was read; else
// lastContact is the contact of the last tuple read.
bool ReadPresenceTuples(const SipEvents::CRichPresenceEvent& document, Msg::CPresenceData& item,
                        Utils::CStringW& lastContact,
                        void (*device)(const SipEvents::CPresenceTuple&, Msg::CPresenceElement&) =
                            GetPresenceElementFromTuple);

} // namespace Control

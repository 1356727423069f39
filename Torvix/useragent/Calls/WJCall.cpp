/*
 * Keeps the state of one call and passes the user's requests on to the user agent. The request
 * methods change no state themselves; they go through Forward, which gives the agent a shared
 * reference to this call. The update methods apply what is reported back: establishment moves the
 * state to on call, and three address updates decide how much of a reported far party replaces the
 * known one.
 */
#include "useragent/Calls/WJCall.h"

#include <cstdio>

#include "useragent/UserAgent.h"

// The call must be owned by a shared_ptr, as it is here, or Forward could not obtain a reference
// to it. The user agent is not set here, and the address object is shared with the caller, so
// later name changes show there too.
WJCallRef WJCall::createCallWithId(int callId, const AddressOfRecordRef& remoteAddress, bool incoming, bool hasVideo)
{
    auto call = std::make_shared<WJCall>();
    call->m_nCallId = callId;
    call->m_pRemoteAddress = remoteAddress;
    call->m_bIncoming = incoming;
    call->m_bHasVideo = hasVideo;
    call->m_bShowSelfViewPIP = true;
    return call;
}

WJCall::WJCall() : m_StartDate(Clock::now()) {}

// States that are not listed, such as ended, give false through the default branch, so a newly
// added state is not present until it is entered here.
bool WJCall::isPresentCall() const
{
    switch (m_nState) {
    case kStateOnCall:
    case kStateNew:
    case kStateOnHold:
    case kStateHoldInProgress:
    case kStateJoinRequested:
    case kStatePreserved:
        return true;
    default:
        return false;
    }
}

// Does nothing, without a log line, when there is no user agent or the object is not owned by a
// shared_ptr. The local reference keeps the call alive during the action, even if the agent's work
// makes the cache drop it.
template <class F>
void WJCall::Forward(F&& action)
{
    WJCallRef self = weak_from_this().lock();
    if (m_pUserAgent != nullptr && self)
        action(*m_pUserAgent, self);
}

void WJCall::answerCallWithAudio()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.answerCallWithAudio(self); });
}

void WJCall::answerCallWithVideo()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.answerCallWithVideo(self); });
}

void WJCall::escalateCalltoVideo()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.escalateCalltoVideo(self); });
}

void WJCall::deEscalateCalltoAudio()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.deEscalateCalltoAudio(self); });
}

// The call is not marked as ended here; the request just goes to the agent.
void WJCall::endCall()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.endCall(self); });
}

void WJCall::muteAudio()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.muteAudio(self); });
}

void WJCall::unmuteAudio()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.unmuteAudio(self); });
}

void WJCall::pauseVideo()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.pauseVideo(self); });
}

void WJCall::unPauseVideo()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.unPauseVideo(self); });
}

void WJCall::joinCall()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.joinCall(self); });
}

void WJCall::holdCall()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.holdCall(self); });
}

void WJCall::resumeCall()
{
    Forward([](UserAgent& agent, const WJCallRef& self) { agent.resumeCall(self); });
}

// Capturing by reference is sound here and in the next two methods because Forward runs the action
// before it returns. An action kept for later would need copies.
void WJCall::transferToExtension(const std::string& extension)
{
    Forward([&](UserAgent& agent, const WJCallRef& self) { agent.transferCallToExtension(self, extension); });
}

void WJCall::transferToExistingCall(const WJCallRef& target)
{
    Forward([&](UserAgent& agent, const WJCallRef& self) { agent.transferCallToExistingCall(self, target); });
}

// CallCache uses this to send the front pending call into a conference.
void WJCall::conferenceWith(int conferenceId)
{
    Forward([&](UserAgent& agent, const WJCallRef& self) { agent.addCallToConferenceWithId(self, conferenceId); });
}

// A bridged call must be in the join requested state and another call in the new state; otherwise
// the report is ignored. A repeated report therefore finds the call already on call and does not
// restart its clock.
void WJCall::updateEstablishedCallState()
{
    const int expected = m_bBridged ? kStateJoinRequested : kStateNew;
    if (m_nState != expected)
        return;
    m_nState = kStateOnCall;
    // Replaces the time of construction, so the duration counts from establishment and leaves out
    // the ringing.
    m_StartDate = Clock::now();
}

// Concerns outgoing calls and takes over the name alone. The emptiness test is needed because
// displayNameDiffersFromExtension is true for an empty name. For extension "1001" a reported
// "Reception" is taken, a reported "1001" is not.
void WJCall::updateRemoteAddressUsingCreatedRemoteAddress(const AddressOfRecordRef& address)
{
    if (m_bIncoming || !address || !m_pRemoteAddress)
        return;
    if (!address->displayName().empty() && address->displayNameDiffersFromExtension())
        m_pRemoteAddress->setDisplayName(address->displayName());
}

void WJCall::updateRemoteAddressUsingEstablishedRemoteAddress(const AddressOfRecordRef& address)
{
    if (!address)
        return;
    if (m_bIncoming) {
        // An answer's report that names nobody (the core's own, sent as it answers) keeps the name
        // the alert showed.
        if (m_pRemoteAddress && !address->displayName().empty() && address->displayNameDiffersFromExtension())
            m_pRemoteAddress->setDisplayName(address->displayName());
    } else if (m_bBridged) {
        // An outgoing bridged call takes the whole reported address, dialled number included; an
        // outgoing call that is not bridged keeps what it has.
        m_pRemoteAddress = address;
    }
}

// Edits the passed record itself and then adopts it, so the caller's object changes too. The old
// record is replaced last, because its number and name are still read before that.
void WJCall::updateRemoteAddressUsingUpdatedRemoteAddress(const AddressOfRecordRef& address)
{
    if (!address)
        return;
    if (conference() && !address->hasDisplayName())
        address->setDisplayName("CONFERENCE");
    // The dialled number and the name the user knows survive an update that names the same number.
    if (m_pRemoteAddress && m_pRemoteAddress->hasSameE164NormalizedExtension(*address) &&
        m_pRemoteAddress->hasDialedNumber()) {
        address->setDialedNumber(m_pRemoteAddress->dialedNumber());
        // A reported name that is merely the number in some notation gives way to the known name;
        // a real new name stays.
        if (!address->displayNameDiffersFromExtensionUsingE164())
            address->setDisplayName(m_pRemoteAddress->displayName());
    }
    m_pRemoteAddress = address;
}

// An incoming, unbridged call with id 12, state 3 and audio state 0 reads "CALL[12]+[I:+A
// Reception/1001]".
std::string WJCall::description() const
{
    // States 5 (ended) and 6 (preserved) have marks of their own; any other value reads "?".
    static constexpr char kStateMarks[] = "^v=+-.*";
    // The range check keeps the index inside the seven marks; a state added after the preserved
    // one needs a mark of its own and a wider check.
    const char state = (m_nState >= 0 && m_nState <= kStatePreserved) ? kStateMarks[m_nState] : '?';
    const char direction = m_bIncoming ? 'I' : 'O';
    const char audio = m_nAudioState == 1 ? 'M' : 'A';
    // Large enough for the fixed text and the numbers; the far party's text has no fixed length
    // and is therefore joined as a string below.
    char head[96];
    if (conference()) {
        std::snprintf(head, sizeof head, "CONFERENCE[%d:%d]+[%c:%c%c]", m_nConferenceId, m_nCallId, direction, state,
                      audio);
        return head;
    }
    std::snprintf(head, sizeof head, "CALL[%d]+[%c%c%c%c ", m_nCallId, direction, m_bBridged ? '#' : ':', state,
                  audio);
    return std::string(head) + (m_pRemoteAddress ? m_pRemoteAddress->description() : "(none)") + "]";
}

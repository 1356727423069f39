// The call operations and call queries of the service: each operation builds one core request or
// event from a call or an address and posts it; the answers come back to the session handlers. A
// call that is none sends nothing.

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "useragent/MessageMapper/WJMessages.h"
#include "useragent/StringExtensions.h"
#include "useragent/TorvixService/TorvixService.h"
#include "useragent/WJCoreLogger.h"

namespace {

// Session requests go to the active signalling manager only.
constexpr int kActiveSignalingManager = -1;
constexpr int kAllSignalingManagers = -2;

Utils::CStringW ToWide(const std::string& text) { return CString::CStringWithNSString(text).value_or(Utils::CStringW()); }


// The media actions: whether the request names the call's conference when it has one.
struct MediaAction {
    Msg::etMEDIA_ACTION action;
    Msg::etMEDIA_TYPE mediaType;
    bool withConference;
};

constexpr MediaAction kEscalate{Msg::eMEDIA_ACTION_START, Msg::eMEDIA_TYPE_VIDEO, false};
constexpr MediaAction kDeEscalate{Msg::eMEDIA_ACTION_STOP, Msg::eMEDIA_TYPE_VIDEO, false};
constexpr MediaAction kMuteAudio{Msg::eMEDIA_ACTION_MUTE, Msg::eMEDIA_TYPE_AUDIO, true};
constexpr MediaAction kUnmuteAudio{Msg::eMEDIA_ACTION_UNMUTE, Msg::eMEDIA_TYPE_AUDIO, true};
constexpr MediaAction kPauseVideo{Msg::eMEDIA_ACTION_MUTE, Msg::eMEDIA_TYPE_VIDEO, true};
constexpr MediaAction kUnpauseVideo{Msg::eMEDIA_ACTION_UNMUTE, Msg::eMEDIA_TYPE_VIDEO, true};

} // namespace

// The call's media action; false for no call.
template <class Action>
bool TorvixService::SendMediaAction(const WJCallRef& call, const Action& action)
{
    if (!call)
        return false;
    Msg::CSessionMediaActionRequest request;
    request.connectionId = call->callId();
    if (action.withConference && call->conferenceId() >= 0) {
        request.conferenceId = call->conferenceId();
        request.hasConferenceId = true;
    }
    request.action = action.action;
    request.mediaType = action.mediaType;
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
    return true;
}

// A conference is asked as a whole by its conference id, any other call by its session id.
template <class ConferenceRequest, class CallRequest>
void TorvixService::SendForCallOrConference(const WJCallRef& call, const char* tag, const char* conferenceName,
                                            const char* callName)
{
    if (!call)
        return;
    WJCoreLogger::logTraceInMethod(tag, "(%s) %s\n", call->conference() ? conferenceName : callName,
                                   call->description().c_str());
    if (call->conference()) {
        ConferenceRequest request;
        request.conferenceId = call->conferenceId();
        request.targetId = kActiveSignalingManager;
        SendRequest(request);
        return;
    }
    CallRequest request;
    request.connectionId = call->callId();
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
}

void TorvixService::answerCallWithAudio(const WJCallRef& call)
{
    if (!call)
        return;
    call->setHasVideo(false);
    Msg::CAcceptSessionRequest request;
    request.connectionId = call->callId();
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
}

void TorvixService::answerCallWithVideo(const WJCallRef& call)
{
    if (!call)
        return;
    Msg::CAcceptSessionRequest request;
    request.connectionId = call->callId();
    request.mediaType = L"video";
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
}

void TorvixService::escalateCalltoVideo(const WJCallRef& call) { SendMediaAction(call, kEscalate); }
void TorvixService::deEscalateCalltoAudio(const WJCallRef& call) { SendMediaAction(call, kDeEscalate); }
void TorvixService::pauseVideo(const WJCallRef& call) { SendMediaAction(call, kPauseVideo); }
void TorvixService::unPauseVideo(const WJCallRef& call) { SendMediaAction(call, kUnpauseVideo); }

void TorvixService::muteAudio(const WJCallRef& call)
{
    // The call shows muted at once, whether or not the request could be posted.
    if (SendMediaAction(call, kMuteAudio))
        call->setAudioState(1);
}

void TorvixService::unmuteAudio(const WJCallRef& call)
{
    if (SendMediaAction(call, kUnmuteAudio))
        call->setAudioState(0);
}

void TorvixService::endCall(const WJCallRef& call)
{
    constexpr const char* kTag = "-[TorvixService(Calls) endCall:]";
    if (!call)
        return;
    if (call->conference()) {
        WJCoreLogger::logTraceInMethod(kTag, "(CEndConferenceRequest) %s\n", call->description().c_str());
        Msg::CEndConferenceRequest request;
        request.conferenceId = call->conferenceId();
        SendRequest(request);
        return;
    }
    WJCoreLogger::logTraceInMethod(kTag, "(CEndSessionRequest) %s\n", call->description().c_str());
    if (call->incoming() && !call->isAnswered() && !call->bridged())
        call->setRejected(true);
    Msg::CEndSessionRequest request;
    request.connectionId = call->callId();
    request.targetId = kAllSignalingManagers;
    SendRequest(request);
}

void TorvixService::joinCall(const WJCallRef& call)
{
    if (!call)
        return;
    Msg::CJoinSessionRequest request;
    request.connectionId = call->callId();
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
    call->setStateCall(WJCall::kStateJoinRequested);
}

void TorvixService::holdCall(const WJCallRef& call)
{
    SendForCallOrConference<Msg::CConferenceHoldRequest, Msg::CHoldSessionRequest>(
        call, "-[TorvixService(Calls) holdCall:]", "CConferenceHoldRequest", "CHoldSessionRequest");
}

void TorvixService::resumeCall(const WJCallRef& call)
{
    SendForCallOrConference<Msg::CConferenceUnholdRequest, Msg::CUnholdSessionRequest>(
        call, "-[TorvixService(Calls) resumeCall:]", "CConferenceUnholdRequest", "CUnholdSessionRequest");
}

void TorvixService::transferCallToExtension(const WJCallRef& call, const std::string& extension)
{
    if (!call)
        return;
    call->setTransferTarget(extension);
    Msg::CTransferSessionRequest request;
    request.connectionId = call->callId();
    request.transferTarget = ToWide(extension);
    const bool rules = shouldDialingRulesBeApplied();
    request.applyDialingRules = rules;
    request.hasApplyDialingRules = rules;
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
}

void TorvixService::transferCallToExistingCall(const WJCallRef& call, const WJCallRef& target)
{
    if (!call || !target)
        return;
    if (const AddressOfRecordRef& other = target->remoteAddress()) {
        const std::string number = other->extension();
        call->setTransferTarget(number.empty() ? other->displayName() : number);
    }
    Msg::CTransferSessionRequest request;
    request.connectionId = call->callId();
    request.transferTargetConnectionId = target->callId();
    request.hasTransferTargetConnectionId = true;
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
}

void TorvixService::addCallToConferenceWithId(const WJCallRef& call, int conferenceId)
{
    if (!call)
        return;
    WJCoreLogger::logTraceInMethod("-[TorvixService(Calls) addCall:toConferenceWithId:]",
                                   "Moving participant %s into conference with confernece Id%d\n",
                                   call->description().c_str(), conferenceId);
    Msg::CMoveSessionToConferenceRequest request;
    request.conferenceId = conferenceId;
    request.connectionId = call->callId();
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
}

int TorvixService::SendCreateConferenceRequest()
{
    Msg::CCreateConferenceRequest request;
    request.targetId = kActiveSignalingManager;
    return SendRequest(request);
}

void TorvixService::conferenceOtherCallsWithCall(const WJCallRef& call)
{
    ConferencePendingCallsVisitor visitor(call);
    m_CallCache.accept(visitor);
    m_CallCache.setPendingSessionsForConference(visitor.pendingCallsList());
    const WJCallRef& host = visitor.conferenceHost();
    if (host && host->conferenceId() > 0)
        m_CallCache.moveNextSessionToConferenceWithConferenceId(host->conferenceId());
    else
        SendCreateConferenceRequest();
}

void TorvixService::PlaceCall(const AddressOfRecordRef& address, bool applyDialingRules, bool video)
{
    const char* tag = video ? "-[TorvixService(Calls) placeVideoCallWithAddress:andApplyDialingRules:]"
                            : "-[TorvixService(Calls) placeAudioCallWithAddress:andApplyDialingRules:]";
    WJCoreLogger::logTraceInMethod(tag, "Calling: %s\n", address ? address->description().c_str() : "(none)");
    if (video && !address)
        return;
    Msg::CCreateSessionRequest request;
    if (address) {
        const std::string extension = address->extension();
        request.remoteAddress = ToWide(extension);
        request.remoteDisplayName = ToWide(address->displayName().empty() ? extension : address->displayName());
    }
    request.mediaType = video ? L"video" : L"audio";
    for (const WJCallRef& call : m_CallCache.allCalls())
        if (call && !call->incoming() && !call->isAnswered() && !call->bridged() && !call->conference() &&
            !call->isRefusedBeforeAnswer() && call->stateCall() != WJCall::kStateEnded)
            m_RingingAtNewCall.insert(call->callId());
    const bool rules = applyDialingRules && shouldDialingRulesBeApplied();
    request.applyDialingRules = rules;
    request.hasApplyDialingRules = rules;
    request.targetId = kActiveSignalingManager;
    SendRequest(request);
}

void TorvixService::placeAudioCallWithAddress(const AddressOfRecordRef& address, bool applyDialingRules)
{
    PlaceCall(address, applyDialingRules, false);
}

void TorvixService::placeVideoCallWithAddress(const AddressOfRecordRef& address, bool applyDialingRules)
{
    PlaceCall(address, applyDialingRules, true);
}

void TorvixService::placeCallToVoiceMail()
{
    const std::string number = CString::stringWithSCString(
        Config::CConfigurationManager::Instance()->GetStringParameter(Config::eMessagingAppPhoneNumber,
                                                                      Utils::CStringW()));
    if (number.empty()) {
        Report().noVoiceMailNumberConfigured(this);
        return;
    }
    // A call to the number still being set up is the voice-mail call already asked for.
    const WJCallRef existing = m_CallCache.findCallWithNumber(number);
    if (existing && existing->stateCall() == WJCall::kStateNew)
        return;
    placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension(number, WJMessages::localizedString("Voicemail")),
                              true);
}

void TorvixService::applyDialingRulesToNumber(const std::string& number)
{
    Msg::CApplyDialingRulesRequest request;
    request.number = ToWide(number);
    SendRequest(request);
}

bool TorvixService::ShouldSendDTMF() { return hasActiveNonHeldCalls() || hasRingingCalls(); }

int TorvixService::AsciiValueOfDigit(int digit)
{
    if (digit >= 0 && digit <= 9)
        return '0' + digit;
    switch (digit) {
    case 10:
        return '*';
    case 11:
        return '#';
    case 12:
        return '0';
    default:
        return -1;
    }
}

void TorvixService::digitPressed(int digit)
{
    const DTMFStringConvertor convertor;
    if (ShouldSendDTMF()) {
        const int ascii = AsciiValueOfDigit(digit);
        if (ascii == -1)
            return;
        Msg::CDigitPressedEvent event;
        event.digit = ascii;
        event.targetId = kActiveSignalingManager;
        m_Sender.sendMessage(&event);
        return;
    }
    // No call to send tones into: the key is part of the number being dialled.
    Report().postDigitToDial(this, digit == 12 ? "+" : convertor.stringTranslationOfDigit(digit));
}

// ---- Queries ----

WJCallList TorvixService::heldCalls()
{
    HeldCallsListVisitor visitor(false, false);
    m_CallCache.accept(visitor);
    return visitor.heldCallsList();
}

WJCallList TorvixService::heldCallsExcludingConferenceCalls()
{
    HeldCallsListVisitor visitor(true, false);
    m_CallCache.accept(visitor);
    return visitor.heldCallsList();
}

WJCallList TorvixService::heldVideoCallsList()
{
    HeldCallsListVisitor visitor(false, true);
    m_CallCache.accept(visitor);
    return visitor.heldCallsList();
}

WJCallList TorvixService::presentCallsList()
{
    PresentCallsListVisitor visitor;
    m_CallCache.accept(visitor);
    return visitor.presentCallsList();
}

bool TorvixService::hasActiveCalls()
{
    HasActiveCallsVisitor visitor;
    m_CallCache.accept(visitor);
    return visitor.hasActiveCalls();
}

bool TorvixService::hasActiveNonHeldCalls()
{
    HasOnStateCallVisitor visitor;
    m_CallCache.accept(visitor);
    return visitor.hasOnStateCall();
}

bool TorvixService::hasRingingCalls()
{
    HasRingingCallVisitor visitor;
    m_CallCache.accept(visitor);
    return visitor.hasRingingCalls();
}

WJCallRef TorvixService::currentCall()
{
    for (const WJCallRef& call : m_CallCache.allCalls())
        if (call->isStateOnCall() || call->stateCall() == WJCall::kStateNew || call->isOnHold())
            return call;
    return nullptr;
}

WJCallRef TorvixService::conferenceCall()
{
    ConferenceCallVisitor visitor;
    m_CallCache.accept(visitor);
    return visitor.conferenceCall();
}

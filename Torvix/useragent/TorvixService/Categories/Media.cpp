/*
 * Turns the core's media messages into changes on cached calls and callbacks to the user agent
 * delegate, and posts the requests that start and end metric monitoring. Messages enter through
 * processMediaMessages, whose table picks a handler by type, while the three session answers
 * arrive as direct calls. Most handlers look the call up by connection id, but the mute response
 * and the audio quality event go to the active call. Where a handler changes a call, it does so
 * before the matching callback, so a delegate reading the call sees the new state. The class keeps
 * only a reference to the service context, so what lasts between messages lives in the calls.
 */
#include "useragent/TorvixService/Categories/Media.h"

#include "bus/MessageDispatch.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "useragent/Calls/CallCache.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgentDelegate.h"
#include "useragent/WJCoreLogger.h"

namespace {

// The handlers cast a message's media type or action to int before comparing, so these values must
// stay equal to the numbers the messages carry.
constexpr int kMediaAudio = 0;
constexpr int kMediaVideo = 1;
constexpr int kActionStart = 1;
constexpr int kActionStop = 2;
constexpr int kActionMute = 3;
constexpr int kActionUnmute = 4;

// The start and end requests are separate types with the same two fields, so one template fills
// either. Another Request type needs XPathQuery and eventFrequency to compile.
template <class Request>
void PostMonitor(ITorvixServiceContext& service, int frequency, const Utils::CStringW& xpath)
{
    Request request;
    request.XPathQuery = xpath;
    // The cast checks no range: a number outside the enum goes into the request as it is, so
    // callers must pass a valid code.
    request.eventFrequency = static_cast<Msg::etMETRIC_SUB_FREQUENCY>(frequency);
    service.SendRequest(request);
}

// Gives an empty call a printable text. It returns by value, so a caller using c_str() must do so
// within the same expression, as the log calls here do.
std::string Text(const WJCallRef& call) { return call ? call->description() : std::string("(null)"); }

// Asked before callbacks that a delegate may leave out. The callbacks made without this test are
// expected of every delegate.
bool Takes(UserAgentDelegate& delegate, UserAgentDelegate::Callback callback) { return delegate.respondsTo(callback); }

} // namespace

// Nested in the class so that its rows can name the private handlers. A handler may take its
// message by const reference or, like the metric one, by plain pointer. A further message type
// needs a row here as well as its handler.
struct TorvixServiceMedia::CRows {
    using Self = TorvixServiceMedia;
    using Dispatch =
        Bus::CDispatch<Self, Bus::On<Msg::CMuteMediaResponse, &Self::processMuteMediaResponse>,
                       Bus::On<Msg::CMuteStateEvent, &Self::processOnMute>,
                       Bus::On<Msg::CSessionRemoteMuteEvent, &Self::processRemoteMuteEvent>,
                       Bus::On<Msg::CSessionMediaVideoActivityEvent, &Self::processMediaVideoActivityEvent>,
                       Bus::On<Msg::CMediaMetricEvent, &Self::processMediaMetricEvent>,
                       Bus::On<Msg::CMediaAudioQualityEvent, &Self::processAudioQualityEvent>>;
};

// ---- The metric subscription ----

void TorvixServiceMedia::startMetricMonitorWithEventFrequency(int frequency, const Utils::CStringW& xpath)
{
    PostMonitor<Msg::CStartMetricMonitorRequest>(m_Service, frequency, xpath);
}

void TorvixServiceMedia::endMetricMonitorWithEventFrequency(int frequency, const Utils::CStringW& xpath)
{
    PostMonitor<Msg::CEndMetricMonitorRequest>(m_Service, frequency, xpath);
}

void TorvixServiceMedia::startAudioVideoMetricSubscription()
{
    startMetricMonitorWithEventFrequency(kAudioVideoMetricFrequency, kAudioVideoMetricXPath);
}

// Sends the same frequency and XPath as the start, so both requests describe one subscription.
// Change the shared constants rather than one of the two calls.
void TorvixServiceMedia::endAudioVideoMetricSubscription()
{
    endMetricMonitorWithEventFrequency(kAudioVideoMetricFrequency, kAudioVideoMetricXPath);
}

// ---- The core's media messages ----

void TorvixServiceMedia::processMediaMessages(Msg::CBaseMessage* message)
{
    CRows::Dispatch::Deliver(*this, message, Bus::kSilent);
}

// The event's content logged, then its call; a missing call is logged as an error.
WJCallRef TorvixServiceMedia::LookupLogged(const char* tag, const char* eventName, int connectionId, int sessionId)
{
    // Logged before the lookup, so the ids reach the log even when no call matches them.
    WJCoreLogger::logDebugInMethod(tag, "(%s) Content (callId: %i, sessionId: %i).\n", eventName, connectionId,
                                   sessionId);
    const WJCallRef call = Lookup(connectionId);
    if (!call)
        WJCoreLogger::logErrorInMethod(tag, "-ERROR- No call (callId: %d, sessionId: %d) found.\n", connectionId,
                                       sessionId);
    return call;
}

// The result can be empty, since an event may name a call the cache does not hold. Test it before
// changing the call.
WJCallRef TorvixServiceMedia::Lookup(int connectionId)
{
    return m_Service.callCache().lookupPossibleCallWithId(connectionId);
}

void TorvixServiceMedia::processMuteMediaResponse(const Msg::CMuteMediaResponse& response)
{
    const WJCallRef active = m_Service.callCache().activeCall();
    UserAgentDelegate& delegate = m_Service.Report();
    // A reason counts only when it is present and not zero: an absent reason or a reason of 0 ends
    // here without a callback.
    if (active && response.hasReasonVideo && response.reasonVideo != 0 &&
        Takes(delegate, UserAgentDelegate::Callback::videoMidCallActionNotAllowedAtMoment))
        delegate.videoMidCallActionNotAllowedAtMoment(m_Service.userAgent(), active);
}

// Audio and video are handled apart: an event may carry either flag or both, and with both the
// audio callback comes first. An absent flag leaves its side alone. For example, audioMuted true
// with no video flag gives setMuted(true) and callAudioMuted, and the local video state stays as
// it was.
void TorvixServiceMedia::processOnMute(const Msg::CMuteStateEvent& event)
{
    UserAgentDelegate& delegate = m_Service.Report();
    UserAgent* agent = m_Service.userAgent();
    if (event.hasAudioMuted) {
        const WJCallRef call = Lookup(event.connectionId);
        if (!call)
            return;
        call->setMuted(event.audioMuted);
        if (event.audioMuted)
            delegate.callAudioMuted(agent, call);
        else
            delegate.callAudioUnMuted(agent, call);
    }
    if (event.hasVideoMuted) {
        const WJCallRef call = Lookup(event.connectionId);
        if (!call)
            return;
        // In the video states 1 is paused and 0 is running, for the local and the remote side
        // alike.
        call->setLocalVideoState(event.videoMuted ? 1 : 0);
        if (event.videoMuted)
            delegate.videoIsPaused(agent);
        else
            delegate.videoIsUnPaused(agent);
    }
}

void TorvixServiceMedia::processRemoteMuteEvent(const Msg::CSessionRemoteMuteEvent& event)
{
    constexpr const char* kTag = "-[TorvixService(MultiMedia) processRemoteMuteEvent:]";
    const WJCallRef call = LookupLogged(kTag, "CSessionRemoteMuteEvent", event.connectionId, event.sessionId);
    if (!call)
        return;
    // Only the picture's pause is told here, and an event without it counts as a resume.
    call->setRemoteVideoState(event.videoMuted ? 1 : 0);
    if (event.videoMuted)
        m_Service.Report().remoteVideoIsPaused(m_Service.userAgent(), call);
    else
        m_Service.Report().remoteVideoIsUnPaused(m_Service.userAgent(), call);
}

void TorvixServiceMedia::processMediaVideoActivityEvent(const Msg::CSessionMediaVideoActivityEvent& event)
{
    constexpr const char* kTag = "-[TorvixService(MultiMedia) processMediaVideoActivityEvent:]";
    const WJCallRef call = LookupLogged(kTag, "CSessionMediaVideoActivityEvent", event.connectionId, event.sessionId);
    if (!call)
        return;
    WJCoreLogger::logDebugInMethod(kTag, "Video Activity on call %s.\n", Text(call).c_str());
    UserAgentDelegate& delegate = m_Service.Report();
    UserAgent* agent = m_Service.userAgent();
    // An active event can bring up to two pause or resume callbacks, local before remote. An
    // inactive one has a fixed pair of callbacks and does not read the mute fields.
    if (event.videoActive) {
        // Video seen as active also marks the call as having video. Among these handlers, only
        // processMediaRemovedFromSessionEvent takes that mark away.
        call->setHasVideo(true);
        call->setVideoActive(true);
        // Without this flag videoLocalMuted says nothing, so the earlier local state stays and no
        // callback is made. The remote flag below works the same way.
        if (event.hasVideoLocalMuted) {
            call->setLocalVideoState(event.videoLocalMuted ? 1 : 0);
            if (event.videoLocalMuted)
                delegate.videoIsPaused(agent);
            else
                delegate.videoIsUnPaused(agent);
        }
        if (event.hasVideoRemoteMuted) {
            call->setRemoteVideoState(event.videoRemoteMuted ? 1 : 0);
            if (event.videoRemoteMuted)
                delegate.remoteVideoIsPaused(agent, call);
            else
                delegate.remoteVideoIsUnPaused(agent, call);
        }
    } else {
        // Inactive is not removed: the call keeps its has-video mark, while the far picture is set
        // to paused (1) because nothing is arriving to show.
        call->setVideoActive(false);
        call->setRemoteVideoState(1);
        delegate.videoInActive(agent, call);
        delegate.remoteVideoIsPaused(agent, call);
    }
    WJCoreLogger::logDebugInMethod(kTag, "%s was updated from video activity.\n", Text(call).c_str());
    // Comes last in both branches, once the call's states are settled and the narrower callbacks
    // are made.
    delegate.videoCallActivity(agent, call);
}

// Handed on by the session handlers: the answer to a media action on a call.
void TorvixServiceMedia::processSessionMediaActionResponse(const Msg::CSessionMediaActionResponse& response)
{
    UserAgentDelegate& delegate = m_Service.Report();
    UserAgent* agent = m_Service.userAgent();
    const int status = response.statusCode;
    // Everything but audio takes this branch, so a type other than 0 and 1 is treated as video. A
    // status other than 0 is a refusal, and the action is not looked at then.
    if (static_cast<int>(response.mediaType) != kMediaAudio) {
        const WJCallRef call = Lookup(response.connectionId);
        if (status != 0) {
            if (Takes(delegate, UserAgentDelegate::Callback::videoMidCallActionNotAllowedAtMoment))
                delegate.videoMidCallActionNotAllowedAtMoment(agent, call);
            return;
        }
        const int action = static_cast<int>(response.action);
        // Only start and stop are told on success. A mute or unmute of video, or a callback the
        // delegate does not take, ends without a report.
        if (action == kActionStart && Takes(delegate, UserAgentDelegate::Callback::callEscalationToVideoInitiated))
            delegate.callEscalationToVideoInitiated(call);
        else if (action == kActionStop &&
                 Takes(delegate, UserAgentDelegate::Callback::callDeEscalationToAudioInitiated))
            delegate.callDeEscalationToAudioInitiated(call);
        return;
    }
    // An accepted audio action changes nothing here. The muted flag follows the CMuteStateEvent
    // handled in processOnMute.
    if (status == 0)
        return;
    const WJCallRef call = Lookup(response.connectionId);
    if (!call)
        return;
    // A refused mute leaves the call as it was: unmuted after a mute, muted after an unmute.
    const int action = static_cast<int>(response.action);
    // Action 3 with a non-zero status gives setMuted(false) and callAudioUnMuted, and action 4
    // gives the reverse. This also corrects an interface that showed the new state early. Start
    // and stop of audio fall through untouched.
    if (action == kActionMute) {
        call->setMuted(false);
        delegate.callAudioUnMuted(agent, call);
    } else if (action == kActionUnmute) {
        call->setMuted(true);
        delegate.callAudioMuted(agent, call);
    }
}

// The video call that a session's media event names, or none (logged): the two events share
// their checks and texts, differing in the event's name.
WJCallRef TorvixServiceMedia::VideoCallOf(int connectionId, int mediaType, const char* eventName)
{
    // For "MediaRemovedFromSessionEvent" the tag reads "-[TorvixService(MultiMedia)
    // processMediaRemovedFromSessionEvent:]". The named string keeps the text alive for the log
    // calls below.
    const std::string tag = std::string("-[TorvixService(MultiMedia) process") + eventName + ":]";
    const WJCallRef call = Lookup(connectionId);
    if (!call) {
        WJCoreLogger::logDebugInMethod(tag.c_str(), " Ignoring %s received for Unrecognized Call.\n ", eventName);
        return nullptr;
    }
    // The call is checked before the media type, so an audio event for an unknown call is logged
    // as unrecognized. With a known call, media type 0 stops here and the caller does nothing.
    if (mediaType != kMediaVideo) {
        WJCoreLogger::logDebugInMethod(tag.c_str(), "process%s does not handle media other than Video. \n", eventName);
        return nullptr;
    }
    WJCoreLogger::logDebugInMethod(tag.c_str(), "process%s Video Removed from the call %s (Call Id: %i). \n", eventName,
                                   Text(call).c_str(), connectionId);
    return call;
}

void TorvixServiceMedia::processMediaRemovedFromSessionEvent(const Msg::CMediaRemovedFromSessionEvent& event)
{
    const WJCallRef call =
        VideoCallOf(event.connectionId, static_cast<int>(event.mediaType), "MediaRemovedFromSessionEvent");
    if (!call)
        return;
    // Cleared before the callback, so the delegate finds a call without video when it is told.
    call->setHasVideo(false);
    m_Service.Report().videoRemoved(m_Service.userAgent(), call);
}

void TorvixServiceMedia::processAddMediaToSessionFailedEvent(const Msg::CAddMediaToSessionFailedEvent& event)
{
    // A failed addition leaves the call's flags alone, and only the delegate hears of it.
    if (const WJCallRef call =
            VideoCallOf(event.connectionId, static_cast<int>(event.mediaType), "AddMediaToSessionFailedEvent"))
        m_Service.Report().videoEscalationFailed(m_Service.userAgent(), call);
}

// The whole event as the catalogue writes it, for the quality window to read back.
void TorvixServiceMedia::processMediaMetricEvent(Msg::CMediaMetricEvent* event)
{
    UserAgentDelegate& delegate = m_Service.Report();
    // The event is serialized only when the delegate takes the callback, which spares the work for
    // each metric event nobody listens to.
    if (Takes(delegate, UserAgentDelegate::Callback::mediaMetricUpdated))
        delegate.mediaMetricUpdated(m_Service.userAgent(), CString::stringWithSCString(event->Serialize()));
}

// Quality is the active call's, whatever call the event names.
void TorvixServiceMedia::processAudioQualityEvent(const Msg::CMediaAudioQualityEvent& event)
{
    constexpr const char* kTag = "-[TorvixService(MultiMedia) _processAudioQualityEvent:]";
    const WJCallRef active = m_Service.callCache().activeCall();
    // Without an active call the reading is dropped with a warning. It is not kept for a call that
    // becomes active later.
    if (!active) {
        WJCoreLogger::logWarnInMethod(kTag, "%s", "Received an audio quality message but no active voice session present\n");
        return;
    }
    WJCoreLogger::logDebugInMethod(kTag, "Audio quality received - %d\n", static_cast<int>(event.audioQuality));
    active->setQuality(static_cast<int>(event.audioQuality));
    m_Service.Report().callQualityUpdated(m_Service.userAgent(), active, false);
}

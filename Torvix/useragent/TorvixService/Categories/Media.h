#pragma once
// The service's media: the metric subscription of the call-quality window, and the core's media
// messages (category ctMEDIA) with the three session answers about media (category ctSESSION):
// mute, the far end's pause, video activity, escalation and its refusal, quality and metrics.
// Main thread only.

#include "core/StringW.h"
#include "useragent/TorvixService/Categories/TorvixServiceContext.h"
#include "useragent/UserAgentTypes.h"

namespace Msg {
class CMuteMediaResponse;
class CMuteStateEvent;
class CSessionRemoteMuteEvent;
class CSessionMediaVideoActivityEvent;
class CMediaMetricEvent;
class CMediaAudioQualityEvent;
class CSessionMediaActionResponse;
class CAddMediaToSessionFailedEvent;
class CMediaRemovedFromSessionEvent;
} // namespace Msg

class TorvixServiceMedia {
public:
    // The subscription of the call-quality window: every five seconds, audio and video.
    static constexpr int kAudioVideoMetricFrequency = 2;
    static constexpr const wchar_t* kAudioVideoMetricXPath =
        L"audioMediaMetrics/sessionMetrics | audioMediaMetrics/rxMetrics | audioMediaMetrics/txMetrics | "
        L"videoMediaMetrics/sessionMetrics | videoMediaMetrics/rxMetrics | videoMediaMetrics/txMetrics";

    explicit TorvixServiceMedia(ITorvixServiceContext& service) : m_Service(service) {}

    // The frequency is an etMETRIC_SUB_FREQUENCY code: 0 half a second, 1 one, 2 five, 3 thirty.
    void startMetricMonitorWithEventFrequency(int frequency, const Utils::CStringW& xpath);
    void endMetricMonitorWithEventFrequency(int frequency, const Utils::CStringW& xpath);
    void startAudioVideoMetricSubscription();
    void endAudioVideoMetricSubscription();

    void processMediaMessages(Msg::CBaseMessage* message);
    // The session category's answers about media, handed on by the session handlers.
    void processSessionMediaActionResponse(const Msg::CSessionMediaActionResponse& response);
    void processAddMediaToSessionFailedEvent(const Msg::CAddMediaToSessionFailedEvent& event);
    void processMediaRemovedFromSessionEvent(const Msg::CMediaRemovedFromSessionEvent& event);

private:
    struct CRows;

    WJCallRef Lookup(int connectionId);
    WJCallRef LookupLogged(const char* tag, const char* eventName, int connectionId, int sessionId);
    WJCallRef VideoCallOf(int connectionId, int mediaType, const char* eventName);
    void processMuteMediaResponse(const Msg::CMuteMediaResponse& response);
    void processOnMute(const Msg::CMuteStateEvent& event);
    void processRemoteMuteEvent(const Msg::CSessionRemoteMuteEvent& event);
    void processMediaVideoActivityEvent(const Msg::CSessionMediaVideoActivityEvent& event);
    void processMediaMetricEvent(Msg::CMediaMetricEvent* event);
    void processAudioQualityEvent(const Msg::CMediaAudioQualityEvent& event);

    ITorvixServiceContext& m_Service;
};

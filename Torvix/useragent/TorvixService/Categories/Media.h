#pragma once
// The service's media: the metric subscription of the call-quality window and the core's media
// messages (category ctMEDIA). Main thread only.

#include "core/StringW.h"
#include "useragent/TorvixService/Categories/TorvixServiceContext.h"

namespace Msg {
class CMediaMetricEvent;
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

private:
    struct CRows;

    void processMediaMetricEvent(Msg::CMediaMetricEvent* event);

    ITorvixServiceContext& m_Service;
};

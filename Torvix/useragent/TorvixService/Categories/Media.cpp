#include "useragent/TorvixService/Categories/Media.h"

#include "manager/message/MessageDispatch.h"
#include "message/catalogue/Media.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgentDelegate.h"

namespace {

template <class Request>
void PostMonitor(ITorvixServiceContext& service, int frequency, const Utils::CStringW& xpath)
{
    Request request;
    request.XPathQuery = xpath;
    request.eventFrequency = static_cast<Msg::etMETRIC_SUB_FREQUENCY>(frequency);
    service.SendRequest(request);
}

} // namespace

struct TorvixServiceMedia::CRows {
    using Self = TorvixServiceMedia;
    using Dispatch = Bus::CDispatch<Self, Bus::On<Msg::CMediaMetricEvent, &Self::processMediaMetricEvent>>;
};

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

void TorvixServiceMedia::endAudioVideoMetricSubscription()
{
    endMetricMonitorWithEventFrequency(kAudioVideoMetricFrequency, kAudioVideoMetricXPath);
}

void TorvixServiceMedia::processMediaMessages(Msg::CBaseMessage* message)
{
    CRows::Dispatch::Deliver(*this, message, Bus::kSilent);
}

// The whole event as the catalogue writes it, for the quality window to read back.
void TorvixServiceMedia::processMediaMetricEvent(Msg::CMediaMetricEvent* event)
{
    UserAgentDelegate& delegate = m_Service.Report();
    if (delegate.respondsTo(UserAgentDelegate::Callback::mediaMetricUpdated))
        delegate.mediaMetricUpdated(m_Service.userAgent(), CString::stringWithSCString(event->Serialize()));
}

#pragma once
// Owns the QoS adaptor and serves media-quality metrics on the bus: one-off queries and
// subscriptions reported at one of four fixed periods.

#include <atomic>
#include <memory>
#include <vector>

#include "adaptor/qos/QoSAdaptor.h"
#include "core/Array.h"
#include "core/SyncLock.h"
#include "core/media/MediaMetrics.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"
#include "message/InternalMessages.h"

namespace Msg {
class CAudioMediaMetrics;
class CVideoMediaMetrics;
class CGetCurrentSessionMediaMetricsRequest;
class CStartMetricMonitorRequest;
class CEndMetricMonitorRequest;
} // namespace Msg

namespace Media {
// Where the QoS manager reads the current session's metrics; the media manager implements it.
class IMediaMetricsSource {
public:
    virtual ~IMediaMetricsSource();
    // Media type 1 audio, 2 video, 3 both; 0 on success with the records (owned by the caller).
    virtual int GetCurrentSessionMetrics(Utils::CArray<CSessionMediaMetrics*>& metrics, int mediaType) = 0;
};
} // namespace Media

class CMetricSubscription {
public:
    bool operator==(const CMetricSubscription& other) const
    {
        return m_nClientId == other.m_nClientId && m_nAudio == other.m_nAudio && m_nVideo == other.m_nVideo;
    }
    int32_t m_nClientId = -1;
    int32_t m_nAudio = 0;
    int32_t m_nVideo = 0;
};

class CQoSManager : public IMessageListenerObserver {
public:
    static constexpr int kPeriodCount = 4;

    static CQoSManager* Instance();
    static void Destroy();

    bool Initialize();
    bool Terminate();
    void SetMediaManager(Media::IMediaMetricsSource* mediaManager);
    // 1 audio and 3 audio-and-video always; 2 video only while VideoEnableQOS is on.
    IBaseQoSAdaptor* GetQoSAdaptor(int mediaType);
    int GetCurrentSessionMetrics(Utils::CArray<Media::CSessionMediaMetrics*>& metrics, int mediaType);
    void OnMessageReceived(Msg::CBaseMessage* message) override;

    // A query text to its two selections; false for an empty query or an unknown path.
    static bool ConvertMetricQueryToEnums(const Utils::CStringW& query, int& audio, int& video);
    // The subscriptions of a period, for inspection.
    std::vector<CMetricSubscription> GetSubscriptions(int period);

private:
    CQoSManager();
    ~CQoSManager() override;

    void ProcessTimerMessage(Msg::CBaseMessage* message);
    void ProcessGetSessionMediaMetricsRequest(Msg::CGetCurrentSessionMediaMetricsRequest* request);
    void ProcessStartMetricsMonitorRequest(Msg::CStartMetricMonitorRequest* request);
    void ProcessEndMetricsMonitorRequest(Msg::CEndMetricMonitorRequest* request);
    bool GetMediaMetrics(int audio, int video, bool& hasAudio, Msg::CAudioMediaMetrics& audioMetrics, bool& hasVideo,
                         Msg::CVideoMediaMetrics& videoMetrics);
    // The selected records and parts marked present with their default values: what a report
    // carries when the metrics cannot be read. Whether either record is present.
    static bool SelectMediaMetricsByPath(int audio, int video, bool& hasAudio, Msg::CAudioMediaMetrics& audioMetrics,
                                         bool& hasVideo, Msg::CVideoMediaMetrics& videoMetrics);
    void SendMetricSubscriptionEvents(const std::vector<CMetricSubscription>& list);

    static CQoSManager* m_pSelf;

    CMessageListener m_Listener;
    Utils::CSyncLock m_Lock;
    std::unique_ptr<IBaseQoSAdaptor> m_pAdaptor;
    std::atomic<Media::IMediaMetricsSource*> m_pMediaManager{nullptr};
    // Subscription lists, one per period; used on the listener thread and under m_Lock.
    std::vector<CMetricSubscription> m_Lists[kPeriodCount];
    Msg::CTimerMessage m_Timers[kPeriodCount];
};

/*
 * Answers media-metric requests from the message bus and sends periodic metric reports to
 * subscribers. Requests and timer ticks enter through OnMessageReceived; a query text becomes an
 * audio and a video bit mask, and the masks decide what is read from the media source and copied
 * into the outgoing message. Start and end requests edit one subscription list per period under
 * m_Lock; a period's timer is posted with its first subscriber and cancelled with its last.
 * Initialize has to come before any start request, since it gives the timers their id, queue and
 * interval. Until SetMediaManager supplies a source, reads fail and reports carry default values.
 */
#include "manager/qos/QoSManager.h"

#include "core/Logger.h"
#include "core/TokenizedString.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "message/MessageCategory.h"
#include "message/MetricConverter.h"
#include "message/catalogue/Media.h"

namespace {

constexpr int kLogCategory = 43; // QOS

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// The row index is the number clients send as eventFrequency, the index into m_Lists and m_Timers,
// and the timer id, so reordering the rows changes what a client's number means. Number 2, for
// example, is the 5000 ms row.
const struct {
    unsigned int periodMs;
    const wchar_t* name;
} kPeriods[CQoSManager::kPeriodCount] = {{500, L"Half Second Metric Subscription Timer"},
                                          {1000, L"One Second Metric Subscription Timer"},
                                          {5000, L"Five Second Metric Subscription Timer"},
                                          {30000, L"Thirty Seconds Metric Subscription Timer"}};

// Guards the indexes that come from messages and callers: 0 to 3 pass, -1 and 4 do not.
bool ValidPeriod(int period) { return period >= 0 && period < CQoSManager::kPeriodCount; }

} // namespace

Media::IMediaMetricsSource::~IMediaMetricsSource() = default;

CQoSManager* CQoSManager::m_pSelf = nullptr;

// Creates the object on the first call. After Destroy, a further call builds a new one with empty
// lists and no media source, which needs Initialize and SetMediaManager again.
CQoSManager* CQoSManager::Instance()
{
    if (m_pSelf == nullptr)
        m_pSelf = new CQoSManager();
    return m_pSelf;
}

void CQoSManager::Destroy()
{
    // Deleting null does nothing, so this may run before Instance or twice. Pointers obtained from
    // Instance earlier dangle afterwards.
    delete m_pSelf;
    m_pSelf = nullptr;
}

CQoSManager::CQoSManager() = default;

CQoSManager::~CQoSManager()
{
    // The listener is ended before the timers are cancelled; in the reverse order a start request
    // handled in between could post a timer again.
    Terminate();
    for (auto& timer : m_Timers)
        timer.Cancel();
}

bool CQoSManager::Initialize()
{
    // Each step below first checks whether it has been done, so a repeated call keeps the adaptor,
    // the running listener and any pending timer.
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_pAdaptor)
        m_pAdaptor = std::make_unique<CLinuxQoSAdaptor>();
    // A queue id above zero is taken to mean that the listener already runs.
    if (m_Listener.GetQueueId() <= 0) {
        m_Listener.SetName(L"tQoSManager");
        m_Listener.SetStackSize(10000);
        Utils::CArray<int> categories;
        categories.Add(Msg::ctTIMER);
        categories.Add(Msg::ctMEDIA);
        m_Listener.SetMessageCategories(categories);
        // The observer is set before Run, so the first message delivered already has a receiver.
        m_Listener.SetObserver(this);
        m_Listener.Run();
    }
    // Comes after the listener block because the ticks are addressed to the listener's queue,
    // whose id is read here. Nothing is posted yet; that waits for a first subscriber.
    for (int i = 0; i < kPeriodCount; ++i)
        if (!m_Timers[i].IsPending())
            m_Timers[i].SetInfo(i, m_Listener.GetQueueId(), kPeriods[i].periodMs, kPeriods[i].name, -2);
    return true;
}

bool CQoSManager::Terminate()
{
    // Ends the listener alone: subscriptions, timers, adaptor and media source stay as they are.
    m_Listener.End();
    return true;
}

// The source is not owned here, and null detaches it. Readers load the pointer once and go on with
// that value, so a replaced source has to outlive the reads already under way.
void CQoSManager::SetMediaManager(Media::IMediaMetricsSource* mediaManager) { m_pMediaManager = mediaManager; }

// Types outside 1 to 3 give null, and so does every type before Initialize has made the adaptor.
// The manager keeps ownership of what it returns.
IBaseQoSAdaptor* CQoSManager::GetQoSAdaptor(int mediaType)
{
    if (mediaType == 1 || mediaType == 3)
        return m_pAdaptor.get();
    if (mediaType == 2 &&
        Config::CConfigurationManager::Instance()->GetBoolParameter(Config::eVideoEnableQOS, true))
        return m_pAdaptor.get();
    return nullptr;
}

int CQoSManager::GetCurrentSessionMetrics(Utils::CArray<Media::CSessionMediaMetrics*>& metrics, int mediaType)
{
    Media::IMediaMetricsSource* source = m_pMediaManager.load();
    // Zero means success, so a missing source is reported as 1.
    return source == nullptr ? 1 : source->GetCurrentSessionMetrics(metrics, mediaType);
}

std::vector<CMetricSubscription> CQoSManager::GetSubscriptions(int period)
{
    // The copy is made under the lock, so a caller can walk it while the listener thread edits the
    // list. An invalid period looks the same as one without subscribers.
    Utils::CSyncAutoLock guard(m_Lock);
    return ValidPeriod(period) ? m_Lists[period] : std::vector<CMetricSubscription>{};
}

// Splits the text at each '|' and ORs the selections of the pieces, so a query naming two paths
// selects the union of both. Empty pieces are dropped: "a||b" yields a and b, while "|" yields
// nothing and returns false. When a later piece is unknown, the outputs keep the bits gathered so
// far, so callers must not use them after false.
bool CQoSManager::ConvertMetricQueryToEnums(const Utils::CStringW& query, int& audio, int& video)
{
    audio = 0;
    video = 0;
    std::vector<std::wstring> pieces;
    std::wstring current;
    for (const wchar_t* p = static_cast<const wchar_t*>(query); p != nullptr && *p != 0; ++p) {
        if (*p == L'|') {
            if (!current.empty())
                pieces.push_back(current);
            current.clear();
        } else {
            current.push_back(*p);
        }
    }
    if (!current.empty())
        pieces.push_back(current);
    if (pieces.empty())
        return false;
    for (std::wstring piece : pieces) {
        // Codes below 33, the blank and the control characters, are cut from both ends, so "a | b"
        // reads like "a|b". The loop variable is a copy because of this trimming.
        while (!piece.empty() && piece.front() < 33)
            piece.erase(piece.begin());
        while (!piece.empty() && piece.back() < 33)
            piece.pop_back();
        int pieceAudio = 0, pieceVideo = 0;
        const bool matched = Media::CMetricConverter::PathToSelections(piece.c_str(), pieceAudio, pieceVideo);
        audio |= pieceAudio;
        video |= pieceVideo;
        if (!matched) {
            Log().Error(kLogCategory, L"ConvertMetricQueryToEnums Error Unexpected XPath Query %ls", piece.c_str());
            return false;
        }
    }
    return true;
}

// Fetches the source's records, copies the selected parts into the message records and frees the
// originals. True means that the read worked, not that there was anything to read: with no records
// both flags stay false.
bool CQoSManager::GetMediaMetrics(int audio, int video, bool& hasAudio, Msg::CAudioMediaMetrics& audioMetrics,
                                  bool& hasVideo, Msg::CVideoMediaMetrics& videoMetrics)
{
    hasAudio = false;
    hasVideo = false;
    Media::IMediaMetricsSource* source = m_pMediaManager.load();
    if (source == nullptr)
        return false;
    Utils::CArray<Media::CSessionMediaMetrics*> list;
    // Turns the masks into the source's media type: audio 2 with video 0 gives 1, audio 2 with
    // video 4 gives 3.
    const int type = (audio != 0 ? 1 : 0) | (video != 0 ? 2 : 0);
    const int result = source->GetCurrentSessionMetrics(list, type);
    // The loop runs after a failed read too, because records handed over along with an error still
    // have to be deleted; only the copying depends on the result.
    for (unsigned int i = 0; i < list.GetSize(); ++i) {
        if (result == 0) {
            // The record's dynamic type decides where it goes. One of neither kind sets no flag
            // and is just deleted.
            if (auto* a = dynamic_cast<Media::CAudioMediaMetrics*>(list[i])) {
                hasAudio = true;
                Media::CMetricConverter::CopyFromMediaToMsg(static_cast<Media::etAudioMediaMetricPaths>(audio), *a,
                                                            audioMetrics);
            } else if (auto* v = dynamic_cast<Media::CVideoMediaMetrics*>(list[i])) {
                hasVideo = true;
                Media::CMetricConverter::CopyFromMediaToMsg(static_cast<Media::etVideoMediaMetricPaths>(video), *v,
                                                            videoMetrics);
            }
        }
        delete list[i];
    }
    // The array still holds the deleted pointers, so it is emptied before it goes out of scope.
    list.RemoveAll();
    return result == 0;
}

// Audio 10 is 8 + 2, so it marks the real-time and receive parts. Audio 16 sets hasAudio but none
// of the four part flags.
bool CQoSManager::SelectMediaMetricsByPath(int audio, int video, bool& hasAudio, Msg::CAudioMediaMetrics& audioMetrics,
                                           bool& hasVideo, Msg::CVideoMediaMetrics& videoMetrics)
{
    hasAudio = audio != 0;
    audioMetrics.hasSessionMetrics = (audio & 1) != 0;
    audioMetrics.hasRxMetrics = (audio & 2) != 0;
    audioMetrics.hasTxMetrics = (audio & 4) != 0;
    audioMetrics.hasRealTimeMetrics = (audio & 8) != 0;
    hasVideo = video != 0;
    videoMetrics.hasSessionMetrics = (video & 1) != 0;
    videoMetrics.hasRxMetrics = (video & 2) != 0;
    videoMetrics.hasTxMetrics = (video & 4) != 0;
    return hasAudio || hasVideo;
}

// Reads the source anew for each subscription, since the masks differ. Both callers hold m_Lock,
// which keeps the list from changing under the loop.
void CQoSManager::SendMetricSubscriptionEvents(const std::vector<CMetricSubscription>& list)
{
    for (const CMetricSubscription& subscription : list) {
        Log().Debug(kLogCategory,
                    L"QoSmanager:SendMetricSubscriptionEvents. Requesting Media Metrics for current session.\n");
        Msg::CMediaMetricEvent event;
        // The cast names the base message's clientId, whatever the derived event may declare under
        // that name.
        static_cast<Msg::CBaseMessage&>(event).clientId = subscription.m_nClientId;
        // A report goes out whatever happens: unread, the parts asked for carry their defaults.
        if (!GetMediaMetrics(subscription.m_nAudio, subscription.m_nVideo, event.hasAudioMediaMetrics,
                             event.audioMediaMetrics, event.hasVideoMediaMetrics, event.videoMediaMetrics))
            SelectMediaMetricsByPath(subscription.m_nAudio, subscription.m_nVideo, event.hasAudioMediaMetrics,
                                     event.audioMediaMetrics, event.hasVideoMediaMetrics, event.videoMediaMetrics);
        // A mask of exactly 16 gets the small quality event instead of the full report; 16 joined
        // with other bits, such as 18, gets the full one. The video mask plays no part in the
        // choice. After a failed read the quality sent is the record's default.
        if (subscription.m_nAudio == 16) {
            Msg::CMediaAudioQualityEvent quality;
            static_cast<Msg::CBaseMessage&>(quality).clientId = subscription.m_nClientId;
            quality.audioQuality = event.audioMediaMetrics.rxMetrics.recvNetworkQuality;
            CCoreMsgManager::Instance()->PutMessage(&quality, 0);
        } else {
            // The level is tested first so that the report is turned into text only when it will
            // be traced.
            if (Log().GetLocalLogLevel() >= 7)
                Log().Trace(kLogCategory, 7, L"SendMetricSubscriptionEvents: Sending Metrics %s\n",
                            static_cast<const wchar_t*>(event.SerializeForTrace()));
            CCoreMsgManager::Instance()->PutMessage(&event, 0);
        }
    }
}

// The four timer ids share one handler, which finds the period in the message. Changing
// kPeriodCount stops the build here, because a period without a row in this table would have ticks
// that reach no handler.
void CQoSManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    // One timer for each subscription period, its index as the timer id.
    static_assert(kPeriodCount == 4, "one timer row for each period");
    using Rows = Bus::CDispatch<
        CQoSManager, Bus::OnTimer<0, &CQoSManager::ProcessTimerMessage>,
        Bus::OnTimer<1, &CQoSManager::ProcessTimerMessage>, Bus::OnTimer<2, &CQoSManager::ProcessTimerMessage>,
        Bus::OnTimer<3, &CQoSManager::ProcessTimerMessage>,
        Bus::On<Msg::CGetCurrentSessionMediaMetricsRequest, &CQoSManager::ProcessGetSessionMediaMetricsRequest>,
        Bus::On<Msg::CStartMetricMonitorRequest, &CQoSManager::ProcessStartMetricsMonitorRequest>,
        Bus::On<Msg::CEndMetricMonitorRequest, &CQoSManager::ProcessEndMetricsMonitorRequest>>;
    Rows::Deliver(*this, message, kLogCategory);
}

void CQoSManager::ProcessTimerMessage(Msg::CBaseMessage* message)
{
    // The lock is held through the whole sending, as the list is passed by reference. A tick still
    // queued when the last subscriber left finds an empty list and sends nothing.
    Utils::CSyncAutoLock guard(m_Lock);
    if (ValidPeriod(message->messageType))
        SendMetricSubscriptionEvents(m_Lists[message->messageType]);
}

// Adds a subscription and answers with one response on every path. The status starts at 1, and
// only the branch that stores the subscription sets it to 0.
void CQoSManager::ProcessStartMetricsMonitorRequest(Msg::CStartMetricMonitorRequest* request)
{
    Msg::CStartMetricMonitorResponse response;
    response.PrepareResponse(request);
    response.statusCode = 1;
    const int period = request->eventFrequency;
    const wchar_t* query = static_cast<const wchar_t*>(request->XPathQuery);
    int audio = 0, video = 0;
    {
        // Finding a duplicate, adding the entry and starting the timer happen under one lock, so
        // other threads see the list before or after the change. The block ends before the
        // response is sent.
        Utils::CSyncAutoLock guard(m_Lock);
        // Has to be the first check, because the later branches index kPeriods, m_Lists and
        // m_Timers with this number.
        if (!ValidPeriod(period)) {
            response.reason = L"Invalid Subscription Frequency Specified";
            Log().Error(kLogCategory, L"ProcessStartMetricsMonitorRequest Invalid Subscription Frequency: ClientId: %d, "
                                      L"Frequency Enum:%d, Query: %ls.\n", request->clientId, period, query);
        } else if (!ConvertMetricQueryToEnums(request->XPathQuery, audio, video)) {
            response.reason = L"Invalid Metric Query";
            Log().Error(kLogCategory, L"ProcessStartMetricsMonitorRequest Invalid Metric Query: ClientId: %d, "
                                      L"Frequency (ms):%d, Query: %ls.\n", request->clientId,
                        kPeriods[period].periodMs, query);
        } else {
            CMetricSubscription subscription;
            subscription.m_nClientId = request->clientId;
            subscription.m_nAudio = audio;
            subscription.m_nVideo = video;
            auto& list = m_Lists[period];
            bool present = false;
            // Compares client and masks, not the query text, so "a|b" and "b|a" from one client
            // count as the same. That client may still hold other masks in this period, or the
            // same masks in another.
            for (const auto& s : list)
                present = present || s == subscription;
            if (present) {
                response.reason = L"Existing Subscription already present";
                Log().Error(kLogCategory, L"ProcessStartMetricsMonitorRequest Failed Metric Subscription - Existing "
                                          L"Subscription Present: ClientId: %d, Frequency (ms):%d, Query: %ls.\n",
                            request->clientId, kPeriods[period].periodMs, query);
            } else {
                list.push_back(subscription);
                // The first subscriber starts the timer; later ones join its running rhythm, so
                // their first report can come before a full period has passed. The timer is marked
                // as repeating before it is posted.
                if (!m_Timers[period].IsRunning() && !m_Timers[period].IsPending()) {
                    m_Timers[period].SetContinuous(true);
                    m_Timers[period].Post();
                }
                response.statusCode = 0;
                Log().Debug(kLogCategory, L"ProcessStartMetricsMonitorRequest Successful Metric Subscription: ClientId: "
                                          L"%d, Frequency (ms):%d, Query: %ls.\n", request->clientId,
                            kPeriods[period].periodMs, query);
                // The five-second subscribers get their first report at once.
                if (period == 2)
                    SendMetricSubscriptionEvents({subscription});
            }
        }
    }
    // A five-second subscriber's first report has already been handed to the bus at this point, so
    // clients should not count on the response coming first.
    CCoreMsgManager::Instance()->PutResponse(&response);
}

// Removes the entry whose client, period and masks all equal the request's. A client that
// subscribed to "a|b" cannot end "a" alone: the masks differ and nothing matches.
void CQoSManager::ProcessEndMetricsMonitorRequest(Msg::CEndMetricMonitorRequest* request)
{
    Msg::CEndMetricMonitorResponse response;
    response.PrepareResponse(request);
    response.statusCode = 1;
    const int period = request->eventFrequency;
    const wchar_t* query = static_cast<const wchar_t*>(request->XPathQuery);
    int audio = 0, video = 0;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        if (!ValidPeriod(period)) {
            response.reason = L"Invalid Subscription Frequency Specified";
            Log().Error(kLogCategory, L"QoSmanager:ProcessEndMetricsMonitorRequest Invalid Subscription Frequency: "
                                      L"ClientId: %d, Frequency Enum:%d.\n", request->clientId, period);
        } else if (!ConvertMetricQueryToEnums(request->XPathQuery, audio, video)) {
            response.reason = L"Invalid Metric Query";
            Log().Error(kLogCategory, L"ProcessEndMetricsMonitorRequest Invalid Metric Query: ClientId: %d, Frequency "
                                      L"(ms):%d, Query: %ls.\n", request->clientId, kPeriods[period].periodMs, query);
        } else {
            CMetricSubscription wanted;
            wanted.m_nClientId = request->clientId;
            wanted.m_nAudio = audio;
            wanted.m_nVideo = video;
            auto& list = m_Lists[period];
            bool found = false;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it == wanted) {
                    // Erasing invalidates the iterator, so the loop must stop here. One removal is
                    // enough, since the start handler refuses duplicates.
                    list.erase(it);
                    found = true;
                    break;
                }
            }
            if (found) {
                // Other subscribers of the period still need the timer, so it stops with the last
                // one. The start handler sets the repeating mark again before its next post.
                if (list.empty()) {
                    m_Timers[period].SetContinuous(false);
                    m_Timers[period].Cancel();
                }
                response.statusCode = 0;
                Log().Debug(kLogCategory, L"ProcessEndMetricsMonitorRequest Successful Metric Subscription: ClientId: "
                                          L"%d, Frequency (ms):%d, Query: %ls.\n", request->clientId,
                            kPeriods[period].periodMs, query);
            } else {
                response.reason = L"No Matching Subscription found";
                Log().Error(kLogCategory, L"ProcessEndMetricsMonitorRequest Failed No Matching Existing Subscription "
                                          L"found: ClientId: %d, Frequency (ms):%d, Query: %ls.\n", request->clientId,
                            kPeriods[period].periodMs, query);
            }
        }
    }
    CCoreMsgManager::Instance()->PutResponse(&response);
}

// Answers a single query at once. It touches no subscription list and so takes no lock.
void CQoSManager::ProcessGetSessionMediaMetricsRequest(Msg::CGetCurrentSessionMediaMetricsRequest* request)
{
    Log().Debug(kLogCategory,
                L"QoSmanager:ProcessGetSessionMediaMetricsRequest. Requesting Media Metrics for current session.\n");
    Msg::CGetCurrentSessionMediaMetricsResponse response;
    response.PrepareResponse(request);
    int audio = 0, video = 0;
    if (!ConvertMetricQueryToEnums(request->XPathQuery, audio, video)) {
        // Unlike the start and end handlers, an empty or unknown query is not refused here but
        // widened: 31 sets the audio bits 1 to 16, 7 the video bits 1 to 4. Both masks are
        // overwritten, so a partly converted query leaves nothing behind.
        audio = 31;
        video = 7;
    }
    // A failed read is reported as such, without the default parts that a periodic report would
    // carry.
    if (GetMediaMetrics(audio, video, response.hasAudioMediaMetrics, response.audioMediaMetrics,
                        response.hasVideoMediaMetrics, response.videoMediaMetrics)) {
        response.statusCode = 0;
    } else {
        response.statusCode = 1;
        response.reason = L"Failed to retreive current session metrics";
    }
    if (Log().GetLocalLogLevel() >= 7)
        Log().Trace(kLogCategory, 7, L"ProcessGetSessionMediaMetricsRequest: Metrics %s\n",
                    static_cast<const wchar_t*>(response.SerializeForTrace()));
    CCoreMsgManager::Instance()->PutResponse(&response);
}

// The QoS manager on the real bus: subscriptions, their refusals, reports and one-off queries,
// with a media source the test controls.

#include "RuntimeTestSupport.h"
#include "config/ConfigParameters.h"
#include "core/Logger.h"
#include "manager/qos/QoSManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Media.h"

using namespace std::chrono_literals;
using RuntimeTest::CBusCollector;
using RuntimeTest::CConfigHome;
using RuntimeTest::Narrow;

namespace {

// Stands in for the media manager so that a test decides what a metrics read gives. Half-second
// reports call it while the test thread sleeps, so its counters and switch are atomic.
class CFakeMedia : public Media::IMediaMetricsSource {
public:
    // Returns 0 on success and 1 on failure. The records are made with new and never deleted or
    // remembered here, so they belong to whoever passed the array.
    int GetCurrentSessionMetrics(Utils::CArray<Media::CSessionMediaMetrics*>& metrics, int mediaType) override
    {
        ++reads;
        lastType = mediaType;
        // Checked after the call is recorded, so a failing read still shows up in reads and
        // lastType while the array stays untouched.
        if (fail)
            return 1;
        // mediaType is a set of bits: 1 adds an audio record, 2 a video record, and 3 adds both,
        // audio first.
        if (mediaType & 1)
            metrics.Add(new Media::CAudioMediaMetrics());
        if (mediaType & 2)
            metrics.Add(new Media::CVideoMediaMetrics());
        return 0;
    }
    std::atomic<int> reads{0};
    std::atomic<int> lastType{0};
    std::atomic<bool> fail{false};
};

TEST(QoSQuery, PathsToSelections)
{
    // The expected numbers are bit sets, one for audio and one for video. An rxMetrics path gives
    // 2, audioQualityMetrics gives 16, and plain audioMediaMetrics gives 31, which the five
    // separate audio paths joined with | reach as well. Blanks around a path are ignored, but case
    // matters. An empty part fails the query and ends the reading: in the row with "| |" the audio
    // 31 read before it stays, and the video after it is not counted.
    const struct {
        const wchar_t* query;
        bool ok;
        int audio;
        int video;
    } cases[] = {
        {L"audioMediaMetrics", true, 31, 0},
        {L" audioMediaMetrics/rxMetrics | videoMediaMetrics/txMetrics ", true, 2, 4},
        {L"audioQualityMetrics", true, 16, 0},
        {L"videoMediaMetrics/rxMetrics", true, 0, 2},
        {L"audioMediaMetrics/sessionMetrics|audioMediaMetrics/rxMetrics|audioMediaMetrics/txMetrics|"
         L"audioMediaMetrics/realTimeMetrics|audioQualityMetrics", true, 31, 0},
        {L"", false, 0, 0},
        {L"||", false, 0, 0},
        {L"audioMediaMetrics| |videoMediaMetrics", false, 31, 0},
        {L"AudioMediaMetrics", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that both results are written even when the query fails, since
        // those rows expect 0 or 31.
        int audio = -1, video = -1;
        EXPECT_EQ(CQoSManager::ConvertMetricQueryToEnums(c.query, audio, video), c.ok) << Narrow(c.query);
        EXPECT_EQ(audio, c.audio) << Narrow(c.query);
        EXPECT_EQ(video, c.video) << Narrow(c.query);
    }
}

// Gives each test a running manager and a bus client that both asks and listens. No media source
// is set here, so a test that wants real reads must call SetMediaManager itself.
class QoSManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        manager = CQoSManager::Instance();
        ASSERT_TRUE(manager->Initialize());
    }
    void TearDown() override
    {
        // gtest runs this before it destroys the fixture's members, so the manager stops while the
        // media object it may have been given still exists.
        manager->Terminate();
        CQoSManager::Destroy();
    }
    // Sends a request and waits for its answer, so a test reads as a plain call. An answer counts
    // when both its type and its request id match, because the client also keeps reports and
    // earlier answers. The result is null when the wait ends without a match.
    template <typename Response, typename Request>
    std::unique_ptr<Response> Ask(Request& request)
    {
        // A static in a template exists once per pair of response and request types. A start and
        // an end request can therefore both carry 1001, and the check on the response type is what
        // tells their answers apart.
        static int nextId = 1000;
        request.requestId = ++nextId;
        request.sourceQueueId = client.QueueId();
        const int id = request.requestId;
        EXPECT_TRUE(CCoreMsgManager::Instance()->PutMessage(&request, 0));
        std::unique_ptr<Response> found;
        client.WaitUntil([&](const auto& messages) {
            for (const auto& m : messages)
                if (auto* r = dynamic_cast<const Response*>(m.get()))
                    if (r->requestId == id) {
                        // The message found belongs to the collector, so the caller gets a copy of
                        // its own.
                        found.reset(r->Clone());
                        return true;
                    }
            return false;
        });
        return found;
    }
    // The period is a plain int, cast to the enumeration, so that a test can also send values the
    // manager must refuse, such as 4 or -1. In these tests 0 means half a second and 2 means five
    // seconds.
    std::unique_ptr<Msg::CStartMetricMonitorResponse> Start(int clientId, const wchar_t* query, int period)
    {
        Msg::CStartMetricMonitorRequest request;
        request.clientId = clientId;
        request.XPathQuery = query;
        request.eventFrequency = static_cast<Msg::etMETRIC_SUB_FREQUENCY>(period);
        return Ask<Msg::CStartMetricMonitorResponse>(request);
    }
    // Ending names the same three things as starting: client, query and period.
    std::unique_ptr<Msg::CEndMetricMonitorResponse> End(int clientId, const wchar_t* query, int period)
    {
        Msg::CEndMetricMonitorRequest request;
        request.clientId = clientId;
        request.XPathQuery = query;
        request.eventFrequency = static_cast<Msg::etMETRIC_SUB_FREQUENCY>(period);
        return Ask<Msg::CEndMetricMonitorResponse>(request);
    }
    // Counts every metric event for this client since the fixture was built, so tests use fresh
    // client ids to start from zero. Audio quality events are a separate type and are not counted.
    // The cast makes sure the base message's clientId is the one read.
    size_t Events(int clientId)
    {
        size_t n = 0;
        for (const auto& e : client.Of<Msg::CMediaMetricEvent>())
            n += static_cast<const Msg::CBaseMessage&>(e).clientId == clientId ? 1 : 0;
        return n;
    }

    CConfigHome config;
    // Its queue receives the media category and, through sourceQueueId, is also where the answers
    // to Ask go.
    CBusCollector client{{Msg::ctMEDIA}, L"tQoSClient"};
    CQoSManager* manager = nullptr;
    CFakeMedia media;
};

TEST_F(QoSManager, SubscriptionsAreRefusedAcceptedAndEnded)
{
    // 4 and -1 lie on either side of the accepted periods. In the last row one bad part is enough
    // to refuse the whole query, although its first part is valid.
    const struct {
        int period;
        const wchar_t* query;
        int status;
        const char* reason;
    } refusals[] = {{4, L"audioMediaMetrics", 1, "Invalid Subscription Frequency Specified"},
                    {-1, L"audioMediaMetrics", 1, "Invalid Subscription Frequency Specified"},
                    {1, L"audioMediaMetrics|bogus", 1, "Invalid Metric Query"}};
    for (const auto& r : refusals) {
        auto answer = Start(7, r.query, r.period);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->statusCode, r.status);
        EXPECT_EQ(Narrow(answer->reason), r.reason);
        // Client 7 has no subscription yet, but the reason is still the one about period or query.
        // Those checks must come before the search, which would answer "No Matching Subscription
        // found".
        auto ended = End(7, r.query, r.period);
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(Narrow(ended->reason), r.reason);
    }
    auto first = Start(7, L"audioMediaMetrics", 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->statusCode, 0);
    auto again = Start(7, L"audioMediaMetrics", 3);
    EXPECT_EQ(Narrow(again->reason), "Existing Subscription already present");
    // Exactly one entry shows that neither the refused requests above nor the repeated one left
    // anything in the list.
    EXPECT_EQ(manager->GetSubscriptions(3).size(), 1u);
    // The same parts in other words end it.
    auto ended = End(7,
                     L"audioQualityMetrics|audioMediaMetrics/realTimeMetrics|audioMediaMetrics/txMetrics|"
                     L"audioMediaMetrics/rxMetrics|audioMediaMetrics/sessionMetrics",
                     3);
    // The five paths add up to 31, the same selection as audioMediaMetrics, so subscriptions are
    // matched by what they select and not by their text.
    EXPECT_EQ(ended->statusCode, 0);
    EXPECT_TRUE(manager->GetSubscriptions(3).empty());
    EXPECT_EQ(Narrow(End(7, L"audioMediaMetrics", 3)->reason), "No Matching Subscription found");
}

TEST_F(QoSManager, ReportsAtOnceForFiveSecondsAndPeriodically)
{
    // Must come before Start, because the first five-second report reads the metrics while the
    // request is still being handled.
    manager->SetMediaManager(&media);
    ASSERT_EQ(Start(5, L"videoMediaMetrics/rxMetrics", 2)->statusCode, 0);
    ASSERT_EQ(Events(5), 1u) << "the first five-second report goes out before the answer";
    auto event = client.Of<Msg::CMediaMetricEvent>().front();
    EXPECT_FALSE(event.hasAudioMediaMetrics);
    ASSERT_TRUE(event.hasVideoMediaMetrics);
    EXPECT_TRUE(event.videoMediaMetrics.hasRxMetrics);
    EXPECT_FALSE(event.videoMediaMetrics.hasTxMetrics);
    // Selecting one video part asks the source for video as a whole (2); the narrowing to
    // rxMetrics happens when the event is filled.
    EXPECT_EQ(media.lastType.load(), 2);

    // Half-second reports for two clients, told apart by clientId.
    ASSERT_EQ(Start(8, L"audioMediaMetrics", 0)->statusCode, 0);
    ASSERT_EQ(Start(9, L"audioMediaMetrics", 0)->statusCode, 0);
    // Long enough for two half-second periods, at about 500 and 1000 ms, with some 300 ms to spare
    // on a busy machine. More reports than two are allowed.
    std::this_thread::sleep_for(1300ms);
    EXPECT_GE(Events(8), 2u);
    EXPECT_GE(Events(9), 2u);
    ASSERT_EQ(End(8, L"audioMediaMetrics", 0)->statusCode, 0);
    ASSERT_EQ(End(9, L"audioMediaMetrics", 0)->statusCode, 0);
    // Lets a report already under way arrive before the count is taken. The 1200 ms that follow
    // would hold two more periods if the timer were still running.
    std::this_thread::sleep_for(200ms);
    const size_t after = Events(8);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Events(8), after) << "the timer stops with its last subscription";

    // Audio quality alone gives the quality event instead of the metric event.
    ASSERT_EQ(Start(11, L"audioQualityMetrics", 2)->statusCode, 0);
    bool quality = false;
    // No wait is needed: with period 2 the first report is already on the bus when Start returns.
    for (const auto& q : client.Of<Msg::CMediaAudioQualityEvent>())
        quality = quality || static_cast<const Msg::CBaseMessage&>(q).clientId == 11;
    EXPECT_TRUE(quality);
    EXPECT_EQ(Events(11), 0u);
}

// A report goes out even when the metrics cannot be read: the records and parts its query selects
// are there with their default values. A one-off query that cannot read them says so and carries
// none.
TEST_F(QoSManager, UnreadMetricsAreReportedAsTheirDefaults)
{
    const Msg::CAudioMediaMetrics defaultAudio;
    const Msg::CVideoMediaMetrics defaultVideo;
    // Each row gives a query and the presence marks it must produce. The first selects everything,
    // the second one part of each record, and the third video alone, where the audio marks must
    // all stay false.
    const struct {
        int client;
        const wchar_t* query;
        bool audio, session, rx, tx, realTime;
        bool video, videoSession, videoRx, videoTx;
    } rows[] = {
        {5, L"audioMediaMetrics|videoMediaMetrics", true, true, true, true, true, true, true, true, true},
        {6, L"audioMediaMetrics/rxMetrics|videoMediaMetrics/txMetrics", true, false, true, false, false, true, false,
         false, true},
        {7, L"videoMediaMetrics/sessionMetrics", false, false, false, false, false, true, true, false, false},
    };
    // First without a media manager, then with one that reports failure.
    for (bool withMedia : {false, true}) {
        // The order of the two passes matters: the first relies on the fixture not having set a
        // source.
        if (withMedia) {
            manager->SetMediaManager(&media);
            media.fail = true;
        }
        for (const auto& r : rows) {
            SCOPED_TRACE(Narrow(r.query) + (withMedia ? " (the read failed)" : " (no media manager)"));
            // The client keeps the events of the first pass, so the second uses 15, 16 and 17 in
            // place of 5, 6 and 7. Otherwise the count of exactly one below would fail.
            const int id = r.client + (withMedia ? 10 : 0);
            ASSERT_EQ(Start(id, r.query, 2)->statusCode, 0);
            ASSERT_EQ(Events(id), 1u);
            Msg::CMediaMetricEvent event;
            for (const auto& e : client.Of<Msg::CMediaMetricEvent>())
                if (static_cast<const Msg::CBaseMessage&>(e).clientId == id)
                    event = e;
            EXPECT_EQ(event.hasAudioMediaMetrics, r.audio);
            EXPECT_EQ(event.audioMediaMetrics.hasSessionMetrics, r.session);
            EXPECT_EQ(event.audioMediaMetrics.hasRxMetrics, r.rx);
            EXPECT_EQ(event.audioMediaMetrics.hasTxMetrics, r.tx);
            EXPECT_EQ(event.audioMediaMetrics.hasRealTimeMetrics, r.realTime);
            EXPECT_EQ(event.hasVideoMediaMetrics, r.video);
            EXPECT_EQ(event.videoMediaMetrics.hasSessionMetrics, r.videoSession);
            EXPECT_EQ(event.videoMediaMetrics.hasRxMetrics, r.videoRx);
            EXPECT_EQ(event.videoMediaMetrics.hasTxMetrics, r.videoTx);
            // The values are the records' defaults: only the presence marks differ from a new record.
            Msg::CAudioMediaMetrics audio = event.audioMediaMetrics;
            // The marks were checked above; clearing them leaves the values alone to be compared.
            audio.hasSessionMetrics = audio.hasRxMetrics = audio.hasTxMetrics = audio.hasRealTimeMetrics = false;
            EXPECT_TRUE(audio == defaultAudio);
            Msg::CVideoMediaMetrics video = event.videoMediaMetrics;
            video.hasSessionMetrics = video.hasRxMetrics = video.hasTxMetrics = false;
            EXPECT_TRUE(video == defaultVideo);
            // And so they reach a subscriber in the event's written form.
            Msg::CMediaMetricEvent read;
            // Writing and reading back must keep the presence marks as well as the values, or a
            // subscriber could not tell a selected part with defaults from one it did not ask for.
            ASSERT_TRUE(read.Deserialize(event.Serialize()));
            EXPECT_EQ(read.hasAudioMediaMetrics, event.hasAudioMediaMetrics);
            EXPECT_EQ(read.hasVideoMediaMetrics, event.hasVideoMediaMetrics);
            EXPECT_TRUE(read.audioMediaMetrics == event.audioMediaMetrics);
            EXPECT_TRUE(read.videoMediaMetrics == event.videoMediaMetrics);
            // Ended at once, so no second five-second report for this client turns up later in the
            // test.
            ASSERT_EQ(End(id, r.query, 2)->statusCode, 0);
        }
    }

    // The quality alone, unread, is the quality event with the default quality.
    ASSERT_EQ(Start(31, L"audioQualityMetrics", 2)->statusCode, 0);
    bool quality = false;
    for (const auto& q : client.Of<Msg::CMediaAudioQualityEvent>())
        if (static_cast<const Msg::CBaseMessage&>(q).clientId == 31) {
            quality = true;
            // The default quality is -1, so an unread quality is visible as such.
            EXPECT_EQ(static_cast<int>(q.audioQuality), -1);
        }
    EXPECT_TRUE(quality);
    EXPECT_EQ(Events(31), 0u);

    // A one-off query: without a media manager, or with one that reports failure, it fails and
    // carries nothing; one that answers fills both.
    manager->SetMediaManager(nullptr);
    // The same request object serves all three queries below. Ask gives it a new id each time, so
    // an earlier failed answer is not taken for a later one.
    Msg::CGetCurrentSessionMediaMetricsRequest query;
    query.XPathQuery = L"nonsense";
    auto failed = Ask<Msg::CGetCurrentSessionMediaMetricsResponse>(query);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->statusCode, 1);
    EXPECT_EQ(Narrow(failed->reason), "Failed to retreive current session metrics");
    EXPECT_FALSE(failed->hasAudioMediaMetrics);
    manager->SetMediaManager(&media);
    // media.fail is still true from the loop above, so this is the case of a source that reports
    // failure.
    EXPECT_EQ(Ask<Msg::CGetCurrentSessionMediaMetricsResponse>(query)->statusCode, 1);
    media.fail = false;
    auto ok = Ask<Msg::CGetCurrentSessionMediaMetricsResponse>(query);
    EXPECT_EQ(ok->statusCode, 0);
    // 3 is audio (1) and video (2) together. A subscription with an unknown query is refused,
    // whereas here it is answered in full.
    EXPECT_EQ(media.lastType.load(), 3) << "an unknown query asks for everything";
    EXPECT_TRUE(ok->hasAudioMediaMetrics);
    EXPECT_TRUE(ok->hasVideoMediaMetrics);
}

// What the log sink of a run keeps, and the logger's state put back afterwards.
class CTraceCapture : public Utils::ILogAdaptor {
public:
    // The old level is read in the initialiser list, before the body changes it, so that the
    // destructor can restore it.
    explicit CTraceCapture(int level) : m_Level(Utils::CLogger::Instance().GetLocalLogLevel())
    {
        Utils::CLogger& logger = Utils::CLogger::Instance();
        logger.AddAdaptor(this, true);
        logger.SetLocalLogLevel(level);
        logger.AddAllCategories();
        logger.Start();
    }
    ~CTraceCapture() override
    {
        // Removed first, while the mutex and the lines still exist, so the logger no longer holds
        // this object when its members are destroyed.
        Utils::CLogger::Instance().RemoveAdaptor(this);
        Utils::CLogger::Instance().SetLocalLogLevel(m_Level);
    }
    // Keeps only lines of category 43 at level 7 and accepts the rest without storing them. The
    // lock is needed because the manager may log from its own thread while the test reads the
    // lines.
    bool Trace(int category, const wchar_t* text, int level, const Utils::CDateTime*) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (category == 43 && level == 7 && text != nullptr)
            m_Lines.push_back(Narrow(text));
        return true;
    }
    bool Start() override { return true; }
    bool End() override { return true; }
    // The lines that begin with the prefix.
    std::vector<std::string> Starting(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<std::string> found;
        // The text is searched for anywhere in the line and whatever stands before it is cut off,
        // so each result starts with the prefix and can be compared whole.
        for (const auto& line : m_Lines)
            if (line.find(prefix) != std::string::npos)
                found.push_back(line.substr(line.find(prefix)));
        return found;
    }

private:
    int m_Level;
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

// At the detailed level each report and each one-off answer is traced in its written form before it
// goes out; below it neither is.
TEST_F(QoSManager, ReportsAndAnswersAreTracedAtTheDetailedLevel)
{
    manager->SetMediaManager(&media);
    for (int level : {7, 6}) {
        SCOPED_TRACE("local log level " + std::to_string(level));
        // Lives for one pass of the loop, so the second level starts with no lines and the
        // logger's former level is back in between.
        CTraceCapture log(level);
        const int id = 40 + level;
        ASSERT_EQ(Start(id, L"audioMediaMetrics/rxMetrics", 2)->statusCode, 0);
        Msg::CGetCurrentSessionMediaMetricsRequest query;
        query.XPathQuery = L"videoMediaMetrics";
        ASSERT_EQ(Ask<Msg::CGetCurrentSessionMediaMetricsResponse>(query)->statusCode, 0);
        ASSERT_EQ(End(id, L"audioMediaMetrics/rxMetrics", 2)->statusCode, 0);
        // Both traces are written before the report or answer goes out, and Start and Ask have
        // already returned, so the lines can be read without waiting.
        const auto sent = log.Starting("SendMetricSubscriptionEvents: Sending Metrics ");
        const auto answered = log.Starting("ProcessGetSessionMediaMetricsRequest: Metrics ");
        if (level < 7) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(answered.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(answered.size(), 1u);
        // Level 7 runs first, so the last event collected is the one report of this pass.
        Msg::CMediaMetricEvent event = client.Of<Msg::CMediaMetricEvent>().back();
        const std::string eventXml = Narrow(event.SerializeForTrace());
        // The event as received, written out again, must equal the traced text, which shows that
        // the log holds what the subscriber got.
        EXPECT_EQ(sent[0], "SendMetricSubscriptionEvents: Sending Metrics " + eventXml + "\n");
        EXPECT_NE(eventXml.find("rxMetrics"), std::string::npos) << eventXml;
        EXPECT_NE(answered[0].find("videoMediaMetrics"), std::string::npos) << answered[0];
        EXPECT_EQ(answered[0].back(), '\n');
    }
}

TEST_F(QoSManager, AdaptorByMediaType)
{
    auto* cfg = Config::CConfigurationManager::Instance();
    // The media type is the same set of bits as for the metrics: 1 audio, 2 video, 3 both. 4 is
    // neither, so there is no adaptor for it.
    EXPECT_NE(manager->GetQoSAdaptor(1), nullptr);
    EXPECT_NE(manager->GetQoSAdaptor(2), nullptr);
    EXPECT_NE(manager->GetQoSAdaptor(3), nullptr);
    EXPECT_EQ(manager->GetQoSAdaptor(4), nullptr);
    // The running manager follows the setting without a new Initialize. With video switched off,
    // type 2 has no adaptor, while 3 still gets one because it includes audio.
    ASSERT_EQ(cfg->SetParameter(Config::eVideoEnableQOS, false), 0);
    EXPECT_EQ(manager->GetQoSAdaptor(2), nullptr);
    EXPECT_NE(manager->GetQoSAdaptor(3), nullptr);
    Utils::CTransportAddress local(L"127.0.0.1", 5000), remote(L"127.0.0.1", 5002);
    EXPECT_TRUE(manager->GetQoSAdaptor(1)->SetQOSDSCP(local, remote, 46, Utils::eSocketTypeUDP));
}

} // namespace

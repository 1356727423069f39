// Line sets inside a call, through the line manager's function interface, against Kamailio as
// proxy and sipp as the far end, all on 127.0.0.1: hold with a 491 and its retry, resume, INFO
// both ways, the far end's UPDATE and re-INVITE, and a page-mode MESSAGE.

#include "LineSetPeerSupport.h"
#include "NqsipTestSupport.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LineManager.h"

using namespace linesetpeer;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
char* T(const char* text) { return const_cast<char*>(text); }

class LineSetFeaturePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp not installed";
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
        ASSERT_TRUE(kamailio.Start({{"alice", "s3cret"}})) << kamailio.Log();
        for (int tries = 0; tries < 10 && port == 0; ++tries) {
            const int candidate = FreeUdpPort();
            if (LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), candidate, nullptr, 0, 0) == NQSIP::kSuccess)
                port = candidate;
        }
        ASSERT_NE(port, 0);
        name = "sip:alice@127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), name.data(), 414, T("Orsavel/1"), 3002, 0, 0, port, 1),
                  NQSIP::kSuccess);
        const std::string proxy = "sip:127.0.0.1:" + std::to_string(kamailio.port);
        ASSERT_EQ(SetDefaultProxy(name.data(), T(""), T(proxy.c_str()), 0), NQSIP::kSuccess);
        int types[] = {3002};
        ASSERT_EQ(CreateEventQueue(0, types, 1, 64, &m_queue), NQSIP::kSuccess);
    }
    void TearDown() override
    {
        if (m_queue)
            DestroyEventQueue(m_queue);
        if (CLineManager::GetMgrInstance())
            LineManagerStop(0);
        if (CEventManager::GetMgrInstance())
            EventManagerStop(0);
        if (CDataManager::GetMgrInstance())
            DataManagerStop(0);
    }
    // The payload of the next event of that name, empty when none comes in time.
    std::string WaitEvent(const std::string& eventName, int seconds = 10)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int count = 0;
            CEventManager::Slot().Use()->PeekEvents(m_queue, &count);
            sAPIevent e;
            if (count <= 0 || GetEvent(m_queue, &e) != NQSIP::kSuccess) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            char buffer[CDataManager::kMaxDataLength];
            int length = sizeof buffer;
            std::string payload;
            if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
                payload.assign(buffer, (size_t)length - 1);
            seen += std::string(e.eventName) + " " + payload + "\n";
            if (eventName == e.eventName)
                return payload.empty() ? " " : payload;
        }
        return "";
    }

    Kamailio kamailio;
    int port = 0;
    std::string name;
    std::string seen;
    void* m_queue = nullptr;
};

} // namespace

TEST_F(LineSetFeaturePeer, HoldWithGlareResumeInfoUpdateAndTheFarEndsHold)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27-uas-media.xml"), "-m", "1"}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    Audio audio;
    std::string target = "sip:far@127.0.0.1:" + std::to_string(far.port);
    ASSERT_EQ(LineMakeCall(name.data(), id, target.data(), &audio.media, 1, nullptr, 0, -1, nullptr, nullptr, nullptr, 0,
                           0, false, false, 0, false, false),
              NQSIP::kSuccess);
    ASSERT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << seen << far.Errors() << kamailio.Log();

    // Hold: the far end answers 491 once; the same offer goes again 2 to 4 seconds later.
    Audio hold;
    hold.media.nDirection = 401;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(LineRenegotiateMedia(name.data(), id, &hold.media, 1, nullptr, 0, false), NQSIP::kSuccess);
    const std::string held = WaitEvent("REMOTE_CONNECT");
    ASSERT_FALSE(held.empty()) << seen << far.Errors();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 6.0);
    EXPECT_TRUE(Contains(held, "&mediaRetrieval=2&media=audio:1")) << held;

    // Resume.
    ASSERT_EQ(LineRenegotiateMedia(name.data(), id, &audio.media, 1, nullptr, 0, false), NQSIP::kSuccess);
    ASSERT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << seen << far.Errors();

    // INFO from the far end, then ours.
    const std::string info = WaitEvent("REMOTE_INFO");
    ASSERT_FALSE(info.empty()) << seen << far.Errors();
    EXPECT_TRUE(Contains(info, "&attachments=")) << info;
    sLMContent dtmf{};
    std::strcpy(dtmf.contentType, "application/dtmf-relay");
    char digits[] = "Signal=1\r\nDuration=160\r\n";
    dtmf.data = digits;
    dtmf.length = (int32_t)std::strlen(digits);
    ASSERT_EQ(LineInfo(name.data(), id, &dtmf, 1, 0), NQSIP::kSuccess);
    const std::string infoResponse = WaitEvent("INFO_RESPONSE");
    EXPECT_TRUE(Contains(infoResponse, "&responseCode=200")) << seen << far.Errors();

    // The far end's UPDATE without SDP, then its hold by re-INVITE, which the application answers.
    EXPECT_FALSE(WaitEvent("REMOTE_UPDATE").empty()) << seen << far.Errors();
    const std::string change = WaitEvent("REMOTE_MEDIACHANGE");
    ASSERT_FALSE(change.empty()) << seen << far.Errors();
    EXPECT_TRUE(Contains(change, "&mediaRetrieval=1")) << change;
    sLMAudioFormat formats[4];
    sLMMediaConn offered;
    offered.nFormats = 4;
    offered.pFormats = formats;
    ASSERT_EQ(LineGetMediaConnectionRetrieval(name.data(), id, 0, &offered, 1, 0), NQSIP::kSuccess);
    EXPECT_EQ(offered.nDirection, 401u);
    Audio answer;
    answer.media.nDirection = 402;
    ASSERT_EQ(LineMediaAccept(name.data(), id, &answer.media, 1, nullptr, 0, false), NQSIP::kSuccess);
    EXPECT_FALSE(WaitEvent("REMOTE_CONNECT_ACK").empty()) << seen << far.Errors();

    EXPECT_EQ(LineHangup(name.data(), id, 0, false), NQSIP::kSuccess);
    EXPECT_FALSE(WaitEvent("LOCAL_DISCONNECT").empty()) << seen << far.Errors();
    EXPECT_EQ(far.Wait(10000), 0) << far.Errors() << seen;
}

TEST_F(LineSetFeaturePeer, PageMessageThroughTheProxy)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27-uas-message.xml"), "-m", "1"}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    sLMContent text{};
    std::strcpy(text.contentType, "text/plain");
    char hello[] = "hello far";
    text.data = hello;
    text.length = (int32_t)std::strlen(hello);
    std::string target = "sip:far@127.0.0.1:" + std::to_string(far.port);
    ASSERT_EQ(LinePageMessage(name.data(), id, target.data(), &text, 1, 0), NQSIP::kSuccess);
    const std::string response = WaitEvent("IM_RESPONSE");
    EXPECT_TRUE(Contains(response, "&responseCode=200")) << seen << far.Errors() << kamailio.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Errors();
    // The page-mode line is gone once answered.
    EXPECT_EQ(LineInfo(name.data(), id, &text, 1, 0), NQSIP::ConstructError(8, 0, 11));
}

TEST_F(LineSetFeaturePeer, SubscriptionIsRefreshedByItsTimerAndEndedByTheNotifier)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27-uas-subscribe.xml"), "-m", "1"}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    std::string target = "sip:bob@127.0.0.1:" + std::to_string(far.port);
    ASSERT_EQ(LineSubscribe(name.data(), id, target.data(), T("presence"), 3600, nullptr, 0, 0, 16), NQSIP::kSuccess);
    const std::string granted = WaitEvent("SUBSCRIBE_RESPONSE");
    ASSERT_TRUE(Contains(granted, "&responseCode=200&expires=5")) << seen << far.Errors() << kamailio.Log();
    const auto start = std::chrono::steady_clock::now();
    const std::string active = WaitEvent("REMOTE_NOTIFICATION");
    EXPECT_TRUE(Contains(active, "&package=presence&state=active&attachments=")) << seen << far.Errors();
    // The refresh goes at four fifths of the granted 5 seconds; the terminated NOTIFY follows it.
    const std::string ended = WaitEvent("REMOTE_NOTIFICATION");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Contains(ended, "&state=terminated")) << seen << far.Errors();
    EXPECT_GE(waited, 3.5);
    EXPECT_LT(waited, 8.0);
    EXPECT_EQ(far.Wait(10000), 0) << far.Errors();
    // The subscription's line is gone.
    EXPECT_EQ(LineSubscribeAccept(name.data(), id, 200, 60, 0), NQSIP::ConstructError(8, 0, 11));
}

TEST_F(LineSetFeaturePeer, PublicationRefreshedWithItsEntityTagAndRemoved)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27-uas-publish.xml"), "-m", "1"}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    sLMContent pidf{};
    std::strcpy(pidf.contentType, "application/pidf+xml");
    char state[] = "<presence><tuple id=\"a\"><status><basic>open</basic></status></tuple></presence>";
    pidf.data = state;
    pidf.length = (int32_t)std::strlen(state);
    std::string target = "sip:alice@127.0.0.1:" + std::to_string(far.port);
    ASSERT_EQ(LinePublish(name.data(), id, target.data(), 60, T("presence"), &pidf, 1, 0), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("PUBLISH_RESPONSE"), "&responseCode=200")) << seen << far.Errors() << kamailio.Log();
    ASSERT_EQ(LinePublish(name.data(), id, target.data(), 60, T("presence"), nullptr, 0, 0), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("PUBLISH_RESPONSE"), "&responseCode=200")) << seen << far.Errors();
    ASSERT_EQ(LinePublish(name.data(), id, target.data(), 0, T("presence"), nullptr, 0, 0), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("PUBLISH_RESPONSE"), "&expires=0")) << seen << far.Errors();
    EXPECT_EQ(far.Wait(10000), 0) << far.Errors();
    EXPECT_EQ(DestroyLine(name.data(), id, 0), NQSIP::kSuccess);
}

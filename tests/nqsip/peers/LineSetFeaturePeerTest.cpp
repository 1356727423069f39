// Line sets inside a call, through the line manager's function interface, against Kamailio as
// proxy and sipp as the far end, all on 127.0.0.1: hold with a 491 and its retry, resume, INFO
// both ways, the far end's UPDATE and re-INVITE, and a page-mode MESSAGE.

#include "LineSetPeerSupport.h"

using namespace linesetpeer;

namespace {

class LineSetFeaturePeer : public LineManagerPeer {};

} // namespace

TEST_F(LineSetFeaturePeer, HoldWithGlareResumeInfoUpdateAndTheFarEndsHold)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27-uas-media.xml"), "-m", "1"}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    Audio audio;
    ASSERT_EQ(MakeCall(id, "sip:far@127.0.0.1:" + std::to_string(far.port), &audio.media), NQSIP::kSuccess);
    ASSERT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << seen << far.Log() << kamailio.Log();

    // Hold: the far end answers 491 once; the same offer goes again 2 to 4 seconds later.
    Audio hold;
    hold.media.nDirection = 401;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(LineRenegotiateMedia(name.data(), id, &hold.media, 1, nullptr, 0, false), NQSIP::kSuccess);
    const std::string held = WaitEvent("REMOTE_CONNECT");
    ASSERT_FALSE(held.empty()) << seen << far.Log();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 6.0);
    EXPECT_TRUE(Contains(held, "&mediaRetrieval=2&media=audio:1")) << held;

    // Resume.
    ASSERT_EQ(LineRenegotiateMedia(name.data(), id, &audio.media, 1, nullptr, 0, false), NQSIP::kSuccess);
    ASSERT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << seen << far.Log();

    // INFO from the far end, then ours.
    const std::string info = WaitEvent("REMOTE_INFO");
    ASSERT_FALSE(info.empty()) << seen << far.Log();
    EXPECT_TRUE(Contains(info, "&attachments=")) << info;
    sLMContent dtmf{};
    std::strcpy(dtmf.contentType, "application/dtmf-relay");
    char digits[] = "Signal=1\r\nDuration=160\r\n";
    dtmf.data = digits;
    dtmf.length = (int32_t)std::strlen(digits);
    ASSERT_EQ(LineInfo(name.data(), id, &dtmf, 1, 0), NQSIP::kSuccess);
    const std::string infoResponse = WaitEvent("INFO_RESPONSE");
    EXPECT_TRUE(Contains(infoResponse, "&responseCode=200")) << seen << far.Log();

    // The far end's UPDATE without SDP, then its hold by re-INVITE, which the application answers.
    EXPECT_FALSE(WaitEvent("REMOTE_UPDATE").empty()) << seen << far.Log();
    const std::string change = WaitEvent("REMOTE_MEDIACHANGE");
    ASSERT_FALSE(change.empty()) << seen << far.Log();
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
    EXPECT_FALSE(WaitEvent("REMOTE_CONNECT_ACK").empty()) << seen << far.Log();

    EXPECT_EQ(LineHangup(name.data(), id, 0, false), NQSIP::kSuccess);
    EXPECT_FALSE(WaitEvent("LOCAL_DISCONNECT").empty()) << seen << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log() << seen;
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
    EXPECT_TRUE(Contains(response, "&responseCode=200")) << seen << far.Log() << kamailio.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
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
    ASSERT_TRUE(Contains(granted, "&responseCode=200&expires=5")) << seen << far.Log() << kamailio.Log();
    const auto start = std::chrono::steady_clock::now();
    const std::string active = WaitEvent("REMOTE_NOTIFICATION");
    EXPECT_TRUE(Contains(active, "&package=presence&state=active&attachments=")) << seen << far.Log();
    // The refresh goes at four fifths of the granted 5 seconds; the terminated NOTIFY follows it.
    const std::string ended = WaitEvent("REMOTE_NOTIFICATION");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Contains(ended, "&state=terminated")) << seen << far.Log();
    EXPECT_GE(waited, 3.5);
    EXPECT_LT(waited, 8.0);
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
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
    EXPECT_TRUE(Contains(WaitEvent("PUBLISH_RESPONSE"), "&responseCode=200")) << seen << far.Log() << kamailio.Log();
    ASSERT_EQ(LinePublish(name.data(), id, target.data(), 60, T("presence"), nullptr, 0, 0), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("PUBLISH_RESPONSE"), "&responseCode=200")) << seen << far.Log();
    ASSERT_EQ(LinePublish(name.data(), id, target.data(), 0, T("presence"), nullptr, 0, 0), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("PUBLISH_RESPONSE"), "&expires=0")) << seen << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
    EXPECT_EQ(DestroyLine(name.data(), id, 0), NQSIP::kSuccess);
}

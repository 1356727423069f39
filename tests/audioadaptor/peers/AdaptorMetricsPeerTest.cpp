// A call's audio metrics, asked of the QoS manager on the bus (which asks the media manager and the
// engine audio adaptor), against tshark's RTP stream analysis of the same packets: a far end that
// loses every twentieth packet (5%) and sends with uneven spacing.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "../../mediaengine/AudioTestSupport.h"
#include "../../mediaengine/peers/PeerSupport.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "external/mediaengine/AudioCodecs.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/qos/QoSManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Media.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace {

TEST(AdaptorMetricsOnTheWire, LossAndJitterAskedOfTheQoSManagerAgreeWithTshark)
{
    RuntimeTest::CConfigHome config;
    ASSERT_TRUE(config.ok);
    metest::TempDir tmp;
    CQoSManager* qos = CQoSManager::Instance();
    ASSERT_TRUE(qos->Initialize());
    auto* owned = new CWebRTCAudioAdaptor([](webrtc::VoiceEngine* engine) {
        webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
    });
    Media::CMediaManager media(owned, nullptr);
    ASSERT_EQ(media.Initialize(), 0);
    qos->SetMediaManager(&media);
    RuntimeTest::CBusCollector client{{Msg::ctMEDIA}, L"tMetricClient"};
    CWebRTCAudioAdaptor& adaptor = *owned;
    adaptor.SetLocalIPAddress(L"127.0.0.1");
    adaptor.SetMediaPortRange(Utils::CPortRange(42000, 42098));
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    session.SetMediaResourceId(1);
    ASSERT_EQ(0, adaptor.CreateSession(session));
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    for (bool farEnd : {true, false})
        audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
    const int ourPort = audio->GetLocalAddress().GetPort();
    metest::UdpSocket far;
    audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(far.Port())));
    ASSERT_EQ(0, adaptor.StartSession(session));

    metest::Capture capture(tmp.Path(), "udp and dst port " + std::to_string(ourPort), 6);
    // 200 packets of 20 ms; every twentieth is never sent, the spacing swings by up to 6 ms.
    metest::Tone tone(1000, -12, 8000);
    int16_t pcm[160];
    std::vector<uint8_t> payload(160);
    int sent = 0, lost = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        tone.Next(pcm, 160);
        for (int k = 0; k < 160; ++k)
            payload[k] = mediaengine::LinearToUlaw(pcm[k]);
        if (i % 20 == 10) {
            ++lost;
        } else {
            far.SendTo(ourPort, metest::MakeRtp(0, static_cast<uint16_t>(1000 + i), static_cast<uint32_t>(160 * i), 0x5151,
                                                payload));
            ++sent;
        }
        next += std::chrono::milliseconds(20 + (i % 3 - 1) * 6);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Msg::CGetCurrentSessionMediaMetricsRequest request;
    request.XPathQuery = L"audioMediaMetrics/rxMetrics";
    request.requestId = 77;
    request.sourceQueueId = client.QueueId();
    ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&request, 0));
    std::unique_ptr<Msg::CGetCurrentSessionMediaMetricsResponse> answer;
    client.WaitUntil([&](const auto& messages) {
        for (const auto& m : messages)
            if (auto* r = dynamic_cast<const Msg::CGetCurrentSessionMediaMetricsResponse*>(m.get()))
                if (r->requestId == 77) {
                    answer.reset(r->Clone());
                    return true;
                }
        return false;
    });
    EXPECT_EQ(0, adaptor.EndSession(session, false));
    qos->SetMediaManager(nullptr);
    qos->Terminate();
    CQoSManager::Destroy();
    media.Terminate();
    ASSERT_NE(nullptr, answer);
    ASSERT_TRUE(answer->hasAudioMediaMetrics);
    ASSERT_TRUE(answer->audioMediaMetrics.hasRxMetrics);
    const Msg::CCommonRxTxMediaMetrics& rx = answer->audioMediaMetrics.rxMetrics.commonRxTx;
    const Msg::CCommonRxMediaMetrics& rxOnly = answer->audioMediaMetrics.rxMetrics.commonRx;

    const std::string text = capture.Read(tmp.Path(), {"-q", "-d", "udp.port==" + std::to_string(ourPort) + ",rtp", "-z",
                                                       "rtp,streams"});
    // "... 0xSSRC payload packets lost (percent) minDelta meanDelta maxDelta minJitter meanJitter maxJitter"
    std::vector<std::string> t;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && t.empty();) {
        std::istringstream words(line);
        bool afterSsrc = false;
        for (std::string w; words >> w;) {
            if (afterSsrc)
                t.push_back(w);
            afterSsrc = afterSsrc || w.rfind("0x", 0) == 0;
        }
    }
    ASSERT_GE(t.size(), 10u) << text;
    const int tsharkPackets = std::stoi(t[1]);
    const int tsharkLost = std::stoi(t[2]);
    const double tsharkMinJitter = std::stod(t[7]), tsharkMeanJitter = std::stod(t[8]), tsharkMaxJitter = std::stod(t[9]);
    std::printf("sent %d lost %d; tshark %d packets %d lost, jitter %.2f/%.2f/%.2f ms; ours %d packets %d lost "
                "(fraction %d/256), jitter %d ms, mean %d max %d ms\n",
                sent, lost, tsharkPackets, tsharkLost, tsharkMinJitter, tsharkMeanJitter, tsharkMaxJitter,
                rx.packetCount, rx.packetLossTotal, rx.packetLossFraction, rx.jitter, rxOnly.jitterBufferSize,
                rxOnly.maxJitterMs);

    // Counts exactly; jitter, the same RFC 3550 estimator over capture and arrival times, within
    // 1.5 ms or 20%, and the current value within tshark's range.
    EXPECT_EQ(tsharkPackets, rx.packetCount);
    EXPECT_EQ(sent, rx.packetCount);
    EXPECT_EQ(tsharkLost, rx.packetLossTotal);
    EXPECT_NEAR(lost, rx.packetLossTotal, 1); // the last gap may not be closed yet
    EXPECT_NEAR(tsharkMeanJitter, rxOnly.jitterBufferSize, std::max(1.5, tsharkMeanJitter * 0.2));
    // Our arrival time is taken when the receiving thread reads the packet, so one late wake-up on a
    // busy machine can only raise our maximum above the wire's; it never lowers it.
    EXPECT_GE(rxOnly.maxJitterMs, tsharkMaxJitter - std::max(1.5, tsharkMaxJitter * 0.2));
    EXPECT_GE(rx.jitter, tsharkMinJitter - 1.5);
    EXPECT_LE(rx.jitter, tsharkMaxJitter + 1.5);
}

} // namespace

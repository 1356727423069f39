// One call's channel on a real voice engine (null device): the port walk over the range, the codec
// table of the transmit format, and starting only what the negotiated direction needs.

#include <gtest/gtest.h>

#include <optional>

#include "../mediaengine/MediaTestSupport.h"
#include "../runtime/RuntimeTestSupport.h"
#include "useragent/SoundAdaptor/IPCall.h"

namespace {

class IPCallTest : public ::testing::Test {
protected:
    IPCallTest() : engine(webrtc::external::AudioDeviceKind::kNull) {}

    // An even port well away from other tests' ports.
    static int BasePort()
    {
        static std::mt19937 random(std::random_device{}());
        return 30000 + 2 * static_cast<int>(random() % 8000);
    }

    RuntimeTest::CConfigHome config;
    metest::Engine engine;
    const Utils::CIPAddress loopback{Utils::CStringW(L"127.0.0.1")};
};

TEST_F(IPCallTest, PortWalkTakesTheFirstFreeEvenPairOfTheRange)
{
    struct Case {
        int low, high;       // relative to the base port
        std::optional<int> bound;
        bool firstTaken;     // the base port held by another socket
    };
    const Case cases[] = {
        {0, 1, 0, false}, {1, 3, 2, false}, {0, 0, std::nullopt, false}, {1, 2, std::nullopt, false},
        {0, 2, std::nullopt, true}, // only the first pair fits, and it is taken
        {0, 5, 2, true},
    };
    for (const Case& c : cases) {
        const int base = BasePort();
        std::optional<metest::UdpSocket> holder;
        if (c.firstTaken)
            holder.emplace(base);
        CIPCall call(engine.engine, engine.base, 1, 1);
        const int result = call.AllocateLocalResources(
            loopback, Utils::CPortRange(static_cast<unsigned short>(base + c.low), static_cast<unsigned short>(base + c.high)));
        SCOPED_TRACE(::testing::Message() << "[" << c.low << "," << c.high << "]");
        if (c.bound) {
            ASSERT_EQ(0, result);
            EXPECT_GE(call.GetChannel(), 0);
            EXPECT_EQ(base + *c.bound, call.GetAudioConnection()->GetLocalAddress().GetPort());
            EXPECT_EQ(L"127.0.0.1", Utils::CStringW(call.GetAudioConnection()->GetLocalAddress().GetAddress()));
            EXPECT_EQ(0, call.End(call, false));
        } else {
            EXPECT_EQ(1, result);
            EXPECT_EQ(-1, call.GetChannel());
        }
    }
}

TEST_F(IPCallTest, TopOfThePortSpaceDoesNotWrapAndNoAddressBindsNothing)
{
    CIPCall top(engine.engine, engine.base, 1, 1);
    // 65535 is odd: the walk may only try 65534, never a wrapped port.
    if (top.AllocateLocalResources(loopback, Utils::CPortRange(65533, 65535)) == 0) {
        EXPECT_EQ(65534, top.GetAudioConnection()->GetLocalAddress().GetPort());
        top.End(top, false);
    } else {
        EXPECT_EQ(-1, top.GetChannel());
    }
    CIPCall anywhere(engine.engine, engine.base, 2, 2);
    EXPECT_EQ(1, anywhere.AllocateLocalResources(Utils::CIPAddress(), Utils::CPortRange(40000, 40100)));
    EXPECT_EQ(-1, anywhere.GetChannel());
}

TEST_F(IPCallTest, ExhaustedRangeLeavesNoChannelAndARetryStartsAfresh)
{
    const int base = BasePort();
    metest::UdpSocket rtp(base), rtcp(base + 1);
    CIPCall call(engine.engine, engine.base, 1, 1);
    const Utils::CPortRange range(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 1));
    EXPECT_EQ(1, call.AllocateLocalResources(loopback, range));
    EXPECT_EQ(-1, call.GetChannel());
    ASSERT_EQ(0, call.AllocateLocalResources(
                     loopback, Utils::CPortRange(static_cast<unsigned short>(base + 2), static_cast<unsigned short>(base + 3))));
    EXPECT_GE(call.GetChannel(), 0);
    EXPECT_EQ(0, call.End(call, false));
    EXPECT_EQ(-1, call.GetChannel());
    EXPECT_EQ(0, call.End(call, false)); // nothing left to delete
}

Utils::CMediaSession SessionSending(int payloadType, Utils::etCodecType codec, int rate = 8000)
{
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    session.SetMediaResourceId(1);
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    for (bool farEnd : {true, false})
        audio->AddFormat(Utils::CAudioFormat(payloadType, codec, rate, 20, 160, 1), farEnd);
    audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", 9));
    return session;
}

TEST_F(IPCallTest, PrepareAcceptsOnlyTheCodecTableRows)
{
    struct Case {
        int payloadType;
        Utils::etCodecType codec;
        bool accepted;
    };
    const Case cases[] = {
        {0, Utils::CODEC_G711U_64, true},     {8, Utils::CODEC_G711A_64, true}, {9, Utils::CODEC_G722_64, true},
        {18, Utils::CODEC_G729A, true},       {18, Utils::CODEC_G729B, true},   {18, Utils::CODEC_G729AB, true},
        {18, Utils::CODEC_G729A_SILENCE, false}, {0, Utils::CODEC_G711A_64, false}, {4, Utils::CODEC_G7231, false},
        {103, Utils::CODEC_ISAC, false},      {96, Utils::CODEC_G711U_64, false},
    };
    const int base = BasePort();
    CIPCall call(engine.engine, engine.base, 1, 1);
    ASSERT_EQ(0, call.AllocateLocalResources(
                     loopback, Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 40))));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.payloadType << "/" << c.codec);
        EXPECT_EQ(c.accepted ? 0 : 1, call.Prepare(SessionSending(c.payloadType, c.codec), Media::CAudioSettings()));
        if (c.accepted) {
            webrtc::CodecInst sent;
            ASSERT_EQ(0, engine.codec->GetSendCodec(call.GetChannel(), sent));
            EXPECT_EQ(c.payloadType, sent.pltype);
        }
    }
    Utils::CMediaSession none(Utils::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(1, call.Prepare(none, Media::CAudioSettings()));
    call.End(call, false);
}

TEST_F(IPCallTest, StartFailsWhenANeededDirectionCannotStart)
{
    struct Case {
        const char* direction;
        bool sendOk; // a usable send destination
        int expected;
    };
    const Case cases[] = {
        {"sendrecv", false, 1}, {"sendonly", false, 1}, {"recvonly", false, 0}, {"sendrecv", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.direction << (c.sendOk ? " with" : " without") << " destination");
        const int base = BasePort();
        CIPCall call(engine.engine, engine.base, 1, 1);
        ASSERT_EQ(0, call.AllocateLocalResources(
                         loopback, Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 40))));
        Utils::CMediaSession session = SessionSending(0, Utils::CODEC_G711U_64);
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        if (!c.sendOk)
            audio->SetRemoteAddress(Utils::CTransportAddress());
        Utils::CMediaState state;
        if (std::string(c.direction) == "sendrecv")
            state.SetSendRecv(true);
        else if (std::string(c.direction) == "sendonly")
            state.SetSendOnly(true);
        else
            state.SetRecvOnly(true);
        audio->SetMediaState(state);
        ASSERT_EQ(0, call.Prepare(session, Media::CAudioSettings()));
        EXPECT_EQ(c.expected, call.Start(session));
        EXPECT_EQ(c.expected == 0, call.IsInProgress());
        EXPECT_EQ(0, call.End(session, false));
        EXPECT_EQ(-1, call.GetChannel());
    }
}

TEST_F(IPCallTest, ComparisonsSeeAddressCodecAndTelephoneEvents)
{
    CIPCall call(engine.engine, engine.base, 1, 1);
    Utils::CMediaSession running = SessionSending(0, Utils::CODEC_G711U_64);
    running.GetAudioConnection()->AddFormat(Utils::CAudioFormat(101, Utils::CODEC_DTMF, 8000, 1, 160, 1), true);
    static_cast<Utils::CMediaSession&>(call) = running;

    Utils::CMediaSession other = running;
    EXPECT_TRUE(call.HasSameVoIPAddress(other));
    EXPECT_TRUE(call.HasSameVoIPCodec(other));
    EXPECT_TRUE(call.HasSameDTMFSettings(other));
    other.GetAudioConnection()->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", 11));
    EXPECT_FALSE(call.HasSameVoIPAddress(other)); // only the port differs

    Utils::CMediaSession codec = SessionSending(8, Utils::CODEC_G711A_64);
    EXPECT_FALSE(call.HasSameVoIPCodec(codec));
    EXPECT_FALSE(call.HasSameDTMFSettings(codec)); // no telephone events on that side
}

} // namespace

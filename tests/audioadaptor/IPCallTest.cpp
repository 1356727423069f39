// One call's channel on a real voice engine (null device): the port walk over the range, the codec
// table of the transmit format, and starting only what the negotiated direction needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../mediaengine/MediaTestSupport.h"
#include "../runtime/RuntimeTestSupport.h"
#include "useragent/SoundAdaptor/IPCall.h"

namespace {

class IPCallTest : public ::testing::Test {
protected:
    IPCallTest() : engine(webrtc::external::AudioDeviceKind::kNull) {}

    // Ports from an even base below the kernel's ephemeral range, each bound (UDP, 127.0.0.1) by
    // this process when chosen, so free then. A test keeps the holders it needs and closes the
    // others just before the code under test binds them; whether another program took one in that
    // moment is asked afterwards, and such a case runs again on a fresh range.
    class CHeldRange {
    public:
        explicit CHeldRange(int count) : m_Count(count)
        {
            static std::mt19937 random(std::random_device{}());
            for (int tries = 0; m_Held.empty() && tries < 200; ++tries) {
                m_Base = 20000 + 2 * static_cast<int>(random() % 6000);
                for (int i = 0; i < count; ++i) {
                    auto socket = Bound(m_Base + i);
                    if (!socket) {
                        m_Held.clear();
                        break;
                    }
                    m_Held.push_back(std::move(socket));
                }
            }
            if (m_Held.empty()) {
                ADD_FAILURE() << "no range of " << count << " free ports found";
                m_Held.resize(size_t(count));
            }
        }
        int Base() const { return m_Base; }
        // Closes the holders but those of the offsets kept.
        void Release(std::initializer_list<int> keep = {})
        {
            for (int i = 0; i < m_Count; ++i)
                if (std::find(keep.begin(), keep.end(), i) == keep.end())
                    m_Held[size_t(i)].reset();
        }
        // Once the code under test let go of its ports: whether another program holds one released.
        bool TakenByAnother() const
        {
            for (int i = 0; i < m_Count; ++i)
                if (!m_Held[size_t(i)] && !Bound(m_Base + i))
                    return true;
            return false;
        }

    private:
        struct CFd {
            explicit CFd(int f) : fd(f) {}
            ~CFd()
            {
                if (fd >= 0)
                    ::close(fd);
            }
            CFd(const CFd&) = delete;
            CFd& operator=(const CFd&) = delete;
            int fd;
        };
        static std::unique_ptr<CFd> Bound(int port)
        {
            auto s = std::make_unique<CFd>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (s->fd < 0 || ::bind(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return nullptr;
            return s;
        }
        int m_Count;
        int m_Base = 0;
        std::vector<std::unique_ptr<CFd>> m_Held;
    };
    // A case's outcome stands when it is the expected one or when no other program took a port of
    // its range meanwhile; otherwise it runs again, a few times at most.
    static bool Settled(bool asExpected, const CHeldRange& range, int attempt)
    {
        return asExpected || attempt >= 4 || !range.TakenByAnother();
    }
    static Utils::CPortRange Ports(int low, int high)
    {
        return Utils::CPortRange(static_cast<unsigned short>(low), static_cast<unsigned short>(high));
    }
    // The call's ports from a fresh range of `count`; again on another range when the walk failed
    // because another program took the range meanwhile.
    int Allocate(CIPCall& call, int count)
    {
        for (int attempt = 0;; ++attempt) {
            CHeldRange range(count);
            range.Release();
            const int result = call.AllocateLocalResources(loopback, Ports(range.Base(), range.Base() + count - 1));
            if (Settled(result == 0, range, attempt))
                return result;
        }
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
        SCOPED_TRACE(::testing::Message() << "[" << c.low << "," << c.high << "]");
        int base = 0, result = -1, channel = -1, port = -1, ended = 0;
        std::wstring address;
        for (int attempt = 0;; ++attempt) {
            CHeldRange range(6);
            base = range.Base();
            // The taken base port is this process's own holder, so another program cannot free it.
            if (c.firstTaken)
                range.Release({0});
            else
                range.Release();
            CIPCall call(engine.engine, engine.base, 1, 1);
            result = call.AllocateLocalResources(loopback, Ports(base + c.low, base + c.high));
            channel = call.GetChannel();
            if (result == 0) {
                port = call.GetAudioConnection()->GetLocalAddress().GetPort();
                address = Utils::CStringW(call.GetAudioConnection()->GetLocalAddress().GetAddress()).GetBuffer();
                ended = call.End(call, false);
            }
            const bool asExpected = c.bound ? result == 0 && port == base + *c.bound : result == 1;
            if (Settled(asExpected, range, attempt))
                break;
        }
        if (c.bound) {
            ASSERT_EQ(0, result);
            EXPECT_GE(channel, 0);
            EXPECT_EQ(base + *c.bound, port);
            EXPECT_EQ(L"127.0.0.1", address);
            EXPECT_EQ(0, ended);
        } else {
            EXPECT_EQ(1, result);
            EXPECT_EQ(-1, channel);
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
    for (int attempt = 0;; ++attempt) {
        // The first pair is held by this process throughout: only the second is released.
        CHeldRange range(4);
        const int base = range.Base();
        range.Release({0, 1});
        CIPCall call(engine.engine, engine.base, 1, 1);
        EXPECT_EQ(1, call.AllocateLocalResources(loopback, Ports(base, base + 1)));
        EXPECT_EQ(-1, call.GetChannel());
        const int retried = call.AllocateLocalResources(loopback, Ports(base + 2, base + 3));
        if (retried != 0 && !Settled(false, range, attempt))
            continue;
        ASSERT_EQ(0, retried);
        EXPECT_GE(call.GetChannel(), 0);
        EXPECT_EQ(0, call.End(call, false));
        EXPECT_EQ(-1, call.GetChannel());
        EXPECT_EQ(0, call.End(call, false)); // nothing left to delete
        break;
    }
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
    CIPCall call(engine.engine, engine.base, 1, 1);
    ASSERT_EQ(0, Allocate(call, 41));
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
        CIPCall call(engine.engine, engine.base, 1, 1);
        ASSERT_EQ(0, Allocate(call, 41));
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

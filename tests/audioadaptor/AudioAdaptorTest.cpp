// The engine audio adaptor: port range and session table, and two adaptors on WAV devices carrying
// a tone to each other over 127.0.0.1, in clear and with SRTP, and a far end keyed wrongly.

#include <gtest/gtest.h>

#include "../mediaengine/AudioTestSupport.h"
#include "../runtime/RuntimeTestSupport.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace {

using webrtc::external::AudioDeviceKind;

// Exercises the audio adaptor by return codes, by the ports its sessions get, by what WAV devices
// record and by RTP packets caught on a socket. A call here goes through fixed stages: address and
// port range, Initialize, CreateSession to obtain a local port, formats, remote address and keys
// on the session, then StartSession. The two-sided tests create both sessions before connecting
// them, because each needs the port of the other, and judge the recordings only after the adaptors
// are destroyed. The tests reach settings, among them the last used port, through the one
// configuration instance returned here.
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

// Wraps the choice of device as a callback that takes the engine. The strings are captured by
// value, so the callback can run after this function has returned; an empty name is handed on as a
// null pointer, which is how a test leaves out an input or output file.
CWebRTCAudioAdaptor::EngineSetup Device(AudioDeviceKind kind, std::string in = {}, std::string out = {})
{
    return [=](webrtc::VoiceEngine* engine) {
        webrtc::external::SetAudioDevice(engine, kind, in.empty() ? nullptr : in.c_str(),
                                         out.empty() ? nullptr : out.c_str());
    };
}

// An even port below the kernel's ephemeral range (from 32768), so that no other program's socket is
// handed a port of the test's range while it runs.
int BasePort()
{
    // Static, so the generator is seeded once per process and successive calls draw fresh bases
    // instead of repeating one.
    static std::mt19937 random(std::random_device{}());
    // Yields even numbers from 20000 to 31998. Even the highest port derived from a base in these
    // tests, base + 100, is then 32098 and still below 32768.
    return 20000 + 2 * static_cast<int>(random() % 6000);
}

// Media on 127.0.0.1 in ports base to base + span.
bool StartOnLoopback(CWebRTCAudioAdaptor& adaptor, int base, int span)
{
    // Address and range go in before Initialize, since that call checks the range and may widen
    // it. The spans used here, 20 and 40, are wide enough to be kept as given.
    adaptor.SetLocalIPAddress(L"127.0.0.1");
    adaptor.SetMediaPortRange(Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + span)));
    return adaptor.Initialize() == 0;
}

// The id is the key by which GetVoIPSession finds the session later. The call id is offset by 100,
// so session 1 has call id 101 and the two numbers cannot be mistaken for each other in a test.
Utils::CMediaSession Session(int id)
{
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    session.SetMediaResourceId(id);
    session.SetCallId(100 + id);
    return session;
}

// Builds an SRTP offer whose key bytes all equal `fill` and whose salt bytes equal `fill` + 1, for
// example 0x11 and 0x12. Two ends agree exactly when they are given the same fill and suite, so a
// test can name a key by one number.
Utils::CCapabilityCfg Keyed(uint8_t fill, Utils::etCryptoSuite suite = Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80)
{
    uint8_t key[Utils::CKeyParam::kMasterKeyLength];
    uint8_t salt[Utils::CKeyParam::kMasterSaltLength];
    std::fill(std::begin(key), std::end(key), fill);
    std::fill(std::begin(salt), std::end(salt), static_cast<uint8_t>(fill + 1));
    Utils::CCapabilityCfg config;
    config.SetIndex(1);
    config.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    config.AddCryptoParam(Utils::CCryptoParam(suite, Utils::KEY_METHOD_INLINE, key, salt, 0, 0, 0, 0, 1, 1));
    return config;
}

// Base of the fixtures below. The configuration home is a member here, so it exists before any
// adaptor of a test or derived fixture is built and outlives them all; a home that failed to set
// up stops the test before its body runs.
class AudioAdaptorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(config.ok); }
    RuntimeTest::CConfigHome config;
};

TEST_F(AudioAdaptorTest, InitializeWidensASmallRangeWithoutWrapping)
{
    struct Case {
        int low, high, wantLow, wantHigh;
    };
    // The range must span at least 20 ports. 6000 to 6010 grows upwards to 6020, while 65530 to
    // 65535 has no room above and grows downwards to 65515; adding 20 to 65530 in 16 bits would
    // wrap to 14. A low end of 1024 is raised to 5000.
    const Case cases[] = {
        {6000, 6010, 6000, 6020}, {5000, 5019, 5000, 5020}, {5000, 5020, 5000, 5020},
        {1024, 65535, 5000, 65535}, {65530, 65535, 65515, 65535},
    };
    for (const Case& c : cases) {
        CWebRTCAudioAdaptor adaptor(Device(AudioDeviceKind::kNull));
        adaptor.SetMediaPortRange(Utils::CPortRange(static_cast<unsigned short>(c.low), static_cast<unsigned short>(c.high)));
        ASSERT_EQ(0, adaptor.Initialize());
        EXPECT_EQ(c.wantLow, adaptor.GetMediaPortRange().GetLowPort()) << c.low << "," << c.high;
        EXPECT_EQ(c.wantHigh, adaptor.GetMediaPortRange().GetHighPort()) << c.low << "," << c.high;
    }
}

TEST_F(AudioAdaptorTest, SessionsWalkUpFromTheLastPortAndEndAsAsked)
{
    // Above 9999 too: the stored last port takes the whole port space.
    const int base = BasePort();
    CWebRTCAudioAdaptor adaptor(Device(AudioDeviceKind::kNull));
    ASSERT_TRUE(StartOnLoopback(adaptor, base, 40));
    // An odd last port checks the rounding: RTP ports are even, so after base + 5 the next one
    // given out is base + 8, not base + 7. Each session created then stores its own port as the
    // new last one.
    ASSERT_EQ(0, Cfg()->SetParameter(Config::eLastUsedAudioRtpPort, base + 5));

    Utils::CMediaSession first = Session(1), second = Session(2), third = Session(3);
    ASSERT_EQ(0, adaptor.CreateSession(first));
    EXPECT_EQ(base + 8, first.GetAudioConnection()->GetLocalAddress().GetPort());
    ASSERT_EQ(0, adaptor.CreateSession(second));
    EXPECT_EQ(base + 10, second.GetAudioConnection()->GetLocalAddress().GetPort());
    int last = 0;
    Cfg()->GetParameter(Config::eLastUsedAudioRtpPort, last, true);
    EXPECT_EQ(base + 10, last);

    // At the top of the range the walk starts again from the bottom.
    ASSERT_EQ(0, Cfg()->SetParameter(Config::eLastUsedAudioRtpPort, base + 40));
    ASSERT_EQ(0, adaptor.CreateSession(third));
    EXPECT_EQ(base, third.GetAudioConnection()->GetLocalAddress().GetPort());
    EXPECT_EQ(3, adaptor.GetSessionCount());

    // The second argument decides what is left: true stops the call but keeps the session and its
    // port in the table, false removes it, after which the same call returns 1.
    EXPECT_EQ(0, adaptor.EndSession(first, true)); // kept with its port
    ASSERT_NE(nullptr, adaptor.GetVoIPSession(1));
    EXPECT_EQ(base + 8, adaptor.GetVoIPSession(1)->GetAudioConnection()->GetLocalAddress().GetPort());
    EXPECT_EQ(0, adaptor.EndSession(second, false));
    EXPECT_EQ(nullptr, adaptor.GetVoIPSession(2));
    EXPECT_EQ(1, adaptor.EndSession(second, false)); // unknown by now

    // Terminate also clears the sessions still in the table, here the retained first and the
    // third. A second call finds nothing initialized and reports 1.
    EXPECT_EQ(0, adaptor.Terminate());
    EXPECT_EQ(0, adaptor.GetSessionCount());
    EXPECT_EQ(1, adaptor.Terminate());
}

TEST_F(AudioAdaptorTest, StartSessionRefusesAnUnknownSessionAndSavpWithoutKeys)
{
    const int base = BasePort();
    CWebRTCAudioAdaptor adaptor(Device(AudioDeviceKind::kNull));
    ASSERT_TRUE(StartOnLoopback(adaptor, base, 40));
    Utils::CMediaSession session = Session(1);
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    // A format is added for both ends, so that the two sides have a codec in common.
    for (bool farEnd : {true, false})
        audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
    // base + 100 lies outside the adaptor's own range of base to base + 40, so the media cannot
    // come back to one of its own ports.
    audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(base + 100)));
    EXPECT_EQ(1, adaptor.StartSession(session));
    ASSERT_EQ(0, adaptor.CreateSession(session));
    // The session is known by now, so the refusal that follows comes from the missing keys alone.
    // It must leave no call active, and the same session must still start once it is set back to
    // plain RTP.
    audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_EQ(1, adaptor.StartSession(session));
    EXPECT_EQ(0, adaptor.GetActiveVoIPSessions(-1, false));
    audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
    EXPECT_EQ(0, adaptor.StartSession(session));
    // The first argument names a session to leave out of the count and -1 leaves out none. With
    // only session 1 running, the results are 1 and 0.
    EXPECT_EQ(1, adaptor.GetActiveVoIPSessions(-1, false));
    EXPECT_EQ(0, adaptor.GetActiveVoIPSessions(1, false));
    EXPECT_EQ(0, adaptor.EndSession(session, false));
}

// Two adaptors on WAV devices, each sending its own tone to the other.
class TwoAdaptors : public AudioAdaptorTest {
protected:
    static constexpr int kRate = 16000;
    // The tones differ so that a side that heard itself instead of the other would fail the
    // frequency check. The level is the peak of the sine, not its RMS.
    static constexpr double kToneA = 1000, kToneB = 600, kLevelDb = -12;

    // One end of the call. `session` is the test's own description of it: CreateSession fills in
    // the local address, and Connect adds the rest before StartSession reads it.
    struct Side {
        std::unique_ptr<CWebRTCAudioAdaptor> adaptor;
        Utils::CMediaSession session = Session(1);
        std::string output;
    };

    // Leaves the side with a reserved port but no call running. It must have run for both sides
    // before Connect, which copies the address that CreateSession has put into the other side's
    // session.
    void MakeSide(Side& side, const char* name, double hz)
    {
        const std::string in = dir.Path() + "/" + name + "-in.wav";
        side.output = dir.Path() + "/" + name + "-out.wav";
        metest::SaveWav(in, metest::ToneSamples(hz, kLevelDb, kRate, 600), kRate);
        side.adaptor = std::make_unique<CWebRTCAudioAdaptor>(Device(AudioDeviceKind::kWavFile, in, side.output));
        side.adaptor->SetLocalIPAddress(L"127.0.0.1");
        const int base = BasePort();
        side.adaptor->SetMediaPortRange(
            Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 40)));
        ASSERT_EQ(0, side.adaptor->Initialize());
        ASSERT_EQ(0, side.adaptor->CreateSession(side.session));
    }

    // Points `from` at `to` with the codec; with keys, `from` receives with `receiveKey` and sends
    // with `sendKey`.
    static void Connect(Side& from, const Side& to, int payloadType, Utils::etCodecType codec, int receiveKey = -1,
                        int sendKey = -1, Utils::etCryptoSuite suite = Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80)
    {
        Utils::CAudioConnection* audio = from.session.GetAudioConnection();
        // 160 samples at 8000 Hz make one packet of 20 ms. G.722 is described with the same 8000
        // although it samples at 16 kHz, because RTP gives it that clock rate.
        for (bool farEnd : {true, false})
            audio->AddFormat(Utils::CAudioFormat(payloadType, codec, 8000, 20, 160, 1), farEnd);
        audio->SetRemoteAddress(to.session.GetAudioConnection()->GetLocalAddress());
        // Only the receive key is tested, so a caller that passes one must pass a send key as
        // well.
        if (receiveKey >= 0) {
            audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
            // The key for receiving belongs in the local capabilities and the key for sending in
            // the far end's. Swapping the two lines would make each side encrypt with the key it
            // expects to receive.
            audio->GetLocalCapabilities().AddSRTPCapCfg(Keyed(static_cast<uint8_t>(receiveKey), suite));
            audio->GetFarEndCapabilities().AddSRTPCapCfg(Keyed(static_cast<uint8_t>(sendKey), suite));
        }
    }

    // Runs the call, ends it and closes both devices; then each side's recording is complete.
    void Run(Side& a, Side& b, std::chrono::milliseconds length = std::chrono::milliseconds(3000))
    {
        ASSERT_EQ(0, a.adaptor->StartSession(a.session));
        ASSERT_EQ(0, b.adaptor->StartSession(b.session));
        std::this_thread::sleep_for(length);
        // The drop counts are read while the call still runs: EndSession without retention removes
        // session 1 from the table, and its channel could no longer be looked up.
        webrtc::external::GetDroppedPackets(b.adaptor->GetVoiceEngine(), b.adaptor->GetVoIPSession(1)->GetChannel(),
                                            droppedAtB);
        EXPECT_EQ(0, a.adaptor->EndSession(a.session, false));
        EXPECT_EQ(0, b.adaptor->EndSession(b.session, false));
        a.adaptor.reset();
        b.adaptor.reset();
    }

    // The level of the quietest 60 ms of `pcm`, in steps of 10 ms: a gap shows as a quiet stretch.
    static double QuietestDb(const std::vector<int16_t>& pcm)
    {
        // At 16000 Hz the window is 960 samples and the step 160, so one second gives 95
        // overlapping windows. A gap of 60 ms or more fills a whole window to within a step, where
        // an average over the second would hardly show it.
        const size_t window = kRate * 60 / 1000, step = kRate / 100;
        // Starting from 0 dB, full scale, lets any real window lower the result. Input shorter
        // than one window returns 0.
        double quietest = 0;
        for (size_t at = 0; at + window <= pcm.size(); at += step)
            quietest = std::min(quietest, metest::LevelDb(std::vector<int16_t>(pcm.begin() + at, pcm.begin() + at + window)));
        return quietest;
    }

    // A second of a recording, from its second second on, that has the tone of the other side
    // at its level. The steadiest second is judged: a busy machine can delay one packet past its
    // playout anywhere in the call, while a wrong codec, clock or level spoils every second.
    static void ExpectTone(const std::string& recording, double hz, double toleranceDb)
    {
        const std::vector<int16_t> pcm = metest::LoadWav(recording);
        // The first second is skipped as start-up, so at least two are needed for one full second
        // to judge.
        ASSERT_GE(pcm.size(), static_cast<size_t>(2 * kRate));
        std::vector<int16_t> slice;
        double quietest = -1000;
        // Candidate seconds start a quarter of a second apart. A recording of 3 s offers five of
        // them, starting at 1.0, 1.25, 1.5, 1.75 and 2.0 s.
        for (size_t at = kRate; at + kRate <= pcm.size(); at += kRate / 4) {
            std::vector<int16_t> second(pcm.begin() + at, pcm.begin() + at + kRate);
            const double q = QuietestDb(second);
            // The second whose quietest window is loudest wins. Starting at -1000 dB makes the
            // first candidate win in any case, so `slice` is filled before it is measured.
            if (q > quietest) {
                quietest = q;
                slice = std::move(second);
            }
        }
        EXPECT_NEAR(hz, metest::Frequency(slice, kRate), hz * 0.01);
        // Above 0.99 on a quiet machine; a wrong codec or clock rate leaves well under half.
        EXPECT_GT(metest::ToneShare(slice.data(), slice.size(), hz, kRate), 0.8);
        EXPECT_NEAR(kLevelDb - 3, metest::LevelDb(slice), toleranceDb); // a sine's RMS is 3 dB below its peak
        // No gap: every 60 ms of the second holds the tone at no less than 10 dB below its level.
        EXPECT_GT(quietest, kLevelDb - 3 - 10);
    }

    // Looks at the second from 1 s to 2 s. A recording too short to contain it counts as not
    // silent, so a device that wrote nothing cannot pass for a rejected far end.
    static bool Silent(const std::string& recording)
    {
        const std::vector<int16_t> pcm = metest::LoadWav(recording);
        return pcm.size() >= static_cast<size_t>(2 * kRate) &&
               metest::LevelDb(std::vector<int16_t>(pcm.begin() + kRate, pcm.begin() + 2 * kRate)) < -50;
    }

    metest::TempDir dir;
    Side a, b;
    webrtc::external::DroppedPacketCounts droppedAtB;
};

TEST_F(TwoAdaptors, ToneCrossesInClear)
{
    struct Case {
        int payloadType;
        Utils::etCodecType codec;
        double toleranceDb;
    };
    const Case cases[] = {{0, Utils::CODEC_G711U_64, 1}, {8, Utils::CODEC_G711A_64, 1}, {9, Utils::CODEC_G722_64, 2},
                          {18, Utils::CODEC_G729A, 3}}; // a speech codec: a tone's level is kept less exactly
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "payload type " << c.payloadType);
        // Each pass needs fresh sides: formats and keys are added to a session, not replaced, so a
        // session used again would still offer the codec of the pass before.
        a = Side();
        b = Side();
        MakeSide(a, "a", kToneA);
        MakeSide(b, "b", kToneB);
        Connect(a, b, c.payloadType, c.codec);
        Connect(b, a, c.payloadType, c.codec);
        Run(a, b);
        ExpectTone(b.output, kToneA, c.toleranceDb);
        ExpectTone(a.output, kToneB, c.toleranceDb);
    }
}

TEST_F(TwoAdaptors, ToneCrossesWithSrtpInBothSuites)
{
    for (auto suite : {Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32}) {
        SCOPED_TRACE(::testing::Message() << "suite " << suite);
        a = Side();
        b = Side();
        MakeSide(a, "a", kToneA);
        MakeSide(b, "b", kToneB);
        // The keys are crossed: a sends with 0x11, which b expects, and b sends with 0x22, which a
        // expects.
        Connect(a, b, 0, Utils::CODEC_G711U_64, 0x22, 0x11, suite);
        Connect(b, a, 0, Utils::CODEC_G711U_64, 0x11, 0x22, suite);
        Run(a, b);
        EXPECT_EQ(0u, droppedAtB.unauthenticated);
        ExpectTone(b.output, kToneA, 1);
        ExpectTone(a.output, kToneB, 1);
    }
}

TEST_F(TwoAdaptors, FarEndWithAnotherKeyIsNeverHeard)
{
    MakeSide(a, "a", kToneA);
    MakeSide(b, "b", kToneB);
    Connect(a, b, 0, Utils::CODEC_G711U_64, 0x22, 0x33); // sends with a key that b does not expect
    Connect(b, a, 0, Utils::CODEC_G711U_64, 0x11, 0x22);
    // 2200 ms leaves a recording long enough for Silent, which needs 2 s. At one packet per 20 ms,
    // a sends about 110 packets, so the bound of 50 allows for a slow start.
    Run(a, b, std::chrono::milliseconds(2200));
    EXPECT_GT(droppedAtB.unauthenticated, 50u);
    EXPECT_TRUE(Silent(b.output));
    // The opposite direction uses matching keys, 0x22 at both ends, so the silence at b comes from
    // the key and not from a dead call.
    ExpectTone(a.output, kToneB, 1);
}

TEST_F(TwoAdaptors, PlainFarEndIsNotHeardByAnEncryptedCall)
{
    MakeSide(a, "a", kToneA);
    MakeSide(b, "b", kToneB);
    Connect(a, b, 0, Utils::CODEC_G711U_64);             // a sends in clear
    Connect(b, a, 0, Utils::CODEC_G711U_64, 0x11, 0x22); // b insists on SRTP
    Run(a, b, std::chrono::milliseconds(2200));
    // A plain packet carries no valid authentication tag, so b counts it as unauthenticated, just
    // as it does one made with the wrong key.
    EXPECT_GT(droppedAtB.unauthenticated, 50u);
    EXPECT_TRUE(Silent(b.output));
}

} // namespace

namespace {

// One adaptor on a WAV device sending a tone to a UDP socket standing in for the far end.
class AdaptorToSocket : public AudioAdaptorTest {
protected:
    void SetUp() override
    {
        AudioAdaptorTest::SetUp();
        const std::string in = dir.Path() + "/in.wav";
        metest::SaveWav(in, metest::ToneSamples(1000, -12, 16000, 1000), 16000);
        adaptor = std::make_unique<CWebRTCAudioAdaptor>(Device(AudioDeviceKind::kWavFile, in, ""));
        adaptor->SetLocalIPAddress(L"127.0.0.1");
        const int base = BasePort();
        adaptor->SetMediaPortRange(Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 40)));
        ASSERT_EQ(0, adaptor->Initialize());
        ASSERT_EQ(0, adaptor->CreateSession(session));
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(peer.Port())));
    }
    // Clears the formats of both ends before adding one, so that a restart can negotiate nothing
    // but the new codec. The tests follow it with StartSession to apply the change.
    void Sends(int payloadType, Utils::etCodecType codec)
    {
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        audio->GetFarEndCapabilities().RemoveAllFormats();
        audio->GetLocalCapabilities().RemoveAllFormats();
        for (bool farEnd : {true, false})
            audio->AddFormat(Utils::CAudioFormat(payloadType, codec, 8000, 20, 160, 1), farEnd);
    }
    // Takes the setter as a member pointer and applies it to a new state, so nothing is left over
    // from an earlier direction.
    void Direction(void (Utils::CMediaState::*set)(bool))
    {
        Utils::CMediaState state;
        (state.*set)(true);
        session.GetAudioConnection()->SetMediaState(state);
    }
    // The RTP packets that arrive within the time, after what came before is thrown away.
    std::vector<std::vector<uint8_t>> Arriving(int ms = 600)
    {
        peer.Drain(10);
        std::vector<std::vector<uint8_t>> packets;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            auto bytes = peer.Receive(50);
            webrtc::RtpPacket rtp;
            if (!bytes.empty() && rtp.Parse(bytes.data(), bytes.size()))
                packets.push_back(std::move(bytes));
        }
        return packets;
    }
    static int PayloadType(const std::vector<uint8_t>& bytes)
    {
        webrtc::RtpPacket rtp;
        return rtp.Parse(bytes.data(), bytes.size()) ? rtp.PayloadType() : -1;
    }
    // How much of the 1 kHz tone the PCMU payloads carry.
    static double ToneInPayloads(const std::vector<std::vector<uint8_t>>& packets)
    {
        std::vector<int16_t> pcm;
        for (const auto& bytes : packets) {
            webrtc::RtpPacket p;
            if (!p.Parse(bytes.data(), bytes.size()))
                continue;
            for (size_t i = 0; i < p.PayloadSize(); ++i)
                pcm.push_back(mediaengine::UlawToLinear(p.Payload()[i]));
        }
        // No packets give 0, the same as no tone. That is why the tests check the number of
        // packets before they ask for a low share.
        return pcm.empty() ? 0 : metest::ToneShare(pcm.data(), pcm.size(), 1000, 8000);
    }

    metest::TempDir dir;
    metest::UdpSocket peer;
    std::unique_ptr<CWebRTCAudioAdaptor> adaptor;
    Utils::CMediaSession session = Session(1);
};

TEST_F(AdaptorToSocket, EncryptedCallSendsNoPayloadInClear)
{
    Sends(0, Utils::CODEC_G711U_64);
    ASSERT_EQ(0, adaptor->StartSession(session));
    const auto clear = Arriving();
    ASSERT_GT(clear.size(), 10u);
    EXPECT_GT(ToneInPayloads(clear), 0.5); // the measure sees the tone when it is there

    Utils::CAudioConnection* audio = session.GetAudioConnection();
    audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    audio->GetLocalCapabilities().AddSRTPCapCfg(Keyed(0x11));
    audio->GetFarEndCapabilities().AddSRTPCapCfg(Keyed(0x22));
    ASSERT_EQ(0, adaptor->StartSession(session)); // the same media, now keyed: rekeyed in place
    const auto encrypted = Arriving();
    ASSERT_GT(encrypted.size(), 10u);
    EXPECT_LT(ToneInPayloads(encrypted), 0.05);
    EXPECT_EQ(0, adaptor->EndSession(session, false));
}

TEST_F(AdaptorToSocket, RestartsFollowCodecAndDirection)
{
    Sends(0, Utils::CODEC_G711U_64);
    Direction(&Utils::CMediaState::SetSendRecv);
    ASSERT_EQ(0, adaptor->StartSession(session));
    // The channel number is kept to prove that later restarts reuse the same channel instead of
    // opening another.
    const int channel = adaptor->GetVoIPSession(1)->GetChannel();
    auto packets = Arriving();
    ASSERT_FALSE(packets.empty());
    // The last packet is the one to ask, since it is the furthest from the moment of the change.
    EXPECT_EQ(0, PayloadType(packets.back()));

    Sends(8, Utils::CODEC_G711A_64); // a changed codec: ended with retention and started again
    ASSERT_EQ(0, adaptor->StartSession(session));
    EXPECT_EQ(channel, adaptor->GetVoIPSession(1)->GetChannel());
    packets = Arriving();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(8, PayloadType(packets.back()));

    Direction(&Utils::CMediaState::SetRecvOnly); // held by the far end: nothing goes out
    ASSERT_EQ(0, adaptor->StartSession(session));
    EXPECT_TRUE(Arriving().empty());
    Direction(&Utils::CMediaState::SetSendRecv);
    ASSERT_EQ(0, adaptor->StartSession(session));
    EXPECT_FALSE(Arriving().empty());

    EXPECT_EQ(0, adaptor->EndSession(session, true)); // retained: silent, same port
    EXPECT_TRUE(Arriving().empty());
    ASSERT_EQ(0, adaptor->StartSession(session));
    EXPECT_EQ(channel, adaptor->GetVoIPSession(1)->GetChannel());
    EXPECT_FALSE(Arriving().empty());
    EXPECT_EQ(0, adaptor->EndSession(session, false));
}

TEST_F(AudioAdaptorTest, ConfigurationFillsTheSettingsAndTheEngine)
{
    ASSERT_EQ(0, Cfg()->SetParameter(Config::eAudioEnableAGC, 0));
    ASSERT_EQ(0, Cfg()->SetParameter(Config::eAudioVADMode, 2));
    ASSERT_EQ(0, Cfg()->SetParameter(Config::eAudioRxAGCTargetLeveldBOv, 20));
    ASSERT_EQ(0, Cfg()->SetParameter(Config::eAudioEnableCallNoiseSupp, 1));
    ASSERT_EQ(0, Cfg()->SetParameter(Config::eAudioCallNoiseSuppMode, 4));
    CWebRTCAudioAdaptor adaptor(Device(AudioDeviceKind::kNull));
    adaptor.processAudioConfigurationChanges();
    const Media::CAudioSettings& s = adaptor.GetAudioSettings();
    EXPECT_FALSE(s.m_bAGCEnabled);
    EXPECT_EQ(2, s.m_nVADMode);
    EXPECT_EQ(20, s.m_RxAGCConfig.targetLeveldBOv);
    EXPECT_EQ(4, s.m_nCallNSMode);
    webrtc::VoEAudioProcessing* processing = webrtc::VoEAudioProcessing::GetInterface(adaptor.GetVoiceEngine());
    ASSERT_NE(nullptr, processing);
    // Both flags start as the opposite of what is expected, so a status call that wrote nothing
    // would fail the checks below.
    bool agc = true, ns = false;
    webrtc::AgcModes agcMode{};
    webrtc::NsModes nsMode{};
    EXPECT_EQ(0, processing->GetAgcStatus(agc, agcMode));
    EXPECT_EQ(0, processing->GetNsStatus(ns, nsMode));
    EXPECT_FALSE(agc);
    EXPECT_TRUE(ns);
    EXPECT_EQ(webrtc::kNsModerateSuppression, nsMode); // the engine's own numbering, passed through
    // GetInterface took a reference on the engine, which has to be given back before the adaptor,
    // and the engine with it, goes away at the end of the test.
    processing->Release();
}

} // namespace

namespace {

TEST_F(AdaptorToSocket, KeysTakenFromARunningCallStopItInsteadOfSendingInClear)
{
    Sends(0, Utils::CODEC_G711U_64);
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    audio->GetLocalCapabilities().AddSRTPCapCfg(Keyed(0x11));
    audio->GetFarEndCapabilities().AddSRTPCapCfg(Keyed(0x22));
    ASSERT_EQ(0, adaptor->StartSession(session));
    // Shows that the encrypted call was sending, without which the silence after DeleteSRTP would
    // prove nothing.
    ASSERT_FALSE(Arriving().empty());
    adaptor->DeleteSRTP(session);
    // The call is stopped but its session stays in the table, so EndSession below still finds it
    // and returns 0.
    EXPECT_FALSE(adaptor->GetVoIPSession(1)->IsInProgress());
    EXPECT_TRUE(Arriving().empty());
    EXPECT_EQ(0, adaptor->EndSession(session, false));
}

} // namespace

namespace {

// Level of the PCMU payloads, in dB below full scale.
double PayloadLevel(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<int16_t> pcm;
    for (const auto& bytes : packets) {
        webrtc::RtpPacket p;
        if (p.Parse(bytes.data(), bytes.size()))
            for (size_t i = 0; i < p.PayloadSize(); ++i)
                pcm.push_back(mediaengine::UlawToLinear(p.Payload()[i]));
    }
    // Without packets the result is 0 dB, full scale, so a muted call that stopped sending would
    // fail the checks for less than -60. Mute has to keep the packets flowing with silence in
    // them.
    return pcm.empty() ? 0 : metest::LevelDb(pcm);
}

TEST_F(AdaptorToSocket, MuteSilencesTheMicrophoneOfOneCallOrOfAll)
{
    Utils::CMediaSession unknown = Session(9);
    EXPECT_EQ(0, adaptor->MuteSession(unknown)); // nothing to mute, nothing refused
    Sends(0, Utils::CODEC_G711U_64);
    ASSERT_EQ(0, adaptor->StartSession(session));
    // The tone peaks at -12 dB and so has an RMS near -15, which clears the bound of -20.
    EXPECT_GT(PayloadLevel(Arriving()), -20);

    EXPECT_EQ(0, adaptor->MuteSession(session));
    // Muting one session leaves the mute of the whole adaptor off, whereas Mute below makes
    // IsMuted true for a session that was not muted by itself.
    EXPECT_FALSE(adaptor->IsAdaptorMuted());
    EXPECT_LT(PayloadLevel(Arriving()), -60);
    EXPECT_EQ(0, adaptor->UnMuteSession(session));
    EXPECT_GT(PayloadLevel(Arriving()), -20);

    EXPECT_TRUE(adaptor->Mute());
    EXPECT_TRUE(adaptor->IsAdaptorMuted());
    EXPECT_TRUE(adaptor->IsMuted(session));
    EXPECT_LT(PayloadLevel(Arriving()), -60);
    EXPECT_TRUE(adaptor->Unmute());
    EXPECT_FALSE(adaptor->IsMuted(session));
    EXPECT_GT(PayloadLevel(Arriving()), -20);
    EXPECT_EQ(0, adaptor->EndSession(session, false));
}

} // namespace

namespace {

TEST_F(AudioAdaptorTest, TerminateEndsRunningAndReservedCallsAlike)
{
    const int base = BasePort();
    metest::UdpSocket farEnd;
    CWebRTCAudioAdaptor adaptor(Device(AudioDeviceKind::kNull));
    ASSERT_TRUE(StartOnLoopback(adaptor, base, 40));
    for (int id = 1; id <= 3; ++id) {
        Utils::CMediaSession session = Session(id);
        // The session object ends with each pass of the loop, yet the counts after it still find
        // both started calls running.
        ASSERT_EQ(0, adaptor.CreateSession(session));
        if (id == 3)
            continue; // reserved only
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        for (bool far : {true, false})
            audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), far);
        audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(farEnd.Port())));
        ASSERT_EQ(0, adaptor.StartSession(session));
    }
    EXPECT_EQ(2, adaptor.GetActiveVoIPSessions(-1, false));
    EXPECT_EQ(1, adaptor.GetActiveVoIPSessions(1, false));
    EXPECT_EQ(0, adaptor.Terminate());
    EXPECT_EQ(0, adaptor.GetSessionCount());
    // Packets sent before Terminate may still be queued and are discarded first. A call still
    // running would send about 15 more within the 300 ms that follow.
    farEnd.Drain(100);
    EXPECT_TRUE(farEnd.Receive(300).empty()); // nothing sends any more
}

int OpenDescriptors()
{
    // Walking the directory opens a descriptor of its own, which is counted too. It adds the same
    // amount each time, so the results are good for comparing with each other, not as exact
    // totals.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The engine closes a deleted channel's sockets once its network thread lets go of it.
bool DescriptorsReturnTo(int want)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for equality, so one descriptor too many or too few runs into the deadline of 10 s and
    // fails.
    while (OpenDescriptors() != want) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(AudioAdaptorTest, NoPairFreeFailsTheCallAndAFreedPairIsFoundByTheNext)
{
    const int base = BasePort();
    CWebRTCAudioAdaptor adaptor(Device(AudioDeviceKind::kNull));
    // A span of 20 is the narrowest that Initialize leaves alone. A smaller one would be widened
    // and offer ports that the test has not occupied.
    ASSERT_TRUE(StartOnLoopback(adaptor, base, 20));
    std::vector<std::unique_ptr<metest::UdpSocket>> taken;
    // Occupies the 11 even ports from base to base + 20. Index i holds base + 2 * i, so taken[3]
    // is base + 6.
    for (int port = base; port <= base + 20; port += 2)
        taken.push_back(std::make_unique<metest::UdpSocket>(port));
    // Counted with all the sockets open, so after one of them is closed the count must settle at
    // idle - 1. Descriptors left behind by the failed CreateSession would keep it above that.
    const int idle = OpenDescriptors();

    Utils::CMediaSession session = Session(1);
    EXPECT_EQ(1, adaptor.CreateSession(session));
    EXPECT_EQ(0, adaptor.GetSessionCount());

    // A pair freed again is found by the next call.
    taken[3].reset();
    EXPECT_TRUE(DescriptorsReturnTo(idle - 1));
    ASSERT_EQ(0, adaptor.CreateSession(session));
    EXPECT_EQ(base + 6, session.GetAudioConnection()->GetLocalAddress().GetPort());
    EXPECT_EQ(0, adaptor.Terminate());
    // The same count as before the successful call: the sockets of its session have been closed as
    // well.
    EXPECT_TRUE(DescriptorsReturnTo(idle - 1));
}

} // namespace

// The adaptor at the edges of its transport and signalling: a registrar that answers the source
// port, transfer targets that must arrive whole, a peer that answers only part of an offer, and a
// connect that the far end never answers while other lines carry on.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../runtime/RuntimeTestSupport.h"
#include "AdaptorSippSession.h"
#include "core/media/MediaConnection.h"
#include "core/media/VideoFormat.h"
#include "message/catalogue/Calls.h"

namespace {

using namespace adaptorpeer;
using namespace std::chrono_literals;

// The value of the first header of that name in sipp's message trace, after the marker.
std::string TracedHeader(const std::string& trace, const std::string& marker, const std::string& name)
{
    size_t at = trace.find(marker);
    if (at == std::string::npos)
        return "";
    at = trace.find("\n" + name + ":", at);
    if (at == std::string::npos)
        return "";
    at += name.size() + 2;
    while (at < trace.size() && trace[at] == ' ')
        ++at;
    size_t end = trace.find_first_of("\r\n", at);
    return trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// ---- a registrar that answers the port a request came from ----

class AdaptorRportPeerTest : public AdaptorSippSession {
protected:
    AdaptorRportPeerTest() { kamailio.configFile = "adaptor-rport-kamailio.cfg"; }
};

// REGISTER (with its challenge), INVITE, the hold re-INVITE and BYE over UDP through a proxy that
// answers and forwards answers to the source port, with sipp answering the requests of the
// dialog itself: everything must leave from the port the Via names.
TEST_F(AdaptorRportPeerTest, RegisterCallHoldAndByeOverUdp)
{
    // The set-up has registered through the registrar's challenge already.
    EXPECT_EQ(facade.lastRegister.responseCode, 200) << kamailio.Log();
    Sipp sipp;
    const std::string trace = kamailio.dir + "/messages.log";
    ASSERT_TRUE(sipp.Start(
        {"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas-hold.xml", "-trace_msg", "-message_file", trace}));
    const int line = CallSipp(sipp.port, 40100);
    ASSERT_GE(line, 0) << sipp.Log() << kamailio.Log();

    auto held = AudioAt(40100);
    held->SetTxState(Utils::MEDIA_STATE_ACTIVE, true);
    held->SetRxState(Utils::MEDIA_STATE_MUTED, true);
    CMediaConnectionList media;
    media.Add(held.get());
    size_t mark = facade.EventCount();
    ASSERT_EQ(adaptor->CallHold(static_cast<unsigned int>(line), -1, media, false), 0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalRemoteConnectEvent::kMessageType, mark), 0) << sipp.Log();

    mark = facade.EventCount();
    ASSERT_EQ(adaptor->EndSession(static_cast<unsigned int>(line), false), 0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalLocalDisconnectEvent::kMessageType, mark), 0) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();

    // The proxy wrote the port each request came from beside the port our Via names: the same
    // for the INVITE and both in-dialog requests.
    const std::string messages = ReadFile(trace);
    const std::string sentBy = "SIP/2.0/UDP 127.0.0.1:";
    int seen = 0;
    for (size_t at = messages.find(sentBy); at != std::string::npos; at = messages.find(sentBy, at + 1)) {
        const size_t port = at + sentBy.size();
        const size_t end = messages.find_first_not_of("0123456789", port);
        if (messages.compare(end, 7, ";rport=") != 0)
            continue;
        const size_t source = end + 7;
        EXPECT_EQ(messages.substr(port, end - port),
                  messages.substr(source, messages.find_first_not_of("0123456789", source) - source));
        ++seen;
    }
    EXPECT_GE(seen, 3) << messages;
}

// ---- transfer targets both ways ----

using AdaptorReferTargetPeerTest = AdaptorSippSession;

// Our REFER carries the target as given: port, method (the conference's drop of a participant),
// transport, user, GRUU, escaped Replaces, and text beyond ASCII as UTF-8 (escaped, as a URI
// carries it; narrowed to 8 bits it would be another name).
TEST_F(AdaptorReferTargetPeerTest, ReferToLeavesWhole)
{
    struct {
        const wchar_t* target;
        const char* arrives;
    } cases[] = {
        {L"sip:bob@127.0.0.1;method=BYE", "<sip:bob@127.0.0.1;method=BYE>"},
        {L"sip:carol@127.0.0.1:5070", "<sip:carol@127.0.0.1:5070>"},
        {L"sip:carol@127.0.0.1;transport=tcp", "<sip:carol@127.0.0.1;transport=tcp>"},
        {L"sip:+15551234@127.0.0.1;user=phone", "<sip:+15551234@127.0.0.1;user=phone>"},
        {L"sip:carol@127.0.0.1;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
         "<sip:carol@127.0.0.1;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>"},
        {L"sip:carol@127.0.0.1?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2",
         "<sip:carol@127.0.0.1?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>"},
        // UTF-8, escaped as a URI carries it.
        {L"sip:j\u00f6rg@127.0.0.1", "<sip:j%C3%B6rg@127.0.0.1>"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrives);
        const std::string dir = kamailio.dir + "/refer" + std::to_string(index++);
        std::filesystem::create_directories(dir);
        Sipp focus;
        ASSERT_TRUE(focus.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/edge-refer-uas.xml", "-trace_msg",
                                 "-message_file", dir + "/messages.log"}));
        Utils::CStringW to;
        to.Format(L"sip:focus@127.0.0.1:%d", focus.port);
        size_t mark = facade.EventCount();
        ASSERT_EQ(adaptor->Refer(0, Utils::CStringW(c.target), to, Utils::CStringW()), 0);
        int answered = facade.WaitFor(Msg::CSignalReferResponseEvent::kMessageType, mark);
        ASSERT_GE(answered, 0) << focus.Log();
        EXPECT_EQ(facade.Kept<Msg::CSignalReferResponseEvent>(answered)->responseCode, 202);
        EXPECT_EQ(focus.Wait(10000), 0) << focus.Log();
        EXPECT_EQ(TracedHeader(ReadFile(dir + "/messages.log"), "REFER sip:focus", "Refer-To"), c.arrives);
    }
}

// A REFER that reaches us reports its target whole: the session calls exactly that place.
TEST_F(AdaptorReferTargetPeerTest, ReferToArrivesWhole)
{
    struct {
        const char* target;
        const wchar_t* reported;
        const wchar_t* replaces; // null: an unattended transfer
    } cases[] = {
        {"sip:carol@10.0.0.5:5070", L"sip:carol@10.0.0.5:5070", nullptr},
        {"sip:carol@10.0.0.5;transport=tcp", L"sip:carol@10.0.0.5;transport=tcp", nullptr},
        {"sip:+15551234@10.0.0.5;user=phone", L"sip:+15551234@10.0.0.5;user=phone", nullptr},
        {"sip:carol@10.0.0.5;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
         L"sip:carol@10.0.0.5;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", nullptr},
        {"sip:bob@10.0.0.5;method=BYE", L"sip:bob@10.0.0.5;method=BYE", nullptr},
        {"sip:carol@10.0.0.5:5070?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2", L"sip:carol@10.0.0.5:5070",
         L"abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string dir = kamailio.dir + "/referrer" + std::to_string(index++);
        std::filesystem::create_directories(dir);
        Sipp referrer;
        size_t mark = facade.EventCount();
        ASSERT_TRUE(referrer.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/edge-refer-uac.xml", "-key", "target",
                                    c.target, "-s", "alice", "127.0.0.1:" + std::to_string(kamailio.port)}));
        int incoming = facade.WaitFor(Msg::CSignalIncomingCallEvent::kMessageType, mark);
        ASSERT_GE(incoming, 0) << referrer.Log() << kamailio.Log();
        const unsigned int line = static_cast<unsigned int>(facade.EventAt(static_cast<size_t>(incoming)).lineId);
        auto audio = AudioAt(40110);
        CMediaConnectionList media;
        media.Add(audio.get());
        ASSERT_EQ(adaptor->AnswerCallSession(line, -1, media, false), 0);

        Utils::CStringW reported, replaces;
        if (c.replaces == nullptr) {
            int referred = facade.WaitFor(Msg::CSignalInboundUnattendedXferRequestEvent::kMessageType, mark);
            ASSERT_GE(referred, 0) << referrer.Log();
            reported = facade.Kept<Msg::CSignalInboundUnattendedXferRequestEvent>(referred)->referTo.url;
        } else {
            int referred = facade.WaitFor(Msg::CSignalInboundAttendedXferRequestEvent::kMessageType, mark);
            ASSERT_GE(referred, 0) << referrer.Log();
            auto request = facade.Kept<Msg::CSignalInboundAttendedXferRequestEvent>(referred);
            reported = request->referTo.url;
            replaces = request->replacesData;
            EXPECT_EQ(S(replaces), c.replaces);
        }
        EXPECT_EQ(S(reported), c.reported);

        size_t ending = facade.EventCount();
        ASSERT_EQ(adaptor->EndSession(line, false), 0);
        ASSERT_GE(facade.WaitFor(Msg::CSignalLocalDisconnectEvent::kMessageType, ending), 0) << referrer.Log();
        EXPECT_EQ(referrer.Wait(10000), 0) << referrer.Log();
    }
}

// ---- an answer with fewer streams than the offer ----

using AdaptorPartialAnswerPeerTest = AdaptorSippSession;

// sipp answers an offer of audio and video with audio alone: the call is set up on audio, and
// hold and resume are offered and answered on it.
TEST_F(AdaptorPartialAnswerPeerTest, AudioOnlyAnswerThenHoldAndResume)
{
    Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/edge-uas-audio-only.xml"}));
    auto audio = AudioAt(40120);
    Utils::CVideoConnection video;
    video.SetLocalAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), 40122));
    video.SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
    video.SetTxState(Utils::MEDIA_STATE_ACTIVE, true);
    video.SetRxState(Utils::MEDIA_STATE_ACTIVE, true);
    Utils::CH264Format h264(Msg::H264_LEVEL_3_1);
    h264.SetPayloadType(109);
    h264.SetCodec(Utils::CODEC_H264);
    video.GetLocalCapabilities().AddFormat(h264);
    CMediaConnectionList media;
    media.Add(audio.get());
    media.Add(&video);
    const int line = CallSipp(sipp.port, media);
    ASSERT_GE(line, 0) << sipp.Log();

    auto change = [&](bool hold) {
        auto leg = AudioAt(40120);
        if (hold)
            leg->SetRxState(Utils::MEDIA_STATE_MUTED, true);
        CMediaConnectionList legs;
        legs.Add(leg.get());
        size_t mark = facade.EventCount();
        const int result = hold ? adaptor->CallHold(static_cast<unsigned int>(line), -1, legs, false)
                                : adaptor->CallUnhold(static_cast<unsigned int>(line), -1, legs, false);
        EXPECT_EQ(result, 0) << (hold ? "hold" : "resume");
        int connected = facade.WaitFor(Msg::CSignalRemoteConnectEvent::kMessageType, mark);
        int failed = facade.WaitFor(Msg::CSignalRemoteErrorEvent::kMessageType, mark, 0ms);
        EXPECT_GE(connected, 0) << (hold ? "hold" : "resume") << sipp.Log();
        EXPECT_LT(failed, 0) << (hold ? "hold" : "resume");
    };
    change(true);
    change(false);

    size_t mark = facade.EventCount();
    ASSERT_EQ(adaptor->EndSession(static_cast<unsigned int>(line), false), 0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalLocalDisconnectEvent::kMessageType, mark), 0) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

// ---- a connect the far end never answers ----

// The test runs in a network namespace of its own: loopback for the peers, and a link whose far
// end takes packets and answers none, so a connect to 10.200.0.2 waits for its time-out.
class AdaptorBlackholePeerTest : public AdaptorSippSession {
protected:
    static constexpr int kConnectTimeoutSeconds = 5;

    AdaptorBlackholePeerTest()
    {
        facade.config.m_nConnectTimeout = kConnectTimeoutSeconds;
        if (!ns.entered)
            return;
        ready = ns.Ip("link set lo up") == 0 && ns.AddPort("e0") == 0 &&
                ns.Ip("addr add 10.200.0.1/24 dev e0") == 0 && ns.Ip("link set e0 up") == 0 &&
                ns.Ip("neigh replace 10.200.0.2 lladdr 02:00:00:00:00:02 dev e0 nud permanent") == 0;
    }
    void SetUp() override
    {
        if (!ns.entered)
            GTEST_SKIP() << ns.reason;
        ASSERT_TRUE(ready) << "the namespace's links could not be set up";
        AdaptorSippSession::SetUp();
    }

    RuntimeTest::CNetNamespace ns;
    bool ready = false;
};

// A dialog whose far end names a Contact that drops SYNs: the ACK's connect runs on the connector
// while the other line re-registers and calls through the proxy without delay, and the connect
// fails within its time-out.
TEST_F(AdaptorBlackholePeerTest, UnansweredConnectHoldsNoOtherLine)
{
    Sipp blackholed;
    ASSERT_TRUE(blackholed.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/edge-uas-contact.xml", "-key", "contact",
                                  "sip:far@10.200.0.2:5060;transport=tcp"}));
    const auto connecting = std::chrono::steady_clock::now();
    const int stuck = CallSipp(blackholed.port, 40130);
    ASSERT_GE(stuck, 0) << blackholed.Log();
    ASSERT_LT(std::chrono::steady_clock::now() - connecting, 3s);

    // The other line: a registration and a call while the connect waits.
    const auto start = std::chrono::steady_clock::now();
    size_t mark = facade.EventCount();
    ASSERT_EQ(adaptor->StartRegistration(), eSignalResultRegistrationInProgress);
    ASSERT_GE(facade.WaitFor(Msg::CSignalRegisterResponseEvent::kMessageType, mark, 3000ms), 0) << kamailio.Log();
    Sipp other;
    ASSERT_TRUE(other.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas.xml"}));
    const auto calling = std::chrono::steady_clock::now();
    const int line = CallSipp(other.port, 40132);
    ASSERT_GE(line, 0) << other.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - calling, 2500ms);
    mark = facade.EventCount();
    ASSERT_EQ(adaptor->EndSession(static_cast<unsigned int>(line), false), 0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalLocalDisconnectEvent::kMessageType, mark), 0) << other.Log();
    EXPECT_EQ(other.Wait(10000), 0) << other.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kConnectTimeoutSeconds));

    // The connect fails within its time-out; the event goes to the adaptor as the manager's
    // listener would hand it over.
    Msg::CSocketConnectionEvent failed;
    ASSERT_TRUE(facade.WaitForConnection(failed, std::chrono::seconds(kConnectTimeoutSeconds + 2)));
    const auto took = std::chrono::steady_clock::now() - connecting;
    EXPECT_EQ(static_cast<int>(failed.eventType), Utils::ISocketConnectionEventSink::eDisconnected);
    EXPECT_LT(took, std::chrono::seconds(kConnectTimeoutSeconds + 3));
    adaptor->OnMessageReceived(&failed);
    // The stuck call ends without waiting on its far end.
    const auto ending = std::chrono::steady_clock::now();
    EXPECT_EQ(adaptor->EndSession(static_cast<unsigned int>(stuck), false), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
    blackholed.Stop();
}

} // namespace

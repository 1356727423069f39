// What the whole core answers to a far end's offer, read by sipp: the user agent service over the
// real endpoint, logged in as alice at a Kamailio on 127.0.0.1. Each offer of the table comes once
// in a call to alice, which the user answers, and once in a re-INVITE of a call alice made to a
// sipp registered as bob; sipp reads our 200's media lines, which must name only formats of the
// offer, in its order (RFC 3264, 6.1), or expects the 488 of an offer the call cannot use.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CoreOnCallServer.h"
#include "../../peers/RegisterContact.h"
#include "../PeerWorldSupport.h"

namespace {

using ServiceTest::CRecordingDelegate;
using ServiceTest::CTestMainThread;

struct World {
    peertest::CoreOnCallServer core;
    CTestMainThread main;
    CRecordingDelegate delegate;
    std::unique_ptr<ServiceTest::CFileSink> log;
};

World* g_World = nullptr;

// One offer and what our answer's media lines must be: an extended regular expression for each
// m= line of the 200, from its start to its last format, none when the offer is refused with 488.
struct Row {
    const char* name;
    const char* offer;  // the media sections of the offer, sipp's keywords in them
    std::vector<const char*> answer;
    bool video = false; // the call is answered, or placed, with video
};

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"one format", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", {"m=audio [0-9]+ RTP/AVP 0"}},
        {"a format we lack", "m=audio [media_port] RTP/AVP 3 0 101\na=rtpmap:101 telephone-event/8000\n",
         {"m=audio [0-9]+ RTP/AVP 0 101"}},
        {"telephone events alone", "m=audio [media_port] RTP/AVP 101\na=rtpmap:101 telephone-event/8000\n", {}},
        {"formats in another order", "m=audio [media_port] RTP/AVP 8 0 101\na=rtpmap:101 telephone-event/8000\n",
         {"m=audio [0-9]+ RTP/AVP 8 0 101"}},
        // linphone-desktop's offer: the events at 8000 Hz are the third of its telephone-event lines.
        {"telephone events at several clocks",
         "m=audio [media_port] RTP/AVP 96 0 8 99 100 101\na=rtpmap:96 opus/48000/2\n"
         "a=rtpmap:99 telephone-event/48000\na=rtpmap:100 telephone-event/16000\na=rtpmap:101 telephone-event/8000\n",
         {"m=audio [0-9]+ RTP/AVP 0 8 101"}},
        {"video beside audio",
         "m=audio [media_port] RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n"
         "m=video [media_port+2] RTP/AVP 97 96\na=rtpmap:97 VP8/90000\na=rtpmap:96 H264/90000\n",
         {"m=audio [0-9]+ RTP/AVP 0 101", "m=video [0-9]+ RTP/AVP 96"}, true},
    };
    return rows;
}

std::string Body(const Row& row, int version)
{
    return "v=0\no=far 1 " + std::to_string(version) +
           " IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n" + row.offer;
}

// The checks of the 200 (or the 488) to the offer, as sipp elements: each m= line as the row has
// it, ended where its formats end (the character after the last is the line's end), and no more
// m= lines than those.
std::string AnswerChecks(const Row& row)
{
    if (row.answer.empty())
        return "  <recv response=\"488\"/>\n";
    std::string checks = "  <recv response=\"200\" rrs=\"true\">\n    <action>\n";
    for (size_t i = 0; i < row.answer.size(); ++i)
        checks += std::string("      <ereg regexp=\"") + row.answer[i] +
                  "[^0-9 ]\" search_in=\"body\" check_it=\"true\" assign_to=\"m" + std::to_string(i) + "\"/>\n";
    checks += "      <ereg regexp=\"(m=.*){" + std::to_string(row.answer.size() + 1) +
              "}\" search_in=\"body\" check_it_inverse=\"true\" assign_to=\"more\"/>\n    </action>\n  </recv>\n";
    std::string names = "more";
    for (size_t i = 0; i < row.answer.size(); ++i)
        names += ",m" + std::to_string(i);
    return checks + "  <Reference variables=\"" + names + "\"/>\n";
}

// A call to alice with the offer; the user answers it and sipp hangs up, or it is refused.
std::string FirstOffer(const Row& row)
{
    const std::string from = "From: far <sip:far@[local_ip]:[local_port]>;tag=[pid]Far[call_number]\n";
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"first offer\">\n"
                    "  <send retrans=\"500\"><![CDATA[\n"
                    "INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
                    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
                    from +
                    "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
                    "Contact: <sip:far@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Type: application/sdp\n"
                    "Content-Length: [len]\n\n" +
                    Body(row, 1) +
                    "]]></send>\n"
                    "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
                    "  <recv response=\"183\" optional=\"true\"/>\n" +
                    AnswerChecks(row);
    if (row.answer.empty())
        return s + "  <send><![CDATA[\nACK sip:alice@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n" + from +
               "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
               "</scenario>\n";
    const std::string inDialog = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" + from +
                                 "[last_To:]\n[routes]\nCall-ID: [call_id]\n";
    return s + "  <send><![CDATA[\nACK [next_url] SIP/2.0\n" + inDialog +
           "CSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
           "  <send retrans=\"500\"><![CDATA[\nBYE [next_url] SIP/2.0\n" +
           inDialog + "CSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
                      "  <recv response=\"200\"/>\n</scenario>\n";
}

// bob answers alice's call (its video with our H.264, when it has video), then offers in a
// re-INVITE; after its answer (or its refusal) he hangs up.
std::string ReOffer(const Row& row)
{
    const std::string dialog = "From:[$callee];tag=[pid]Far[call_number]\nTo:[$caller]\n[routes]\n[last_Call-ID:]\n";
    const std::string contact = "Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"re-INVITE offer\">\n"
           "  <recv request=\"INVITE\" crlf=\"true\" rrs=\"true\">\n    <action>\n"
           "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"caller\"/>\n"
           "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"callee\"/>\n"
           "    </action>\n  </recv>\n"
           "  <send retrans=\"500\"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
           "[last_To:];tag=[pid]Far[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n" +
           contact +
           "Content-Type: application/sdp\nContent-Length: [len]\n\n"
           "v=0\no=far 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
           "m=audio [media_port] RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n" +
           (row.video ? "m=video [media_port+2] RTP/AVP 109\na=rtpmap:109 H264/90000\n" : "") + "]]></send>\n"
           "  <recv request=\"ACK\"/>\n  <pause milliseconds=\"200\"/>\n"
           "  <send retrans=\"500\"><![CDATA[\nINVITE [next_url] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
           dialog + "CSeq: 1 INVITE\n" + contact +
           "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: [len]\n\n" + Body(row, 2) +
           "]]></send>\n  <recv response=\"100\" optional=\"true\"/>\n" + AnswerChecks(row) +
           // The ACK of a refusal ends the INVITE's transaction, hop by hop: the INVITE's Via.
           "  <send><![CDATA[\nACK [next_url] SIP/2.0\n" +
           (row.answer.empty() ? "[last_Via:]\n" : "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n") +
           dialog +
           "CSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
           "  <send retrans=\"500\"><![CDATA[\nBYE [next_url] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
           dialog + "CSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
                    "  <recv response=\"200\"/>\n</scenario>\n";
}

class OfferAnswer : public ServiceTest::CPeerSuite<OfferAnswer> {
public:
    static World& W() { return *g_World; }

protected:
    static UserAgent& Agent() { return *W().core.agent; }
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (!w.core.StartServer("orsavel-offers", "service-kamailio.cfg", {{"alice", "s3cret"}, {"bob", "bobpw"}}))
            return;
        w.log = std::make_unique<ServiceTest::CFileSink>(w.core.home + "/core.log");
        ServiceTest::LogEverythingTo(*w.log);
        if (!w.core.StartAgent(w.main, &w.delegate, [&] {
                return w.main.RunUntil([&] { return Count("userAgentDidInitialize") > 0; }, std::chrono::seconds(60));
            }))
            return;
        w.core.LogInAlice([&] {
            return w.main.RunUntil([&] { return Count("userLoginSuccess") > 0; }, std::chrono::seconds(30));
        });
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        w.core.Stop([&] { w.main.RunPending(); }, ::testing::UnitTest::GetInstance()->Failed());
        if (w.log)
            Utils::CLogger::Instance().RemoveAdaptor(w.log.get());
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!W().core.missing.empty())
            GTEST_SKIP() << W().core.missing;
        ASSERT_TRUE(W().core.failure.empty()) << W().core.failure;
        W().delegate.ignored = {"videoSupportChanged", "voiceMailNumberChanged", "connectionEstablishedToSIPServer"};
    }

    static std::string Write(const std::string& name, const std::string& scenario)
    {
        const std::string path = W().core.home + "/" + name + ".xml";
        std::ofstream(path) << scenario;
        return path;
    }
    // Runs the main thread until sipp has ended; its exit status (-1 when it did not end in time).
    static int Ended(peertest::Sipp& sipp, int seconds = 30)
    {
        int status = -1;
        W().main.RunUntil([&] { return (status = sipp.Wait(0)) != -1; }, std::chrono::seconds(seconds));
        return status;
    }
};

// A call to alice with each offer, which the user answers.
TEST_F(OfferAnswer, TheFirstAnswerNamesOnlyTheOfferedFormats)
{
    for (size_t i = 0; i < Rows().size(); ++i) {
        const Row& row = Rows()[i];
        SCOPED_TRACE(row.name);
        peertest::Sipp caller;
        caller.calls = 1;
        const size_t from = Mark();
        ASSERT_TRUE(caller.Start({"-sf", Write("first-" + std::to_string(i), FirstOffer(row)),
                                  "127.0.0.1:" + std::to_string(W().core.kamailio.port)}));
        if (!row.answer.empty()) {
            ASSERT_TRUE(Hears("incomingCall", from)) << caller.Log();
            if (row.video)
                Agent().answerCallWithVideo(Delegate().calls.back());
            else
                Delegate().calls.back()->answerCallWithAudio();
            ASSERT_TRUE(Hears("callEnded", from)) << caller.Log();
        }
        EXPECT_EQ(Ended(caller), 0) << caller.Log();
    }
}

// alice's call to bob, whose re-INVITE makes each offer.
TEST_F(OfferAnswer, AReInvitesAnswerNamesOnlyTheOfferedFormats)
{
    for (size_t i = 0; i < Rows().size(); ++i) {
        const Row& row = Rows()[i];
        SCOPED_TRACE(row.name);
        peertest::Sipp bob;
        bob.calls = 1;
        ASSERT_TRUE(bob.Start({"-sf", Write("re-" + std::to_string(i), ReOffer(row))}));
        std::string log;
        ASSERT_TRUE(peertest::RegisterContact("bob", "bobpw", bob.port, W().core.kamailio.port, &log)) << log;
        const size_t from = Mark();
        if (row.video)
            Agent().placeVideoCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("bob", ""), false);
        else
            Agent().placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("bob", ""), false);
        ASSERT_TRUE(Hears("callEstablished", from)) << bob.Log();
        ASSERT_TRUE(Hears("callEnded", from)) << bob.Log();
        EXPECT_EQ(Ended(bob), 0) << bob.Log();
    }
}

} // namespace

// sipp sends OPTIONS and INVITE to the line library's own UDP socket on 127.0.0.1 and checks
// the answers in its scenario: 200 to OPTIONS; for the INVITE the application denies the call
// through the flat interface and sipp expects 486 and acknowledges it. A second scenario sends
// broken requests that the line manager answers itself (483, 400 for a Via that names another
// transport, 481).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../peers/ChildProcess.h"
#include "NqsipTestSupport.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LineManager.h"
#include "external/nqsip/Source/Utilities/NetworkUtils.h"

namespace {

// Lets literals and c_str() results go to flat calls that take char*. Nothing may be written
// through the result, since a literal must not be modified.
char* T(const char* text) { return const_cast<char*>(text); }

bool HaveSipp() { return access("/usr/bin/sipp", X_OK) == 0; }

// Port 0 lets the system choose. The number is not reserved for the caller, and another process
// may take it first, which is why SetUp tries more than one.
int FreeUdpPort()
{
    NQSIP::CUDPSocket s;
    s.Create("127.0.0.1", 0);
    return s.GetLocalPort();
}

// sipp run to its end (or stopped after the limit): its exit status, -1 when stopped.
class Sipp {
public:
    // One call per run. With -timeout_error a scenario still stuck after 20 s makes sipp exit with
    // an error; this is less than the 30 s the tests wait, so sipp normally ends by itself and
    // leaves its reason in errors.log.
    bool Start(const std::string& scenario, int localPort, int targetPort, const std::string& dir)
    {
        return m_process.Start({"/usr/bin/sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(localPort),
                                "-m", "1", "-timeout", "20s", "-timeout_error", "-nostdin", "-trace_err",
                                "-error_file", dir + "/errors.log", "127.0.0.1:" + std::to_string(targetPort)},
                               dir + "/sipp.log");
    }
    // A status of -1 means the process was still running at the limit; it is stopped so that it
    // does not keep the port for the next run.
    int Wait(int seconds)
    {
        const int status = m_process.Wait(seconds * 1000);
        if (status == -1)
            m_process.Stop();
        return status;
    }

private:
    peertest::Process m_process;
};

using peertest::ReadFile;

// The ACK to a 486 belongs to the INVITE's transaction and must repeat its branch. [branch-4]
// counts back over scenario steps: the ACK is step 6 (OPTIONS 0, its 200 1, INVITE 2, 100 3, 180
// 4, 486 5), and 6 - 4 = 2 is the INVITE. Optional steps count too, so adding or removing one
// between them changes the number.
const char* kCallScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options and a denied call">
  <send retrans="500">
    <![CDATA[
OPTIONS sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]o[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <send retrans="500">
    <![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 2 INVITE
Contact: <sip:peer@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=peer 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio 40000 RTP/AVP 0
a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response="486" />
  <send>
    <![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-4]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 2 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
</scenario>
)";

// Three exchanges, each built to be refused for one reason: Max-Forwards 0 gives 483, a Via that
// says TCP on a UDP socket gives 400, and a BYE with a To tag of no known dialog gives 481. The
// ACK after the 483 is step 2 and the INVITE step 0, hence [branch-2]. The From tags end in m, c
// and b to keep the requests apart under their shared Call-ID.
const char* kBrokenScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="requests the line manager answers itself">
  <send retrans="500">
    <![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]m
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Max-Forwards: 0
Content-Length: 0

    ]]>
  </send>
  <recv response="483" />
  <send>
    <![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-2]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]m
To: <sip:alice@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
OPTIONS sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/TCP [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]c
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 3 OPTIONS
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="400" />
  <send retrans="500">
    <![CDATA[
BYE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]b
To: <sip:alice@[remote_ip]:[remote_port]>;tag=nosuchdialog
Call-ID: [call_id]
CSeq: 4 BYE
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="481" />
</scenario>
)";

// An offer of that many formats in one audio line, as one datagram holds (four bytes a format).
std::string ManyFormats(int formats)
{
    // The numbers run through 0 to 127, the range of RTP payload types, and then repeat. For 12500
    // formats the line comes to 39257 bytes, which fits one UDP datagram and one scenario, while
    // two such lines would pass 64 KB.
    std::string line = "m=audio 40000 RTP/AVP";
    for (int i = 0; i < formats; ++i)
        line += " " + std::to_string(i % 128);
    // The 2 in the o= line is the session version. The first offer of the re-INVITE scenario has
    // 1, so this one counts as a changed description of the same session. [local_ip] is left for
    // sipp to fill in.
    return "v=0\no=peer 1 2 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n" + line + "\n";
}

// sipp reads a scenario of at most 64 KB: one such offer a scenario.
// A call that the application answers, then the peer's re-INVITE of an offer of more formats than
// a call can use, which must be refused 488 with the call kept (the BYE after it is answered).
std::string ReInviteOfTooManyFormats()
{
    const std::string many = ManyFormats(12500);
    // The ACK to the 200 is a transaction of its own and takes a new [branch], while the ACK to
    // the 488 belongs to the re-INVITE and copies the Via of that answer. The re-INVITE and the
    // BYE keep the Call-ID, the From tag and the peer's To tag and count CSeq up to 2 and 3, which
    // places them in the answered call. The closing 200 to the BYE shows that the call outlived
    // the refusal.
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="a re-INVITE of too many formats">
  <send retrans="500">
    <![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:peer@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=peer 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio 40000 RTP/AVP 0
a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response="200" rrs="true" />
  <send>
    <![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 2 INVITE
Contact: <sip:peer@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

)" + many + R"(
    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="488" />
  <send>
    <![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 2 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
BYE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]i[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 3 BYE
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
</scenario>
)";
}

// A new call whose offer names more formats than a call can use: refused 488.
std::string CallOfTooManyFormats()
{
    // Only a 100 may come before the 488. There is no optional 180 as in the other call scenarios,
    // so an offer that was first let ring would fail this one.
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="a call of too many formats">
  <send retrans="500">
    <![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]n[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:peer@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

)" + ManyFormats(12500) + R"(
    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="488" />
  <send>
    <![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: <sip:peer@[local_ip]:[local_port]>;tag=[pid]n[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
</scenario>
)";
}

// Runs the line manager on one loopback port and keeps a second port for sipp, which the line set
// takes for its proxy. Tests write a scenario into m_dir, run sipp against m_port and act as the
// application through m_name and m_events.
class LineManagerSippTest : public nqsiptest::ServicesTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from here, so nothing below is set up; gtest still calls TearDown.
        if (!HaveSipp())
            GTEST_SKIP() << "sipp is not installed";
        ServicesTest::SetUp();
        char pattern[] = "/tmp/lmsipp.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // m_port stays 0 until a start succeeds, which both ends the loop and lets the check after
        // it tell success from ten failures.
        for (int tries = 0; tries < 10 && m_port == 0; ++tries) {
            int port = FreeUdpPort();
            if (LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), port, nullptr, 0, 0) == NQSIP::kSuccess)
                m_port = port;
        }
        ASSERT_NE(m_port, 0);
        // Chosen after the manager has bound m_port, so the two cannot be the same. It has to be
        // known before the proxy is set below.
        m_sippPort = FreeUdpPort();
        const std::string name = "sip:alice@127.0.0.1:" + std::to_string(m_port);
        m_name = name;
        ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), m_name.data(), 414, T("Orsavel/1"), 3002, 0, 0, m_port, 1),
                  NQSIP::kSuccess);
        // sipp stands where the proxy would: new requests are taken from it.
        std::string proxy = "127.0.0.1:" + std::to_string(m_sippPort);
        ASSERT_EQ(SetDefaultProxy(m_name.data(), T(""), proxy.data(), 0), NQSIP::kSuccess);
        // The same number was given to LineManagerStart and InitializeLineSet above; the queue is
        // created for this one type.
        int types[] = {3002};
        ASSERT_EQ(CreateEventQueue(0, types, 1, 64, &m_events), NQSIP::kSuccess);
    }
    // This also runs after a SetUp that was skipped or failed half-way, so each resource is
    // released only if it was made. The order is the reverse of SetUp, with the base services
    // last.
    void TearDown() override
    {
        if (m_events)
            DestroyEventQueue(m_events);
        if (CLineManager::GetMgrInstance())
            LineManagerStop(0);
        if (!m_dir.empty())
            std::system(("rm -rf " + m_dir).c_str());
        ServicesTest::TearDown();
    }
    // Each call overwrites the same file, so an earlier sipp run must be over before the next
    // scenario is written. The stream closes before the path is returned.
    std::string WriteScenario(const std::string& text)
    {
        const std::string path = m_dir + "/scenario.xml";
        std::ofstream(path) << text;
        return path;
    }
    // The line number of the next INCOMING_CALL event, -1 when none comes.
    int WaitIncomingCall()
    {
        // The 10 s limit is shorter than sipp's own 20 s, so a missing call is noticed while the
        // scenario is still running.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (Pending(m_events) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            sAPIevent e;
            if (GetEvent(m_events, &e) != NQSIP::kSuccess)
                continue;
            // The payload is fetched before the name is looked at, so the data of events that are
            // passed over is consumed too.
            char buffer[4096];
            int length = sizeof buffer;
            std::string payload;
            // The reported length includes the terminating zero, which is cut off; the test for
            // length > 0 keeps length - 1 from wrapping.
            if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
                payload.assign(buffer, (size_t)length - 1);
            // Events of other names are dropped for good and will not be seen by later checks on
            // the queue.
            if (std::string(e.eventName) != "INCOMING_CALL")
                continue;
            // The key is 11 characters long, so "lineNumber=3&..." yields 3. An event without it
            // is passed over and the wait goes on.
            size_t at = payload.find("lineNumber=");
            if (at != std::string::npos)
                return std::atoi(payload.c_str() + at + 11);
        }
        return -1;
    }
    std::string m_dir;
    std::string m_name;
    int m_port = 0;
    int m_sippPort = 0;
    void* m_events = nullptr;
};

TEST_F(LineManagerSippTest, OptionsAnsweredAndCallDenied)
{
    Sipp sipp;
    ASSERT_TRUE(sipp.Start(WriteScenario(kCallScenario), m_sippPort, m_port, m_dir));
    // The event comes only after the OPTIONS exchange, since sipp sends its INVITE once it has the
    // 200.
    int line = WaitIncomingCall();
    ASSERT_GT(line, 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
    // The code must match the 486 the scenario waits for; any other final answer makes sipp fail.
    EXPECT_EQ(LineDeny(m_name.c_str(), line, 486, "Busy Here", 0), NQSIP::kSuccess);
    EXPECT_EQ(sipp.Wait(30), 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
}

TEST_F(LineManagerSippTest, BrokenRequestsAnsweredByTheLineManager)
{
    Sipp sipp;
    ASSERT_TRUE(sipp.Start(WriteScenario(kBrokenScenario), m_sippPort, m_port, m_dir));
    // The application does nothing here. Exit status 0 means that 483, 400 and 481 came in that
    // order.
    EXPECT_EQ(sipp.Wait(30), 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
}

// sipp, where the proxy stands, offers more formats than a call can use in one datagram: in a
// re-INVITE of an answered call, refused 488 with the call kept (its BYE is answered and reported),
// and in a new call, refused 488 without a report.
TEST_F(LineManagerSippTest, OffersOfTooManyFormatsAreRefused488)
{
    Sipp sipp;
    ASSERT_TRUE(sipp.Start(WriteScenario(ReInviteOfTooManyFormats()), m_sippPort, m_port, m_dir));
    const int line = WaitIncomingCall();
    ASSERT_GT(line, 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
    // Format 0, PCMU at 8000, is the one format of the scenario's first offer, so the answer picks
    // what was offered.
    sLMAudioFormat pcmu;
    std::strcpy(pcmu.szId, "0");
    std::strcpy(pcmu.szName, "PCMU");
    pcmu.nClockRate = 8000;
    sLMMediaConn media;
    std::strcpy(media.szMediaType, "audio");
    std::strcpy(media.szAddress, "127.0.0.1");
    media.nPort = 30000;
    std::strcpy(media.szTransport, "RTP/AVP");
    media.nFormats = 1;
    // Only a pointer is stored, so pcmu has to outlive the LineAnswer call.
    media.pFormats = &pcmu;
    ASSERT_EQ(LineAnswer(m_name.data(), line, T("Alice"), &media, 1, nullptr, 0, false), NQSIP::kSuccess);
    // Waiting for sipp's end also means that the 488 and the 200 to the BYE have arrived before
    // the events are counted.
    EXPECT_EQ(sipp.Wait(30), 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
    // Each event is posted before the answer that ends its exchange, so all are here now.
    std::vector<std::string> events;
    sAPIevent e;
    while (Pending(m_events) > 0 && GetEvent(m_events, &e) == NQSIP::kSuccess)
        events.push_back(e.eventName);
    // INCOMING_CALL was already taken by WaitIncomingCall. The exact comparison also proves that
    // the refused re-INVITE left no event between the ACK and the BYE.
    EXPECT_EQ(events, (std::vector<std::string>{"REMOTE_CONNECT_ACK", "REMOTE_DISCONNECT"}));

    // The first sipp has exited, so its port, scenario file and logs can be used again.
    Sipp caller;
    ASSERT_TRUE(caller.Start(WriteScenario(CallOfTooManyFormats()), m_sippPort, m_port, m_dir));
    EXPECT_EQ(caller.Wait(30), 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
    // The loop above emptied the queue, so an event found here could only have come after it, from
    // the refused call.
    EXPECT_EQ(Pending(m_events), 0);
}

} // namespace

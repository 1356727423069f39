// sipp sends OPTIONS and INVITE to the line library's own UDP socket on 127.0.0.1 and checks
// the answers in its scenario: 200 to OPTIONS; for the INVITE the application denies the call
// through the flat interface and sipp expects 486 and acknowledges it. A second scenario sends
// broken requests that the line manager answers itself (483, 400 for a Via that names another
// transport, 481).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../../peers/ChildProcess.h"
#include "NqsipTestSupport.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LineManager.h"
#include "external/nqsip/Source/Utilities/NetworkUtils.h"

namespace {

char* T(const char* text) { return const_cast<char*>(text); }

bool HaveSipp() { return access("/usr/bin/sipp", X_OK) == 0; }

int FreeUdpPort()
{
    NQSIP::CUDPSocket s;
    s.Create("127.0.0.1", 0);
    return s.GetLocalPort();
}

// sipp run to its end (or stopped after the limit): its exit status, -1 when stopped.
class Sipp {
public:
    bool Start(const std::string& scenario, int localPort, int targetPort, const std::string& dir)
    {
        return m_process.Start({"/usr/bin/sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(localPort),
                                "-m", "1", "-timeout", "20s", "-timeout_error", "-nostdin", "-trace_err",
                                "-error_file", dir + "/errors.log", "127.0.0.1:" + std::to_string(targetPort)},
                               dir + "/sipp.log");
    }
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

class LineManagerSippTest : public nqsiptest::ServicesTest {
protected:
    void SetUp() override
    {
        if (!HaveSipp())
            GTEST_SKIP() << "sipp is not installed";
        ServicesTest::SetUp();
        char pattern[] = "/tmp/lmsipp.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        for (int tries = 0; tries < 10 && m_port == 0; ++tries) {
            int port = FreeUdpPort();
            if (LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), port, nullptr, 0, 0) == NQSIP::kSuccess)
                m_port = port;
        }
        ASSERT_NE(m_port, 0);
        m_sippPort = FreeUdpPort();
        const std::string name = "sip:alice@127.0.0.1:" + std::to_string(m_port);
        m_name = name;
        ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), m_name.data(), 414, T("Orsavel/1"), 3002, 0, 0, m_port, 1),
                  NQSIP::kSuccess);
        // sipp stands where the proxy would: new requests are taken from it.
        std::string proxy = "127.0.0.1:" + std::to_string(m_sippPort);
        ASSERT_EQ(SetDefaultProxy(m_name.data(), T(""), proxy.data(), 0), NQSIP::kSuccess);
        int types[] = {3002};
        ASSERT_EQ(CreateEventQueue(0, types, 1, 64, &m_events), NQSIP::kSuccess);
    }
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
    std::string WriteScenario(const char* text)
    {
        const std::string path = m_dir + "/scenario.xml";
        std::ofstream(path) << text;
        return path;
    }
    // The line number of the next INCOMING_CALL event, -1 when none comes.
    int WaitIncomingCall()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (Pending(m_events) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            sAPIevent e;
            if (GetEvent(m_events, &e) != NQSIP::kSuccess)
                continue;
            char buffer[4096];
            int length = sizeof buffer;
            std::string payload;
            if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
                payload.assign(buffer, (size_t)length - 1);
            if (std::string(e.eventName) != "INCOMING_CALL")
                continue;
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
    int line = WaitIncomingCall();
    ASSERT_GT(line, 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
    EXPECT_EQ(LineDeny(m_name.c_str(), line, 486, "Busy Here", 0), NQSIP::kSuccess);
    EXPECT_EQ(sipp.Wait(30), 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
}

TEST_F(LineManagerSippTest, BrokenRequestsAnsweredByTheLineManager)
{
    Sipp sipp;
    ASSERT_TRUE(sipp.Start(WriteScenario(kBrokenScenario), m_sippPort, m_port, m_dir));
    EXPECT_EQ(sipp.Wait(30), 0) << ReadFile(m_dir + "/sipp.log") << ReadFile(m_dir + "/errors.log");
}

} // namespace

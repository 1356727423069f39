// Telecommuter mode on an SRTP-capable line: the core logged in as alice at Kamailio over TLS with
// SRTP required, the telecommuter phone and the far end sipps over UDP behind it, both answering
// on secure media. A phone there may refuse the shuffle re-INVITE (the far end's media) with 488,
// 480 or 415 and still carry the call, so those refusals leave the arrangement going; any other
// refusal ends it as on a clear line.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../peers/Sipp.h"
#include "SrtpCallFixture.h"
#include "TelecommuterCalls.h"
#include "PeerFiles.h"

using msmpeer::Signal;

namespace {

class MsmSrtpTelecommuterPeerTest : public msmpeer::TelecommuterCalls<srtppeer::MsmSrtpPeerTest> {
protected:
    void SetUp() override
    {
        if (!peertest::Sipp::Installed())
            GTEST_SKIP() << "sipp is not installed";
        TelecommuterCalls::SetUp();
    }
    // A copy of the scenario, next to Kamailio's files, whose answer to the call takes secure media:
    // the offer's first crypto suite under its tag, with a key of the answerer's own. "" (and a
    // failure) when the scenario's call or answer is not written as this expects.
    std::string Secure(const std::string& path)
    {
        std::string text = peertest::ReadFile(path);
        const std::string call = R"(<recv request="INVITE" crlf="true"/>)";
        const std::string clear = "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
        const size_t at = text.find(call);
        const size_t answer = text.find(clear);
        if (at == std::string::npos || answer == std::string::npos || answer < at) {
            ADD_FAILURE() << path << " has no call and answer to make secure";
            return "";
        }
        text.replace(answer, clear.size(),
                     "m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n"
                     "a=crypto:[$tag] [$suite] inline:L3DR9/kpx0qpE9ygvzzA3u+srq2a4RwD9paQE5OS\n");
        text.replace(at, call.size(), R"(<recv request="INVITE" crlf="true">
    <action>
      <ereg regexp="a=crypto:([0-9]+) ([A-Z0-9_]+) " search_in="body" check_it="true" assign_to="offered,tag,suite"/>
    </action>
  </recv>
  <Reference variables="offered"/>)");
        const std::string secure = kamailio.dir + "/secure-" + std::filesystem::path(path).filename().string();
        std::ofstream(secure) << text;
        return secure;
    }
    // A sipp answering one call with that scenario.
    static bool Start(peertest::Sipp& sipp, const std::string& scenario)
    {
        sipp.calls = 1;
        return !scenario.empty() && sipp.Start({"-sf", scenario});
    }
    // The audio port of the first description the sipp sent: its answer to the call.
    static int AnsweredPort(const std::string& trace)
    {
        for (size_t at = trace.find("message sent"); at != std::string::npos; at = trace.find("message sent", at + 1)) {
            const size_t end = trace.find("\n-----------------------------------------------", at);
            const size_t media = trace.find("\nm=audio ", at);
            if (media != std::string::npos && media < end)
                return std::atoi(trace.c_str() + media + 9);
        }
        return -1;
    }
};

// The phone answers the phone call on secure media and refuses the shuffle re-INVITE, which carries
// the far end's media. With 488, 480 and 415 the refusal is ignored: the dialled call stays
// established and neither leg gets a BYE until the user ends the call, which then ends both. With
// 500 the arrangement ends at once: the dialled call ends and both legs get a BYE.
TEST_F(MsmSrtpTelecommuterPeerTest, RefusedShuffleKeepsTheArrangementForMediaCodesOnly)
{
    ASSERT_TRUE(Config::CConfigurationManager::Instance()->IsSRTPCapable());
    struct Row {
        int code;
        bool goesOn;
    } rows[] = {{488, true}, {480, true}, {415, true}, {500, false}};
    int requestId = 6500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        peertest::Sipp phone;
        ASSERT_TRUE(Start(phone, Secure(RefusingPhone(row.code)))) << phone.Log();
        peertest::Sipp farEnd;
        ASSERT_TRUE(Start(farEnd, Secure(Signal("call-uas.xml")))) << farEnd.Log();
        TelecommuteTo(phone, L"udp-phone");

        const int from = Mark();
        const int session = Dial(farEnd.port, ++requestId, L"udp-service");
        ASSERT_GE(session, 0) << phone.Messages() << farEnd.Log() << kamailio.Log();
        // The refusal has reached the session layer once the phone's error event is in and
        // everything the core posted up to it has been handled.
        const int refused = WaitFor<Msg::CSignalRemoteErrorEvent>(
            from, [&row](const auto& e) { return e.responseCode == row.code; });
        ASSERT_GE(refused, 0) << phone.Messages();
        world->Settle();
        ASSERT_TRUE(PhoneReceived(phone, "INVITE sip:", 2)) << phone.Messages();
        const std::vector<int> shuffled = ShuffledPorts(phone.Messages());
        EXPECT_EQ(shuffled, std::vector<int>{AnsweredPort(farEnd.Messages())})
            << "the refused re-INVITE carried the far end's media\n"
            << phone.Messages() << farEnd.Messages();

        if (!row.goesOn) {
            EXPECT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, session), 0) << phone.Messages();
            EXPECT_EQ(phone.Wait(10000), 0) << phone.Log() << kamailio.Log();
            EXPECT_EQ(farEnd.Wait(10000), 0) << farEnd.Log();
            world->Settle();
            continue;
        }
        EXPECT_LT(WaitForSession<Msg::CSessionEndedEvent>(from, session, std::chrono::milliseconds(0)), 0)
            << "the dialled call stays";
        EXPECT_LT(WaitForSession<Msg::CFailedEvent>(from, session, std::chrono::milliseconds(0)), 0);
        EXPECT_EQ(phone.Messages().find("BYE sip:"), std::string::npos) << "the phone call stays";
        EXPECT_EQ(farEnd.Messages().find("BYE sip:"), std::string::npos) << "the dialled call stays";

        const int ending = Mark();
        EXPECT_EQ(End(session, ++requestId), 0);
        EXPECT_GE(WaitForSession<Msg::CSessionEndedEvent>(ending, session), 0);
        EXPECT_EQ(phone.Wait(10000), 0) << "the phone's BYE\n" << phone.Log() << kamailio.Log();
        EXPECT_EQ(farEnd.Wait(10000), 0) << "the far end's BYE\n" << farEnd.Log();
        world->Settle();
    }
}

} // namespace

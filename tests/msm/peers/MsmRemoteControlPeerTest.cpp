// Remote call control from the call server, played by sipp, through Kamailio (which record-routes
// the REFER) up to the session manager of the line. Outside the call server's environment the
// session manager refuses every request with 403 "Forbidden"; inside it, answer, hold, resume and
// make are accepted with 202, reported "SIP/2.0 100 Trying" and then by their outcome, a make
// while a call is active is refused, and the same REFER sent past the proxy never gets further
// than the line library.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../MsmTestSupport.h"
#include "KelvaneLineOnKamailio.h"
#include "MsmLineOnKamailio.h"
#include "manager/session/Sessions.h"

namespace {

using namespace std::chrono_literals;

std::string Here(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

// The first line of the sipfrag body of each NOTIFY the sipp received, in order; a NOTIFY that
// came again (same CSeq) counts once.
std::vector<std::string> Sipfrags(const std::string& trace)
{
    static const std::regex notify(
        R"(message received[^\n]*\s+NOTIFY [\s\S]*?\nCSeq:\s*([0-9]+)[\s\S]*?\r?\n\r?\n(SIP/2\.0 [^\r\n]*))");
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), notify); it != std::sregex_iterator(); ++it) {
        if (std::find(seen.begin(), seen.end(), (*it)[1].str()) != seen.end())
            continue;
        seen.push_back((*it)[1]);
        out.push_back((*it)[2]);
    }
    return out;
}

// The status lines of the responses the sipp received, in order.
std::vector<std::string> Responses(const std::string& trace)
{
    static const std::regex response(R"(message received[^\n]*\s+(SIP/2\.0 [^\r\n]*))");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), response); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// The call as the caller's trace names it once the user's phone rings: the Call-ID, the caller's
// tag, the user's tag and the port of the user's Contact.
struct RingingCall {
    std::string callId, callerTag, userTag;
    int userPort = 0;
};

bool ReadRinging(const std::string& trace, RingingCall& call)
{
    static const std::regex ringing(R"(message received[^\n]*\s+SIP/2\.0 180 [\s\S]*?\r?\n\r?\n)");
    std::smatch found;
    if (!std::regex_search(trace, found, ringing))
        return false;
    const std::string message = found[0];
    std::smatch part;
    static const std::regex callId(R"(\nCall-ID:\s*([^\r\n]+))");
    static const std::regex from(R"(\nFrom:[^\r\n]*;tag=([^;\s>]+))");
    static const std::regex to(R"(\nTo:[^\r\n]*;tag=([^;\s>]+))");
    static const std::regex contact(R"(\nContact:[^\r\n]*@127\.0\.0\.1:(\d+))");
    if (!std::regex_search(message, part, callId))
        return false;
    call.callId = part[1];
    if (!std::regex_search(message, part, from))
        return false;
    call.callerTag = part[1];
    if (!std::regex_search(message, part, to))
        return false;
    call.userTag = part[1];
    if (!std::regex_search(message, part, contact))
        return false;
    call.userPort = std::stoi(part[1]);
    return true;
}

using MsmRemoteControlPeerTest = msmpeer::MsmLineOnKamailio;

TEST_F(MsmRemoteControlPeerTest, ControlRequestOutsideTheKelvaneEnvironmentIsForbidden)
{
    adaptorpeer::Sipp controller;
    ASSERT_TRUE(controller.Start({"-sf", Here("rcc-refer-refused.xml"), "-s", "alice", "-key", "refer_to",
                                  "sip:2001@127.0.0.1", "-key", "dialog", "Subject: make",
                                  "127.0.0.1:" + std::to_string(kamailio.port)}));
    EXPECT_EQ(controller.Wait(10000), 0) << controller.Log() << kamailio.Log();
    EXPECT_EQ(Responses(controller.Messages()), (std::vector<std::string>{"SIP/2.0 403 Forbidden"}));
}

class MsmRemoteControlInKelvanePeerTest : public msmpeer::KelvaneLineOnKamailio {
protected:
    // Sends one control request through the proxy (or, with `port`, straight to that port of the
    // user's phone) and returns the sipfrags of its NOTIFYs, or {"refused: <status line>"}.
    std::vector<std::string> Control(const std::string& referTo, const std::string& dialog, bool accepted,
                                     int port = 0)
    {
        adaptorpeer::Sipp controller;
        const std::string target = "127.0.0.1:" + std::to_string(port != 0 ? port : kamailio.port);
        if (!controller.Start({"-sf", Here(accepted ? "rcc-refer.xml" : "rcc-refer-refused.xml"), "-s", "alice",
                               "-key", "refer_to", referTo, "-key", "dialog", dialog, target})) {
            ADD_FAILURE() << "sipp did not start";
            return {};
        }
        const int status = controller.Wait(20000);
        EXPECT_EQ(status, 0) << referTo << "\n" << controller.Log() << kamailio.Log();
        if (accepted)
            return Sipfrags(controller.Messages());
        std::vector<std::string> out;
        for (const std::string& line : Responses(controller.Messages()))
            if (line.rfind("SIP/2.0 1", 0) != 0)
                out.push_back("refused: " + line);
        return out;
    }
    static std::string TargetDialog(const RingingCall& call)
    {
        return "Target-Dialog: " + call.callId + ";local-tag=" + call.userTag + ";remote-tag=" + call.callerTag;
    }
    // Whether a control event of that class reached the bus after `from`.
    template <class Event>
    bool ControlEventSeen(int from, std::chrono::milliseconds limit)
    {
        return WaitFor<Event>(from, [](const Event&) { return true; }, limit) >= 0;
    }
};

// An incoming call driven from the call server: the answer REFER sent straight to the phone (not
// from the proxy) is refused by the line library and nothing reaches the session manager; through
// the proxy it answers the call. A make while the call is active is refused as busy; hold and resume
// go out as re-INVITEs, each reported by 100 then 200; a resume of a call that is not held is not in
// a valid state.
TEST_F(MsmRemoteControlInKelvanePeerTest, IncomingCallAnsweredHeldAndResumedByTheCallServer)
{
    const int from = Mark();
    adaptorpeer::Sipp caller;
    caller.timeout = "60s";
    ASSERT_TRUE(caller.Start({"-sf", Here("rcc-caller.xml"), "-s", "alice", "127.0.0.1:" + std::to_string(kamailio.port)}));
    const int incoming = WaitFor<Msg::CIncomingSessionEvent>(from, [](const auto&) { return true; });
    ASSERT_GE(incoming, 0) << caller.Log() << kamailio.Log();
    const int session = At<Msg::CIncomingSessionEvent>(incoming).connectionId;
    RingingCall call;
    for (int i = 0; i < 200 && !ReadRinging(caller.Messages(), call); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_GT(call.userPort, 0) << caller.Messages();
    const std::string dialog = TargetDialog(call);
    const std::string user = "sip:alice@127.0.0.1";

    const int stranger = Mark();
    EXPECT_EQ(Control(user + ";method=INVITE;response=200", dialog, false, call.userPort),
              (std::vector<std::string>{"refused: SIP/2.0 403 Forbidden"}));
    EXPECT_FALSE(ControlEventSeen<Msg::CSignalControlAnswerCallEvent>(stranger, 300ms));
    EXPECT_LT(WaitForSession<Msg::CEstablishedEvent>(stranger, session, 10ms), 0);

    const int answering = Mark();
    EXPECT_EQ(Control(user + ";method=INVITE;response=200", dialog, true),
              (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 200 OK"}));
    EXPECT_TRUE(ControlEventSeen<Msg::CSignalControlAnswerCallEvent>(answering, 10ms));
    ASSERT_GE(WaitForSession<Msg::CEstablishedEvent>(answering, session), 0) << caller.Log();

    EXPECT_EQ(Control("sip:2002@127.0.0.1", "Subject: make", false),
              (std::vector<std::string>{"refused: SIP/2.0 403 Failure due to an active call"}));
    EXPECT_EQ(Control(user + ";method=INVITE;body=a%3Dsendrecv", dialog, false),
              (std::vector<std::string>{"refused: SIP/2.0 403 Call not in valid state"}));

    const int holding = Mark();
    EXPECT_EQ(Control(user + ";method=INVITE;body=a%3Dsendonly", dialog, true),
              (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 200 OK"}));
    EXPECT_GE(WaitForSession<Msg::CHeldEvent>(holding, session), 0) << caller.Messages();
    const int resuming = Mark();
    EXPECT_EQ(Control(user + ";method=INVITE;body=a%3Dsendrecv", dialog, true),
              (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 200 OK"}));
    EXPECT_GE(WaitForSession<Msg::CUnheldEvent>(resuming, session), 0) << caller.Messages();
    // The caller saw the hold and then the resume: a send-only offer, then one that is not.
    const std::string trace = caller.Messages();
    const size_t held = trace.find("a=sendonly");
    ASSERT_NE(held, std::string::npos) << trace;
    const size_t resumed = trace.find("\nINVITE sip:", held);
    ASSERT_NE(resumed, std::string::npos) << trace;
    EXPECT_EQ(trace.find("a=sendonly", resumed), std::string::npos) << trace.substr(resumed);

    Msg::CEndSessionRequest end;
    end.connectionId = session;
    EXPECT_EQ(Ask<Msg::CEndSessionResponse>(end, 8101, Msg::eTargetAllManagers), 0);
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
}

// A call made for the call server: the REFER is taken on, the call goes out after its line
// reservation and is answered, and the controller hears 100 and the call's progress up to its 200.
// The adaptor keeps the Refer-To's user and host only: the callee is dave, registered at Kamailio
// with the call server's sipp as his phone.
TEST_F(MsmRemoteControlInKelvanePeerTest, CallMadeForTheCallServer)
{
    ASSERT_TRUE(Register("dave", callServer));
    const int from = Mark();
    // The call's progress reaches the controller too: its ringing, then its answer.
    EXPECT_EQ(Control("sip:dave@127.0.0.1", "Subject: make", true),
              (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK"}))
        << callServer.Log();
    const int created = WaitFor<Msg::CSessionCreatedEvent>(from, [](const auto&) { return true; });
    ASSERT_GE(created, 0);
    const int session = At<Msg::CSessionCreatedEvent>(created).connectionId;
    EXPECT_GE(WaitForSession<Msg::CEstablishedEvent>(from, session), 0) << callServer.Log();

    Msg::CEndSessionRequest end;
    end.connectionId = session;
    EXPECT_EQ(Ask<Msg::CEndSessionResponse>(end, 8201, Msg::eTargetAllManagers), 0);
    EXPECT_EQ(callServer.Wait(10000), 0) << callServer.Log();
}

} // namespace

namespace {

// The call server stops answering: Kamailio, the only way to it, is paused, so the next call's
// line reservation gets no answer within the fast-response time (2 s).
class MsmPreservedCallPeerTest : public MsmRemoteControlInKelvanePeerTest {
protected:
    MsmPreservedCallPeerTest()
    {
        callServerScenario = "msm/peers/call-server-silent.xml";
        featureCalls = 2;
    }
    void BeforeLogin() override
    {
        MsmRemoteControlInKelvanePeerTest::BeforeLogin();
        msmpeer::Configuration().SetParameter(Config::eFastResponseTimeout, 2);
    }
    // Pauses (SIGSTOP) or continues (SIGCONT) every process of Kamailio.
    void SignalKamailio(int signal)
    {
        const pid_t pid = static_cast<pid_t>(std::stol(peertest::ReadFile(kamailio.dir + "/pid")));
        ASSERT_EQ(kill(-getpgid(pid), signal), 0);
    }
};

// A held call outlives the call server's silence: the fast-response time-out of the next call's
// reservation marks it preserved and it is not ended; once Kamailio answers again the line finds
// the feature set anew.
// Disabled: the master signalling manager takes the fast-response event first and fails over at
// once; deactivating the line ends every call (the held call gets a BYE) before the session
// manager, which would preserve them, sees the event. Handing the event to the line first and
// keeping preserved calls through the deactivation is not enough: the failover goes through the
// master's start state, which destroys and rebuilds the signalling managers, and ending the old
// session manager ends the preserved call with it (its calls hold the old line and facade).
TEST_F(MsmPreservedCallPeerTest, DISABLED_HeldCallPreservedWhileTheCallServerDoesNotAnswer)
{
    const int from = Mark();
    adaptorpeer::Sipp caller;
    caller.timeout = "90s";
    ASSERT_TRUE(caller.Start({"-sf", Here("rcc-caller.xml"), "-s", "alice", "127.0.0.1:" + std::to_string(kamailio.port)}));
    const int incoming = WaitFor<Msg::CIncomingSessionEvent>(from, [](const auto&) { return true; });
    ASSERT_GE(incoming, 0) << caller.Log() << kamailio.Log();
    const int session = At<Msg::CIncomingSessionEvent>(incoming).connectionId;
    Msg::CAcceptSessionRequest accept;
    accept.connectionId = session;
    ASSERT_EQ(Ask<Msg::CAcceptSessionResponse>(accept, 8301, Msg::eTargetAllManagers), 0);
    ASSERT_GE(WaitForSession<Msg::CEstablishedEvent>(from, session), 0) << caller.Log();
    world->Settle();
    Msg::CHoldSessionRequest hold;
    hold.connectionId = session;
    ASSERT_EQ(Ask<Msg::CHoldSessionResponse>(hold, 8302), 0);
    ASSERT_GE(WaitForSession<Msg::CHeldEvent>(from, session), 0) << caller.Log();

    SignalKamailio(SIGSTOP);
    const int pausing = Mark();
    Msg::CCreateSessionRequest call;
    call.mediaType = L"audio";
    call.remoteAddress = L"dave@127.0.0.1";
    Ask<Msg::CCreateSessionResponse>(call, 8303, Msg::eTargetAllManagers);
    const int preserved = WaitFor<Msg::CSendCallPreservedEvent>(
        pausing, [session](const auto& e) { return e.callPreserved && e.connectionId == session; },
        std::chrono::seconds(10));
    SignalKamailio(SIGCONT);
    EXPECT_GE(preserved, 0);
    EXPECT_GE(WaitFor<Msg::CFeatureSetDiscovered>(
                  pausing, [](const auto& e) { return e.featureSetFound; }, std::chrono::seconds(30)),
              0);
    EXPECT_LT(WaitForSession<Msg::CSessionEndedEvent>(pausing, session, std::chrono::milliseconds(10)), 0)
        << "the held call goes on";
}

} // namespace

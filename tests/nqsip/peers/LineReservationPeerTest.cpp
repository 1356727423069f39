// A call dialled in the dialog of its line reservation, through the line manager's function
// interface, against a sipp call server (tests/peers/sipp/registrar/reservation-then-call-uas.xml)
// directly and through Kamailio: the two INVITEs share the Call-ID and the From tag, and each
// response reaches the line whose request it answers. The call server ends the reservation with
// 484 as soon as the call has come, or (after the phone gave the line up with a CANCEL once the
// call was answered) with 408 or 500: the call's line hears nothing of it. A call that rings
// reliably is answered after our PRACK: that answer is the call's, though the reservation's line
// still waits for its own.

#include "LineSetPeerSupport.h"

using namespace linesetpeer;

namespace {

std::string Field(const std::string& payload, const std::string& name)
{
    const std::string key = "&" + name + "=";
    size_t at = payload.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return payload.substr(at, payload.find('&', at) - at);
}

struct Outcome {
    int final;
    bool direct;
    // The call rings with a reliable 180, and its answer comes after our PRACK.
    bool reliable = false;
};

class LineReservationPeer : public LineManagerPeer, public ::testing::WithParamInterface<Outcome> {
protected:
    // Waits for the next event of that name on the line; every other event is kept in `others`.
    std::string WaitLineEvent(const std::string& eventName, int line, int seconds = 10)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string taken, payload;
        while (NextEvent(taken, payload, end)) {
            if (taken == eventName && Field(payload, "lineNumber") == std::to_string(line))
                return payload;
            others.push_back(taken + " line " + Field(payload, "lineNumber") + " " + Field(payload, "responseCode"));
        }
        return "";
    }
    std::vector<std::string> others;
};

TEST_P(LineReservationPeer, EachResponseReachesTheLineOfItsTransaction)
{
    const Outcome outcome = GetParam();
    Sipp server;
    server.timeout = "60s";
    ASSERT_TRUE(server.Start({"-sf", std::string(ORSAVEL_SOURCE_DIR) +
                                         "/tests/peers/sipp/registrar/reservation-then-call-uas.xml",
                              "-key", "final", std::to_string(outcome.final), "-key", "hold", "0", "-key", "ringing", "0", "-key", "reliable",
                              outcome.reliable ? "1" : "0", "-m", "1"}));
    const std::string at = "127.0.0.1:" + std::to_string(server.port);
    if (outcome.direct)
        ASSERT_EQ(SetDefaultProxy(name.data(), T(""), T(("sip:" + at).c_str()), 0), NQSIP::kSuccess);

    // The line reservation: an INVITE without SDP to the user's own address.
    int reservation = -1;
    ASSERT_EQ(LineReserve(name.data(), &reservation, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    const std::string feature = "sip:alice@" + at + ";kelvane-zj-fnu=off-hook";
    ASSERT_EQ(LineMakeCall(name.data(), reservation, T(feature.c_str()), nullptr, 0, nullptr, 0, -1, nullptr, nullptr,
                           nullptr, 0, 30, false, false, 0, false, false),
              NQSIP::kSuccess);
    const std::string granted = WaitLineEvent("REMOTE_ALERT", reservation);
    ASSERT_FALSE(granted.empty()) << seen << server.Log();
    const std::string callId = Field(granted, "callID");
    const std::string fromTag = Field(granted, "fromTag");
    const int cseq = std::atoi(Field(granted, "CSeq").c_str());
    ASSERT_FALSE(callId.empty()) << granted;

    // The call, in the reservation's dialog.
    int call = -1;
    ASSERT_EQ(LineReserve(name.data(), &call, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    Audio audio;
    const std::string target = "sip:service@" + at;
    ASSERT_EQ(LineMakeCall(name.data(), call, T(target.c_str()), &audio.media, 1, nullptr, 0, cseq, T(callId.c_str()),
                           T(fromTag.c_str()), nullptr, 0, -1, false, false, 0, false, false),
              NQSIP::kSuccess);
    if (outcome.final == 484) {
        const std::string ended = WaitLineEvent("REMOTE_ERROR", reservation);
        EXPECT_EQ(Field(ended, "responseCode"), "484") << seen;
    }
    ASSERT_FALSE(WaitLineEvent("REMOTE_ALERT", call).empty()) << seen << server.Log();
    ASSERT_FALSE(WaitLineEvent("REMOTE_CONNECT", call).empty()) << seen << server.Log();
    // The call is up: the line is given up (as the adaptor does) unless the call server ended it.
    if (outcome.final != 484)
        ASSERT_EQ(LineHangup(name.data(), reservation, 0, false), NQSIP::kSuccess);
    // The reservation's final answer after the call is up, acknowledged (by us, or by Kamailio hop
    // by hop), before the call ends.
    const std::string acknowledged = "CSeq: " + std::to_string(cseq) + " ACK";
    EXPECT_TRUE(peertest::PollUntil([&] { return Contains(server.Messages(), acknowledged); }, [] { return false; }))
        << server.Log();
    ASSERT_EQ(LineHangup(name.data(), call, 0, false), NQSIP::kSuccess);
    ASSERT_FALSE(WaitLineEvent("LOCAL_DISCONNECT", call).empty()) << seen << server.Log();
    EXPECT_EQ(server.Wait(20000), 0) << server.Log() << seen;
    // Nothing of the reservation's end reached the call's line.
    for (const char* wrong : {"REMOTE_ERROR line ", "REMOTE_DISCONNECT line "})
        for (const std::string& other : others)
            EXPECT_NE(other.rfind(wrong + std::to_string(call) + " ", 0), 0u) << other << "\n" << seen;
}

INSTANTIATE_TEST_SUITE_P(Finals, LineReservationPeer,
                         ::testing::Values(Outcome{484, true}, Outcome{408, true}, Outcome{500, true},
                                           Outcome{484, false}, Outcome{408, false}, Outcome{500, false},
                                           Outcome{408, true, true}, Outcome{500, false, true}, Outcome{484, false, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.final) + (info.param.direct ? "Direct" : "ThroughKamailio") +
                                    (info.param.reliable ? "Reliably" : "");
                         });

} // namespace

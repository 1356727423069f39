// A call placed inside the call server's environment, through Kamailio, on a line the call server
// first grants (the line reservation, an INVITE to the user's own URI that rings) and then ends
// its own way while the call goes on in the reservation's dialog: 484 as soon as the call has
// come; 408 (a proxy's timer) while the call still rings; or, once the call is answered and the
// phone has cancelled the reservation, 408 or 500. The call stays up through each: no failure and no end reaches the bus until the
// far end's hold and resume that the call server sends after the reservation's end (each a session
// update, the far-end hold told as a property of the call), and the phone's own BYE. No
// reservation INVITE is left pending: the call server's scenario runs to its end.

#include "KelvaneLineOnKamailio.h"

namespace {

struct Ending {
    int final;
    // The reservation ends while the call still rings, before the phone would cancel it.
    bool whileRinging;
};

class MsmLineReservationPeerTest : public msmpeer::KelvaneLineOnKamailio, public ::testing::WithParamInterface<Ending> {
protected:
    void SetUp() override
    {
        callServerScenario = "peers/sipp/registrar/reservation-then-call-uas.xml";
        callServerKeys = {"-key", "final",   std::to_string(GetParam().final), "-key", "ringing",
                          GetParam().whileRinging ? "1" : "0", "-key", "reliable", "0", "-key", "hold", "1"};
        KelvaneLineOnKamailio::SetUp();
    }
    static bool HoldsByFarEnd(const Msg::CSessionUpdatedEvent& event)
    {
        for (unsigned int i = 0; i < event.propertyList.GetSize(); ++i)
            if (event.propertyList[i].name == L"far-end-hold" && event.propertyList[i].value == L"on")
                return true;
        return false;
    }
};

TEST_P(MsmLineReservationPeerTest, TheReservationsEndLeavesTheCallUp)
{
    const int from = Mark();
    const int session = PlaceCall(callServer.port, 8101);
    ASSERT_GE(session, 0) << callServer.Log() << kamailio.Log();
    const int held = WaitFor<Msg::CSessionUpdatedEvent>(
        from, [&](const auto& e) { return e.connectionId == session && HoldsByFarEnd(e); }, std::chrono::seconds(20));
    ASSERT_GE(held, 0) << callServer.Log();
    const int resumed = WaitFor<Msg::CSessionUpdatedEvent>(
        held + 1, [&](const auto& e) { return e.connectionId == session && !HoldsByFarEnd(e); },
        std::chrono::seconds(20));
    ASSERT_GE(resumed, 0) << callServer.Log();
    EXPECT_LT(WaitForSession<Msg::CFailedEvent>(from, session, std::chrono::milliseconds(0)), 0);
    EXPECT_LT(WaitForSession<Msg::CSessionEndedEvent>(from, session, std::chrono::milliseconds(0)), 0);
    // The phone gave the line up itself only where the call server had not ended it.
    EXPECT_EQ(callServer.Messages().find("CANCEL sip:alice@") != std::string::npos,
              GetParam().final != 484 && !GetParam().whileRinging)
        << callServer.Messages();

    Msg::CEndSessionRequest end;
    end.connectionId = session;
    EXPECT_EQ(Ask<Msg::CEndSessionResponse>(end, 8102, Msg::eTargetAllManagers), 0);
    EXPECT_EQ(callServer.Wait(20000), 0) << callServer.Log();
    EXPECT_LT(WaitForSession<Msg::CFailedEvent>(from, session, std::chrono::milliseconds(0)), 0);
}

INSTANTIATE_TEST_SUITE_P(Finals, MsmLineReservationPeerTest,
                         ::testing::Values(Ending{484, false}, Ending{408, false}, Ending{500, false}, Ending{408, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.final) + (info.param.whileRinging ? "WhileRinging" : "");
                         });

} // namespace

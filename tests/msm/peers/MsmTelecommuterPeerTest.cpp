// Telecommuter mode through the whole core against Kamailio and sipp on 127.0.0.1: the user's call
// is carried to the telecommuter phone (a sipp reached through Kamailio) by media shuffle. The phone is
// called first; once it answers, the dialled call goes out, and when that call is answered the
// phone gets a re-INVITE with the far end's media and a Contact that keeps the media path.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../MsmTestSupport.h"
#include "MsmLineOnKamailio.h"
#include "TelecommuterCalls.h"
#include "manager/session/Sessions.h"
#include "PeerFiles.h"

using msmpeer::Signal;
using msmpeer::Here;

namespace {

using msmpeer::Configuration;

class MsmTelecommuterPeerTest : public msmpeer::TelecommuterCalls<msmpeer::MsmLineOnKamailio> {};

} // namespace

// A dialled call in telecommuter mode: the phone is called first and answers; the dialled call then
// goes out, linked to the phone call, and the interface learns of it from a response that answers no
// request; once the far end answers, the phone's re-INVITE carries the far end's media (port 7100)
// with the keep-media Contact parameter. Ending the call ends the arrangement: both get a BYE.
TEST_F(MsmTelecommuterPeerTest, DialledCallIsCarriedToThePhoneByShuffle)
{
    adaptorpeer::Sipp phone;
    ASSERT_TRUE(phone.Start({"-sf", Here("telecommuter-phone.xml")}));
    adaptorpeer::Sipp farEnd;
    ASSERT_TRUE(farEnd.Start({"-sf", Signal("call-uas.xml"), "-mp", "7100"}));
    Configuration().SetParameter(Config::eLoginMode, 3);
    Configuration().SetParameter(Config::eTelecommuteNumber,
                                 (L"phone@127.0.0.1:" + std::to_wstring(phone.port)).c_str());

    const int from = Mark();
    Msg::CCreateSessionRequest request;
    request.targetId = Msg::eTargetAllManagers;
    request.mediaType = L"audio";
    request.remoteAddress = (L"service@127.0.0.1:" + std::to_wstring(farEnd.port)).c_str();
    request.requestId = 6001;
    world->Post(request);

    const int created = WaitFor<Msg::CCreateSessionResponse>(
        from, [](const auto& r) { return r.requestId == 0 && r.connectionId >= 0; }, std::chrono::seconds(15));
    ASSERT_GE(created, 0) << phone.Messages() << farEnd.Messages() << kamailio.Log();
    const auto response = At<Msg::CCreateSessionResponse>(created);
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_LT(WaitFor<Msg::CCreateSessionResponse>(from, [](const auto& r) { return r.requestId == 6001; },
                                                   std::chrono::milliseconds(10)),
              0)
        << "the request itself is not answered";
    const int session = response.connectionId;
    // The phone call stays hidden: no session-created event names the phone.
    EXPECT_LT(WaitFor<Msg::CSessionCreatedEvent>(
                  from,
                  [](const Msg::CSessionCreatedEvent& e) {
                      return std::wstring(static_cast<const wchar_t*>(e.remoteAddress)).find(L"phone@") !=
                             std::wstring::npos;
                  },
                  std::chrono::milliseconds(10)),
              0);

    ASSERT_GE(WaitFor<Msg::CEstablishedEvent>(from, [session](const auto& e) { return e.connectionId == session; }),
              0)
        << farEnd.Log();
    // The phone checks the shuffle re-INVITE; the call ends once the phone has its ACK.
    EXPECT_TRUE(PhoneReceived(phone, "ACK sip:", 2)) << phone.Messages();
    Msg::CEndSessionRequest end;
    end.targetId = Msg::eTargetActiveManager;
    end.connectionId = session;
    end.requestId = 6002;
    const int mark = Mark();
    world->Post(end);
    const int ended = WaitFor<Msg::CEndSessionResponse>(mark, [](const auto& r) { return r.requestId == 6002; });
    ASSERT_GE(ended, 0);
    EXPECT_EQ(At<Msg::CEndSessionResponse>(ended).statusCode, 0);
    EXPECT_EQ(phone.Wait(10000), 0) << phone.Log() << kamailio.Log();
    EXPECT_EQ(farEnd.Wait(10000), 0) << farEnd.Log();
}

// An incoming call in telecommuter mode: it rings and the phone is called with the caller's media
// (port 7200). The user's answer while the phone still rings is accepted at once; the call itself is
// answered when the phone answers, with the phone's media, so no re-INVITE is needed. The caller
// hanging up leaves the arrangement without participants: the phone gets its BYE.
TEST_F(MsmTelecommuterPeerTest, IncomingCallIsAnsweredOnceThePhoneAnswers)
{
    adaptorpeer::Sipp phone;
    ASSERT_TRUE(phone.Start({"-sf", Here("telecommuter-phone-incoming.xml")}));
    Configuration().SetParameter(Config::eLoginMode, 3);
    Configuration().SetParameter(Config::eTelecommuteNumber,
                                 (L"phone@127.0.0.1:" + std::to_wstring(phone.port)).c_str());
    const int from = Mark();
    adaptorpeer::Sipp caller;
    ASSERT_TRUE(caller.Start({"-sf", Signal("call-uac.xml"), "-mp", "7200", "-s", "alice",
                              "127.0.0.1:" + std::to_string(kamailio.port)}));
    const int incoming = WaitFor<Msg::CIncomingSessionEvent>(from, [](const auto&) { return true; });
    ASSERT_GE(incoming, 0) << caller.Log() << kamailio.Log();
    const int session = At<Msg::CIncomingSessionEvent>(incoming).connectionId;

    Msg::CAcceptSessionRequest accept;
    accept.targetId = Msg::eTargetAllManagers;
    accept.connectionId = session;
    accept.requestId = 6101;
    world->Post(accept);
    const int accepted = WaitFor<Msg::CAcceptSessionResponse>(incoming, [](const auto& r) { return r.requestId == 6101; });
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(At<Msg::CAcceptSessionResponse>(accepted).statusCode, 0);
    EXPECT_GE(WaitFor<Msg::CEstablishedEvent>(incoming, [session](const auto& e) { return e.connectionId == session; }),
              0)
        << phone.Messages() << caller.Log();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
    EXPECT_EQ(phone.Wait(10000), 0) << phone.Messages() << kamailio.Log();
}

// A phone that is busy (486) ends the arrangement: the dialled call is never placed, and the next
// call starts a new arrangement with a new call to the phone.
TEST_F(MsmTelecommuterPeerTest, BusyPhoneEndsTheArrangement)
{
    Configuration().SetParameter(Config::eLoginMode, 3);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        adaptorpeer::Sipp phone;
        ASSERT_TRUE(phone.Start({"-sf", Here("uas-busy.xml")}));
        Configuration().SetParameter(Config::eTelecommuteNumber,
                                     (L"phone@127.0.0.1:" + std::to_wstring(phone.port)).c_str());
        const int from = Mark();
        Msg::CCreateSessionRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.mediaType = L"audio";
        request.remoteAddress = L"service@127.0.0.1:9";
        request.requestId = 6201 + attempt;
        world->Post(request);
        EXPECT_EQ(phone.Wait(10000), 0) << phone.Messages() << kamailio.Log();
        EXPECT_GE(WaitFor<Msg::CFailedEvent>(from, [](const auto&) { return true; }), 0);
        EXPECT_LT(WaitFor<Msg::CCreateSessionResponse>(from, [](const auto&) { return true; },
                                                       std::chrono::milliseconds(300)),
                  0)
            << "no call was placed to the dialled number";
    }
}

// Without an SRTP-capable line (this one is UDP) every refusal of the shuffle re-INVITE ends the
// arrangement, the codes that an SRTP-capable line ignores as much as any other: the dialled call
// ends and both the phone and the far end get a BYE.
TEST_F(MsmTelecommuterPeerTest, RefusedShuffleEndsTheArrangement)
{
    for (const int code : {488, 480, 415, 500, 603}) {
        SCOPED_TRACE(code);
        adaptorpeer::Sipp phone;
        ASSERT_TRUE(phone.Start({"-sf", RefusingPhone(code)}));
        adaptorpeer::Sipp farEnd;
        ASSERT_TRUE(farEnd.Start({"-sf", Signal("call-uas.xml"), "-mp", "7100"}));
        TelecommuteTo(phone);
        const int from = Mark();
        const int session = Dial(farEnd.port, 6301);
        ASSERT_GE(session, 0) << phone.Messages() << farEnd.Log();
        EXPECT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, session), 0) << phone.Messages();
        EXPECT_EQ(phone.Wait(10000), 0) << phone.Log() << kamailio.Log();
        EXPECT_EQ(farEnd.Wait(10000), 0) << farEnd.Log();
        world->Settle();
    }
}

// A second dialled call joins the arrangement: the phone's re-INVITE hands it the second far end's
// media (7300). When that far end hangs up, the arrangement goes on with the first call; ending the
// first call, the last participant, ends the phone call too.
TEST_F(MsmTelecommuterPeerTest, SecondParticipantJoinsAndParticipantsEnd)
{
    adaptorpeer::Sipp phone;
    phone.timeout = "60s";
    ASSERT_TRUE(phone.Start({"-sf", Here("telecommuter-phone-shuffles.xml")}));
    adaptorpeer::Sipp first;
    first.timeout = "60s";
    ASSERT_TRUE(first.Start({"-sf", Here("uas-dialog.xml"), "-mp", "7100"}));
    adaptorpeer::Sipp second;
    ASSERT_TRUE(second.Start({"-sf", Here("uas-hangs-up.xml"), "-mp", "7300"}));
    TelecommuteTo(phone);

    const int from = Mark();
    const int one = Dial(first.port, 6401);
    ASSERT_GE(one, 0) << phone.Messages() << first.Log();
    ASSERT_TRUE(PhoneReceived(phone, "ACK sip:", 2)) << phone.Messages();
    const int two = Dial(second.port, 6402);
    ASSERT_GE(two, 0) << phone.Messages() << second.Log();
    ASSERT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, two), 0) << second.Log();
    EXPECT_EQ(second.Wait(10000), 0) << second.Log();
    EXPECT_LT(WaitForSession<Msg::CSessionEndedEvent>(from, one, std::chrono::milliseconds(300)), 0)
        << "the first call stays";
    EXPECT_EQ(phone.Messages().find("BYE sip:"), std::string::npos) << "the phone call stays";

    EXPECT_EQ(End(one, 6403), 0);
    EXPECT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, one), 0);
    EXPECT_EQ(phone.Wait(10000), 0) << phone.Log() << kamailio.Log();
    EXPECT_EQ(first.Wait(10000), 0) << first.Log();
    const std::vector<int> ports = ShuffledPorts(phone.Messages());
    ASSERT_GE(ports.size(), 2u) << phone.Messages();
    EXPECT_EQ(ports[0], 7100);
    EXPECT_NE(std::find(ports.begin(), ports.end(), 7300), ports.end()) << phone.Messages();
}

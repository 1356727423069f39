// A call placed and connected through the session manager with the real call session: the access
// code after the comma is sent once connected, its digits paced on the bus's clock by the pause
// timers that the manager routes to the call, while a second call's progress is handled between
// two digits.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/VirtualClock.h"
#include "CallSessionTestSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

using namespace CallSessionTest;

class SessionManagerCallFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.ok);
        auto* config = Config::CConfigurationManager::Instance();
        config->SetParameter(Config::eMaxSessionAppearances, 3);
        config->SetParameter(Config::eSipUserAccount, L"alice@example.com");
        collector = std::make_unique<RuntimeTest::CBusCollector>(std::initializer_list<int>{Msg::ctSESSION});
        media.digits.clock = &clock;
        // Timers fall due on the manager's queue as the listener would hand them to it.
        clock.dispatch = [this](const Msg::CBaseMessage& timer) {
            std::unique_ptr<Msg::CBaseMessage> copy(timer.Clone());
            manager->OnMessageReceived(copy.get());
        };
        manager = std::make_unique<Control::CSessionManager>(1);
        ASSERT_TRUE(manager->Initialize(L"alice", &facade, &media, &features, &list, L"example.com",
                                        collector->QueueId(), nullptr));
        ASSERT_TRUE(manager->Start(false));
        Msg::CLoginStatusEvent login;
        login.registered = true;
        manager->OnMessageReceived(&login);
        Msg::CCapabilitiesUpdatedEvent capabilities;
        for (int id = 1; id <= 3; ++id) {
            Msg::CLineAppearance appearance;
            appearance.id = id;
            capabilities.lineAppearance.Add(appearance);
        }
        manager->OnMessageReceived(&capabilities);
    }
    void TearDown() override
    {
        manager.reset();
        list.RemoveAll();
        collector.reset();
        Control::CNumberFormatTable::Instance().Terminate();
        CCoreMsgManager::Destroy();
    }
    // Places a call through a create-session request; the new call's id.
    int Place(const wchar_t* address)
    {
        Msg::CCreateSessionRequest request;
        request.mediaType = L"audio";
        request.remoteAddress = address;
        request.sourceQueueId = collector->QueueId();
        manager->OnMessageReceived(&request);
        return list.GetNumBasicCallSessions() > 0 ? list.m_aCallSessions[list.GetNumBasicCallSessions() - 1]->GetSessionID()
                                                   : -1;
    }
    void Step(long long milliseconds)
    {
        for (long long i = 0; i < milliseconds; ++i)
            clock.Advance(1);
    }

    RuntimeTest::CConfigHome home;
    TestSupport::CVirtualClock clock;
    std::unique_ptr<RuntimeTest::CBusCollector> collector;
    CRecordingFacade facade;
    CMediaManager media;
    Control::CFeatureManagerStandIn features;
    Control::CSessionList list;
    std::unique_ptr<Control::CSessionManager> manager;
};

TEST_F(SessionManagerCallFlowTest, AccessCodeDigitsArePacedWhileAnotherCallProceeds)
{
    // The other call goes out first (a call placed while another is unanswered would drop that one).
    auto* other = new Control::CCallSession(manager.get(), manager.get(), Utils::CStringW(L"sip:carol@example.com"),
                                            Utils::CStringW(L"Carol"), collector->QueueId(), -1, Utils::CStringW(), false);
    other->PrepareMediaCapabilities(Utils::CIPAddress(L"127.0.0.1"), Utils::MEDIA_DIRECTION_SENDRECV, false,
                                    eSessionMediaAudio);
    other->Start(false, false, false);
    facade.requests.clear();
    const int first = Place(L"5551234,99");
    list.m_aCallSessions.Add(other);
    ASSERT_GE(first, 0);
    Control::CCallSession* call = list.FindCallSession(first, false);
    ASSERT_NE(call, nullptr);
    // The INVITE goes to the number alone; the code waits for the answer.
    std::string invite;
    for (const std::string& request : facade.requests)
        if (request.rfind("StartCallSession", 0) == 0 && invite.empty())
            invite = request;
    EXPECT_EQ(invite.rfind("StartCallSession 5551234@example.com ", 0), 0u) << invite;

    auto answer = FarAudio({0});
    Msg::CSignalRemoteConnectEvent connect;
    connect.lineId = call->GetUALineID();
    connect.AddMediaConnection(answer.get());
    manager->OnMessageReceived(&connect);
    const long long connectedAt = clock.now;
    EXPECT_TRUE(media.digits.sent.empty()) << "the access code waits for its pause";

    // The second call rings between the connect and the first digit of the code.
    Step(1000);
    Msg::CSignalRemoteAlertEvent ringing;
    ringing.lineId = other->GetUALineID();
    ringing.responseCode = 180;
    manager->OnMessageReceived(&ringing);
    EXPECT_EQ(other->GetState(), eSS_RINGING);
    EXPECT_TRUE(media.digits.sent.empty());

    Step(4000);
    ASSERT_EQ(media.digits.sent.size(), 2u);
    EXPECT_EQ(media.digits.sent[0].first, 9);
    EXPECT_EQ(media.digits.sent[1].first, 9);
    EXPECT_EQ(media.digits.sent[0].second - connectedAt, 2000);
    EXPECT_EQ(media.digits.sent[1].second - media.digits.sent[0].second, 250);
}

TEST_F(SessionManagerCallFlowTest, CallEndedDuringThePauseSendsNoDigits)
{
    const int first = Place(L"5551234,42");
    Control::CCallSession* call = list.FindCallSession(first, false);
    ASSERT_NE(call, nullptr);
    auto answer = FarAudio({0});
    Msg::CSignalRemoteConnectEvent connect;
    connect.lineId = call->GetUALineID();
    connect.AddMediaConnection(answer.get());
    manager->OnMessageReceived(&connect);
    Step(500);
    Msg::CEndSessionRequest end;
    end.connectionId = first;
    end.sourceQueueId = collector->QueueId();
    manager->OnMessageReceived(&end);
    EXPECT_EQ(list.FindCallSession(first, false), nullptr);
    Step(4000);
    EXPECT_TRUE(media.digits.sent.empty());
}

} // namespace

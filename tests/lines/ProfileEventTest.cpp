// The call server's profile-event subscription of a line on the scripted facade, the bus, a fake
// profile-server adaptor and a virtual clock: the reload codes, the reboot commands, the status
// report with the line's presence and idle state, the answers and the end of the subscription.

#include <memory>

#include "../support/FakeProfileServerAdaptor.h"
#include "LineSubscriptionSupport.h"
#include "manager/wqsprofile/WQSProfileManager.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Settings.h"

namespace {

using namespace LineTest;

std::string Command(const std::string& name, const std::string& code = "")
{
    return "<?xml version=\"1.0\"?><event><eventName>" + name + "</eventName><eventTime>2026-01-05T10:00:00</eventTime>" +
           (code.empty() ? "" : "<profileCode>" + code + "</profileCode>") + "</event>";
}

// Keeps the arguments of the status report.
class CReportingAdaptor : public FakeProfileServerAdaptor {
public:
    eReturnCode ReportStatus(Utils::CStringW ip, Utils::CStringW host, Utils::CStringW presence, bool idle) override
    {
        report = RuntimeTest::Narrow(ip) + " host=" + RuntimeTest::Narrow(host) + " " + RuntimeTest::Narrow(presence) +
                 (idle ? " idle" : " busy");
        return FakeProfileServerAdaptor::ReportStatus(ip, host, presence, idle);
    }
    std::string report;
};

class ProfileEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 3600);
        Settings()->SetParameter(Config::eSipUserAccount, kUser);
        NewManager(&adaptor);
    }
    void NewManager(IProfileServerAdaptor* profileServer)
    {
        manager = std::make_unique<Control::CWQSProfileManager>(profileServer, kSmId);
        ASSERT_TRUE(manager->Initialize(&facade, kQueueId));
        clock.dispatch = [this](const Msg::CBaseMessage& expiry) {
            if (expiry.messageType == 16)
                manager->OnTimeoutResubscription();
            else if (expiry.messageType == 29)
                manager->OnTimeoutSubscribe(L"wqsprofile");
        };
    }
    std::vector<std::string> Trail()
    {
        return Drain(bus, [](const Msg::CBaseMessage& message) -> std::string {
            if (auto* download = dynamic_cast<const Msg::CRemoteDataDownloadRequest*>(&message)) {
                std::string text = "download queue=" + std::to_string(download->sourceQueueId);
                for (unsigned int i = 0; i < download->type.GetSize(); ++i)
                    text += " " + RuntimeTest::Narrow(download->type[i]);
                return text;
            }
            if (auto* shutdown = dynamic_cast<const Msg::CShutdownRequest*>(&message))
                return std::string("shutdown") + (shutdown->reboot ? " reboot" : "") +
                       (shutdown->waitUntilIdle ? " wait-until-idle" : " now") +
                       (shutdown->forceLogoff ? " force-logoff" : "");
            return "";
        });
    }
    void Subscribed()
    {
        manager->StartSubscription();
        auto response = Response(200);
        manager->SignalSubscriptionResponseFilter(&response);
        Trail();
        facade.calls.clear();
    }
    bool Notify(const std::string& body, const wchar_t* state = L"active")
    {
        auto notify = LineTest::Notify<Msg::CSignalWQSProfileUpdateEvent>(L"kelvane-wqs-profile", state,
                                                                           body.empty() ? nullptr : body.c_str());
        return manager->SignalNotificationFilter(&notify);
    }

    RuntimeTest::CConfigHome config;
    RuntimeTest::CBusCollector bus{Msg::ctREG, Msg::ctCONFIG, Msg::ctAPP};
    SubscribeTest::CVirtualClock clock;
    CLineFacade facade;
    CReportingAdaptor adaptor;
    std::unique_ptr<Control::CWQSProfileManager> manager;
};

TEST_F(ProfileEventTest, ReloadCodesAskForTheirData)
{
    Subscribed();
    struct Case {
        const char* code;
        std::vector<std::string> trail;
    };
    const Case cases[] = {
        {"0", {"download queue=40 EndpointInfo ServerCapabilities"}},
        {"1", {"download queue=40 EndpointInfo ServerCapabilities"}},
        {"2", {"download queue=40 ContactsList"}},
        {"3", {"download queue=40 ProvisionedIMMessages"}},
        {"4", {"download queue=40 AccessControlList"}},
        {"5", {"download queue=40 MaintenanceData"}},
        {"6", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Notify(Command("Reload", c.code)), !c.trail.empty());
        EXPECT_EQ(Trail(), c.trail);
    }
    EXPECT_FALSE(Notify(Command("Reload")));
    EXPECT_FALSE(Notify(Command("Restart")));
    EXPECT_FALSE(Notify(""));
    EXPECT_TRUE(Trail().empty());
    EXPECT_TRUE(adaptor.Calls().empty());
}

TEST_F(ProfileEventTest, OnlyTheFirstRebootWaitsForIdle)
{
    Subscribed();
    EXPECT_TRUE(Notify(Command("Reboot")));
    EXPECT_EQ(Trail(), std::vector<std::string>{"shutdown reboot wait-until-idle force-logoff"});
    EXPECT_TRUE(Notify(Command("Reboot")));
    EXPECT_EQ(Trail(), std::vector<std::string>{"shutdown reboot now force-logoff"});
    // A new subscription does not make the next reboot wait again.
    manager->EndSubscription();
    auto answer = Response(200);
    manager->SignalSubscriptionResponseFilter(&answer);
    Subscribed();
    EXPECT_TRUE(Notify(Command("Reboot")));
    EXPECT_EQ(Trail(), std::vector<std::string>{"shutdown reboot now force-logoff"});
}

TEST_F(ProfileEventTest, StatusReportCarriesTheVoicePresenceAndTheIdleState)
{
    Settings()->SetParameter(Config::eVirtualIPAddress, L"10.0.0.5");
    Subscribed();
    EXPECT_TRUE(Notify(Command("ReportStatus")));
    EXPECT_EQ(adaptor.report, "10.0.0.5 host= Online idle");

    Msg::CLocalUserPresenceEvent presence;
    Msg::CPresenceElement voice;
    voice.channel = Msg::ePRESENCE_CHANNEL_VOICE;
    voice.state = Msg::ePRESENCE_STATE_ONPHONECALL;
    Msg::CPresenceElement im;
    im.channel = Msg::ePRESENCE_CHANNEL_IM;
    im.state = Msg::ePRESENCE_STATE_AWAY;
    presence.presence.channelData.Add(voice);
    presence.presence.channelData.Add(im);
    manager->OnMessageReceived(&presence);
    Msg::CCallStateActiveEvent active;
    manager->OnMessageReceived(&active);
    EXPECT_TRUE(Notify(Command("ReportStatus")));
    EXPECT_EQ(adaptor.report, "10.0.0.5 host= OnPhoneCall busy");

    Msg::CCallStateIdleEvent idle;
    manager->OnMessageReceived(&idle);
    EXPECT_TRUE(Notify(Command("ReportStatus")));
    EXPECT_EQ(adaptor.report, "10.0.0.5 host= OnPhoneCall idle");
    EXPECT_EQ(adaptor.Calls().size(), 3u);
    EXPECT_TRUE(Trail().empty());

    // Without an adaptor nothing is sent, and the command is still taken.
    NewManager(nullptr);
    Subscribed();
    EXPECT_TRUE(Notify(Command("ReportStatus")));
}

TEST_F(ProfileEventTest, SubscriptionAnswersTerminationAndEnd)
{
    manager->StartSubscription();
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 0"});
    EXPECT_EQ(clock.PeriodOf(29), 32000);
    clock.Advance(32000);
    EXPECT_EQ(Trail(), std::vector<std::string>{"wqsprofile 4"});
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);

    struct Case {
        int code;
        std::vector<std::string> trail;
        bool retried;
    };
    const Case cases[] = {{202, {"wqsprofile 0"}, false}, {480, {"wqsprofile 2"}, true}, {404, {"wqsprofile 2"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        NewManager(&adaptor);
        manager->StartSubscription();
        auto response = Response(c.code);
        EXPECT_TRUE(manager->SignalSubscriptionResponseFilter(&response));
        EXPECT_EQ(Trail(), c.trail);
        EXPECT_EQ(clock.ArmedFor(manager->ResubscriptionTimer()) != nullptr, c.retried);
    }

    // A terminated notification ends the subscription without reading its command.
    NewManager(&adaptor);
    Subscribed();
    EXPECT_FALSE(Notify(Command("Reboot"), L"terminated"));
    EXPECT_TRUE(Trail().empty());
    EXPECT_EQ(manager->GetRegistrationState(), 0);
    // Not subscribed: commands are not taken.
    EXPECT_FALSE(Notify(Command("Reboot")));
    EXPECT_TRUE(Trail().empty());

    // Logoff.
    NewManager(&adaptor);
    Subscribed();
    Msg::CCallStateActiveEvent active;
    manager->OnMessageReceived(&active);
    EXPECT_TRUE(manager->EndSubscription());
    EXPECT_TRUE(manager->IsIdle());
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartUnsubscription 9"});
    auto answer = Response(200);
    manager->SignalSubscriptionResponseFilter(&answer);
    EXPECT_EQ(Trail(), std::vector<std::string>{"wqsprofile 2"});
    EXPECT_EQ(manager->GetRegistrationState(), 0);
}

} // namespace

// The login road from a login request to the activation, login status and service status; logoff
// with un-REGISTER; a logoff refused while a call exists; the anonymous user; the password kept
// only as a secret.

#include <gtest/gtest.h>

#include <functional>

#include "../support/FakeProfileServerAdaptor.h"
#include "MsmTestSupport.h"
#include "manager/session/Sessions.h"
#include "manager/ztf/FeatureSubscriptionTables.h"

using MsmTest::CMsmWorld;
using namespace Control;

namespace {

TEST(MsmLogin, StartUpSettlesInIdleWithActiveIdZero)
{
    CMsmWorld world;
    ASSERT_TRUE(world.started);
    world.Settle();
    EXPECT_EQ(world.State(), eMsmIdle);
    EXPECT_EQ(world.msm->GetActiveID(), 0);
    EXPECT_EQ(world.CountOf("IdleState"), 1);

    // Before any login a call attempt is refused as not registered.
    Msg::CCreateSessionRequest create;
    create.remoteAddress = L"bob";
    world.Post(create);
    world.Settle();
    EXPECT_EQ(world.CountOf("CreateSessionResponse(15)"), 1);
}

TEST(MsmLogin, LoginRegistersActivatesAndReportsInOrder)
{
    CMsmWorld world;
    world.Login();
    EXPECT_EQ(world.State(), eMsmControllerSearch);
    EXPECT_EQ(world.SmState(0), eSMTrying);
    EXPECT_EQ(world.Calls("Discover"), 1);
    EXPECT_EQ(world.Calls("StartRegistration"), 1);

    world.Register(0, 200, 3600);
    EXPECT_EQ(world.State(), eMsmActivatingState);
    EXPECT_EQ(world.SmState(0), eSMActivating);
    EXPECT_EQ(world.CountOf("LoginResponse(0)"), 1);
    EXPECT_EQ(world.IndexOf("ActivationComplete(0)"), -1) << "activation waits for the feature set";

    world.FeatureSet(0);
    EXPECT_EQ(world.State(), eMsmActive);
    EXPECT_EQ(world.SmState(0), eSMActive);
    const int activated = world.IndexOf("ActivationComplete(0)");
    ASSERT_GE(activated, 0);
    const int status = world.IndexOf("LoginStatus(registered,0)", activated);
    ASSERT_GT(status, activated);
    EXPECT_GT(world.IndexOf("ServiceStatus(3,primary)", status), status);
    EXPECT_EQ(world.Calls("Activate"), 1);
    EXPECT_EQ(world.msm->GetUnlistedTransitionCount(), 0);
    ASSERT_NE(world.msm->GetActiveSignalingManager(), nullptr);
    EXPECT_EQ(world.msm->GetActiveSignalingManager()->GetID(), 0);
}

// The line's own feature manager decides when the activation may go on: at once when it looks
// for no feature set, otherwise after its feature-status subscription has an outcome.
TEST(MsmLogin, ActivationWaitsForTheFeatureStatusSubscription)
{
    struct Case {
        const char* name;
        bool discover;
        // What happens once the controller is registered; empty: nothing.
        std::function<void(CMsmWorld&)> outcome;
    };
    const Case cases[] = {
        {"no discovery: none reported at once", false, {}},
        {"202, then a terminated NOTIFY", true, [](CMsmWorld& w) { w.FeatureSet(0, false); }},
        {"SUBSCRIBE unanswered: timer 28", true,
         [](CMsmWorld& w) { w.Advance(kFeatureSubscribeTimeoutSeconds * 1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {{Config::eDiscoverKelvaneEnvironment, c.discover ? 1 : 0}});
        world.Login();
        world.Register(0, 200, 3600);
        EXPECT_EQ(world.Calls("StartSubscription"), c.discover ? 1 : 0) << "the feature-status SUBSCRIBE";
        if (c.outcome) {
            EXPECT_EQ(world.IndexOf("ActivationComplete(0)"), -1);
            c.outcome(world);
        }
        // The activation follows from a chain of messages over more than one queue; on a busy
        // machine it may come after the settle rounds have seen nothing new.
        world.WaitFor("ActivationComplete(0)", std::chrono::seconds(5));
        const int activated = world.IndexOf("ActivationComplete(0)");
        ASSERT_GE(activated, 0);
        EXPECT_GT(world.IndexOf("ServiceStatus(3,primary)", activated), activated);
        EXPECT_EQ(world.State(), eMsmActive);
        EXPECT_EQ(world.CountOf("ActivationComplete(0)"), 1);
    }
}

// The profile-server data manager starts with the master signalling manager: a feature set found
// starts the download from the controller's address, one not found puts the adaptor on standby,
// and the master's end terminates it.
TEST(MsmLogin, ProfileServerDownloadFollowsTheFeatureSet)
{
    for (bool found : {true, false}) {
        SCOPED_TRACE(found ? "found" : "not found");
        FakeProfileServerAdaptor profile;
        {
            CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {}, {}, {}, &profile);
            world.Login();
            world.Register(0, 200, 3600);
            world.FeatureSet(0, found);
            const std::vector<std::string> expected =
                found ? std::vector<std::string>{"Initialize", "SetContactCacheLoadRequired", "BeginGetHomeServer",
                                                 "BeginUpdateServerInfo", "BeginUpdateAccessControlList",
                                                 "BeginUpdateEndpointConfiguration"}
                      // The login goes on to the active state, whose service status reaches the adaptor.
                      : std::vector<std::string>{"InitializeOnStandby", "SetPrimary(true)",
                                                 "SetServiceAvailabilityStatus"};
            for (int i = 0; i < 500 && profile.Calls() != expected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(profile.Calls(), expected);
            if (found) {
                EXPECT_EQ(Config::CConfigurationManager::Instance()->GetStringParameter(
                              Config::eConfigurationServerInUse, L""),
                          L"127.0.0.1:80");
            }
        }
        ASSERT_FALSE(profile.Calls().empty());
        EXPECT_EQ(profile.Calls().back(), "Terminate");
    }
}

// The profile-server list's first entry names the server, its port and, by "http://" or
// "https://", its scheme, whatever the secure mode; without a scheme the secure mode decides, and
// without an entry the controller's address on port 80 is asked.
TEST(MsmLogin, TheConfiguredProfileServerAddressNamesItsScheme)
{
    struct Case {
        const wchar_t* list;
        int secureMode;
        const char* server;
    };
    const Case cases[] = {
        {L"", 0, "http://127.0.0.1:80"},
        {L"profile.example.test", 1, "https://profile.example.test:80"},
        {L"profile.example.test:8080", 0, "http://profile.example.test:8080"},
        {L"http://profile.example.test", 1, "http://profile.example.test:80"},
        {L"https://profile.example.test", 0, "https://profile.example.test:443"},
        {L"HTTPS://profile.example.test:8443/axis/services/RDX, backup.example.test", 0,
         "https://profile.example.test:8443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.list)));
        FakeProfileServerAdaptor profile;
        CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {{Config::eConfigurationServerSecureMode, c.secureMode}},
                        {{Config::eConfigurationServerList, c.list}}, {}, &profile);
        world.Login();
        world.Register(0, 200, 3600);
        world.FeatureSet(0, true);
        for (int i = 0; i < 500 && profile.Server().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(profile.Server(), c.server);
    }
}

// The line's "reg" subscription drives the registration: a NOTIFY saying that the own contact
// expired reaches the registration-state manager through the signalling manager, and its report
// makes the registration manager register again.
TEST(MsmLogin, ExpiredOwnContactInARegNotifyRegistersAgain)
{
    CMsmWorld world;
    world.Login();
    world.Register(0, 200, 3600);
    const int registrations = world.Calls("StartRegistration");
    Msg::CSignalRegistrationStateNotificationEvent notify;
    notify.targetId = 0;
    notify.lineId = CMsmWorld::kFeatureLine;
    notify.package = L"reg";
    // Without a Subscription-State the manager reads it whatever its subscription's state.
    notify.state = L"";
    notify.attachments.Add(
        L"<?xml version=\"1.0\"?><reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\" state=\"full\">"
        L"<registration aor=\"sip:alice@127.0.0.1\" id=\"r1\" state=\"terminated\">"
        L"<contact id=\"c1\" state=\"terminated\" event=\"expired\"><uri>sip:alice@127.0.0.1:5062</uri></contact>"
        L"</registration></reginfo>");
    world.Post(notify);
    world.Settle();
    EXPECT_EQ(world.Calls("StartRegistration"), registrations + 1);
}

// A contact on probation is unregistered until the registrar's retry-after has passed: no refresh
// goes out meanwhile, and the end of the wait sends the next REGISTER.
TEST(MsmLogin, ProbationWaitsForRetryAfterAndRegistersAgain)
{
    CMsmWorld world;
    world.LoginToActive();
    const int registrations = world.Calls("StartRegistration");
    Msg::CSignalRegistrationStateNotificationEvent notify;
    notify.targetId = 0;
    notify.lineId = CMsmWorld::kFeatureLine;
    notify.package = L"reg";
    notify.state = L"";
    notify.attachments.Add(
        L"<?xml version=\"1.0\"?><reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\" state=\"full\">"
        L"<registration aor=\"sip:alice@127.0.0.1\" id=\"r1\" state=\"terminated\">"
        L"<contact id=\"c1\" state=\"terminated\" event=\"probation\" retry-after=\"40\">"
        L"<uri>sip:alice@127.0.0.1:5062</uri><unknown-param name=\"reg-id\">1</unknown-param></contact>"
        L"</registration></reginfo>");
    world.Post(notify);
    world.Settle();
    EXPECT_EQ(world.Only("LoginStatus").back(), "LoginStatus(unregistered,30)");
    EXPECT_EQ(world.clock->ArmedPeriod(eTimerNextRegistrationAttempt, 0), -1) << "no refresh during probation";
    world.Advance(39000);
    EXPECT_EQ(world.Calls("StartRegistration"), registrations);
    world.Advance(1000);
    EXPECT_EQ(world.Calls("StartRegistration"), registrations + 1);
    world.Register(0, 200, 3600);
    EXPECT_GT(world.clock->ArmedPeriod(eTimerNextRegistrationAttempt, 0), 0);
    // A second end of the wait (a stray timer) registers nothing more.
    Msg::CRegistrationProbationWaitCompletedEvent again;
    world.Post(again);
    world.Settle();
    EXPECT_EQ(world.Calls("StartRegistration"), registrations + 1);
}

TEST(MsmLogin, RefreshFallsBetweenHalfAndNineTenthsOfTheGrantedTime)
{
    struct Case {
        int expires;
        int low;
        int high;
    };
    for (const Case& c : {Case{3600, 1800, 3240}, Case{10, 7, 13}, Case{120, 60, 108}}) {
        CMsmWorld world;
        world.Login();
        world.Register(0, 200, c.expires);
        const int period = world.clock->ArmedPeriod(eTimerNextRegistrationAttempt, 0);
        EXPECT_GE(period, c.low * 1000) << c.expires;
        EXPECT_LE(period, c.high * 1000) << c.expires;
        // The refresh sends a new REGISTER.
        world.Advance(period);
        EXPECT_EQ(world.Calls("StartRegistration"), 2) << c.expires;
    }
}

TEST(MsmLogin, LogoffUnregistersAndAnswersWhenDone)
{
    CMsmWorld world;
    world.LoginToActive();
    world.Logoff();
    EXPECT_EQ(world.CountOf("LogoffStarted"), 1);
    EXPECT_EQ(world.State(), eMsmControllerShutdown);
    world.Advance(CSignalingManager::kUnsubscribeWaitMs); // stand-ins answered already; nothing pending
    EXPECT_EQ(world.Calls("StartUnregistration"), 1);
    EXPECT_EQ(world.CountOf("LogoffResponse(0)"), 0) << "answered only after the un-REGISTER";
    world.Unregistered(0, 200);
    EXPECT_EQ(world.State(), eMsmIdle);
    EXPECT_EQ(world.CountOf("LogoffResponse(0)"), 1);
    EXPECT_EQ(world.Calls("PostUnregistration"), 1);
    EXPECT_EQ(world.Only("LoginStatus").back(), "LoginStatus(unregistered,0)");
    EXPECT_EQ(world.msm->GetUnlistedTransitionCount(), 0);
}

TEST(MsmLogin, LogoffRefusedWith41WhileACallExists)
{
    CMsmWorld world;
    world.LoginToActive();
    // A call of another line's session manager: the list owns it and no line ends it.
    world.msm->GetSessionList().m_aCallSessions.Add(new Control::CCallSession());
    world.Logoff(/*force=*/false);
    EXPECT_EQ(world.CountOf("LogoffResponse(41)"), 1);
    EXPECT_LT(world.IndexOf("LogoffStarted"), world.IndexOf("LogoffResponse(41)"));
    EXPECT_EQ(world.State(), eMsmActive);
    EXPECT_EQ(world.Calls("StartUnregistration"), 0);

    // A forced logoff goes through the call.
    world.Logoff(/*force=*/true);
    EXPECT_EQ(world.State(), eMsmControllerShutdown);
}

TEST(MsmLogin, AnonymousUserRegistersNothingAndStoresNoPassword)
{
    CMsmWorld world;
    auto* config = Config::CConfigurationManager::Instance();
    world.Login(L"anonymous", L"not-for-anyone");
    EXPECT_EQ(world.Calls("StartRegistration"), 0);
    EXPECT_EQ(world.CountOf("LoginResponse(0)"), 1);
    EXPECT_EQ(world.State(), eMsmActive) << "the anonymous user activates without subscriptions";
    EXPECT_EQ(config->GetStringParameter(Config::eSipUserPassword, L""), L"");
    EXPECT_EQ(config->GetStringParameter(Config::eSipUserId, L"x"), L"");
}

TEST(MsmLogin, PasswordIsKeptOnlyAsASecretParameter)
{
    CMsmWorld world;
    auto* config = Config::CConfigurationManager::Instance();
    EXPECT_TRUE(config->IsSecure(Config::eSipUserPassword));
    world.Login(L"alice", L"pw-4711");
    EXPECT_EQ(config->GetStringParameter(Config::eSipUserPassword, L""), L"pw-4711");
    EXPECT_EQ(config->GetStringParameter(Config::eSipUserId, L""), L"alice");
}

TEST(MsmLogin, UserAccountTakesTheLowerCasedDomain)
{
    CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {}, {{Config::eSipDomain, L"Example.COM"}});
    world.Login(L"sip:4711@other.net");
    auto* config = Config::CConfigurationManager::Instance();
    EXPECT_EQ(config->GetStringParameter(Config::eSipUserAccount, L""), L"4711@example.com");
    EXPECT_EQ(config->GetStringParameter(Config::eSipUserId, L""), L"4711");
}

} // namespace

// In permissive mode the facade sends no REGISTER and reports the registration done at once: the
// login goes on to registered without waiting for an answer, and a refresh announces nothing again.
TEST(MsmLogin, PermissiveModeIsRegisteredWithoutARegister)
{
    CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {{Config::eSipMode, 1}});
    world.log->SetResult("StartRegistration", 0);
    world.Login();
    EXPECT_EQ(world.Calls("StartRegistration"), 1);
    EXPECT_EQ(world.CountOf("LoginComplete(0,0,ok)"), 1);
    EXPECT_EQ(world.CountOf("LoginResponse(0)"), 1);
    EXPECT_EQ(world.clock->ArmedPeriod(eTimerRegistrationResponse, 0), -1) << "no answer is awaited";
    world.FeatureSet(0);
    EXPECT_EQ(world.State(), eMsmActive);
    EXPECT_GE(world.IndexOf("LoginStatus(registered,0)"), 0);

    const int period = world.clock->ArmedPeriod(eTimerNextRegistrationAttempt, 0);
    ASSERT_GT(period, 0);
    world.Advance(period);
    EXPECT_EQ(world.Calls("StartRegistration"), 2);
    EXPECT_EQ(world.CountOf("LoginComplete(0,0,ok)"), 1);
    EXPECT_EQ(world.State(), eMsmActive);

    // Nothing was registered, so the logoff unregisters nothing.
    world.Logoff();
    EXPECT_EQ(world.Calls("StartUnregistration"), 0);
    EXPECT_NE(world.State(), eMsmActive);
}

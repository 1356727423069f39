// The user agent service's start and stop, the account and its configuration, login and log-off,
// and its application, registration, network, signalling, configuration and voice-mail handlers,
// over a real bus and configuration with a scripted core.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../core/LogCapture.h"
#include "ServiceTestSupport.h"
#include "message/LoginFailureCause.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigurationCache.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/WJSIPServerConfigurationInteractor.h"

namespace {

using namespace ServiceTest;

// Builds a complete account, so that a test states just what it varies: the extension, the
// transport or the password. The proxy carries no port on purpose; the port seen later in the
// preferred server must then come from the configured defaults. Transport 0 ends up as udp there
// and 2 as tls.
WJAccountRef Account(const std::string& extension, int transport = 0, const std::string& password = "s3cret")
{
    auto account = std::make_shared<WJAccount>();
    account->setExtension(extension);
    account->setPassword(password);
    account->setSipDomain("pbx.example.test");
    account->setSipProxy("proxy.example.test");
    account->setSipTransport(transport);
    account->setSipMode(1);
    account->setVoiceMailExtension("8000");
    return account;
}

// Adds nothing to the base fixture, whose SetUp has already run the service's start by the time a
// test body begins. The tests therefore look at what the start left behind instead of starting
// anything themselves.
class ServiceStart : public ServiceFixture {};

TEST_F(ServiceStart, StartsTheCoreThroughTheEndpointAndFinishesOnStarted)
{
    EXPECT_EQ(delegate.lines.front(), "userAgentWillInitialize");
    // The whole list is compared, so an extra, absent or reordered step fails. The startup info
    // has to be handed over before Initialize and Start, which come after it.
    EXPECT_EQ(endpoint.steps, (Lines{"ClearApplicationData", "SetStartupInfo", "Initialize", "Start"}));
    const std::string product = N(Configuration().GetApplicationDataPath());
    EXPECT_EQ(product, home->root + "/data/orsavel/");
    EXPECT_EQ(N(endpoint.info.m_DataPath), product);
    EXPECT_EQ(N(endpoint.info.m_LogDirectory), product + "logs/");
    EXPECT_FALSE(endpoint.info.m_bDisableAutoLogin);
    EXPECT_EQ(endpoint.info.m_nUASListenPort, -1);
    // The backup folder lies inside the log folder, and both must exist once the start is over.
    // Masking with 0777 drops the file type bits, so the comparison demands exactly owner-only
    // access on each.
    for (const std::string& folder : {product + "logs", product + "logs/backup"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }

    Msg::CStartupStatusEvent starting;
    // A startup event alone does not finish the start: with any text other than the one below,
    // here "ready", the delegate must hear nothing and the service must stay uninitialized.
    starting.status = L"ready";
    EXPECT_EQ(Settle(starting), Lines{});
    EXPECT_FALSE(service->isInitialized());
    Msg::CStartupStatusEvent started;
    started.status = L"started";
    EXPECT_EQ(Settle(started), Lines{"userAgentDidInitialize"});
    EXPECT_TRUE(service->isInitialized());

    // The answer follows the stored setting in both directions on the running service, with no
    // restart between the two values.
    Set(Config::eDebugEnabled, "0");
    EXPECT_FALSE(service->isApplicationLoggingEnabled());
    Set(Config::eDebugEnabled, "1");
    EXPECT_TRUE(service->isApplicationLoggingEnabled());
}

// The core's threads may broadcast "started" before the endpoint's Start has returned on the main
// thread (seen on a busy machine): the service is on the bus by then and hears it.
class ServiceStartedEarly : public ServiceFixture {
protected:
    // The hook has to be in place before the base SetUp, because that is where the endpoint's
    // Start runs. Set afterwards, it would not be called and the test would wait for a start that
    // nobody announces.
    void SetUp() override
    {
        endpoint.duringStart = [] {
            Msg::CStartupStatusEvent started;
            started.status = L"started";
            CScriptedCore::Broadcast(started);
        };
        ServiceFixture::SetUp();
    }
};

TEST_F(ServiceStartedEarly, HearsAStartedBroadcastDuringTheEndpointsStart)
{
    // The body broadcasts nothing itself, so the service can become initialized just through the
    // event sent from inside Start. The wait is needed because that event reaches the service over
    // the bus and not by a direct call.
    Until([&] { return service->isInitialized(); }, "the start");
    EXPECT_EQ(delegate.Take(), Lines{"userAgentDidInitialize"});
}

// The queue id of -1 and the null listener show that the service has left the bus. The endpoint's
// Terminate must be its last recorded step.
TEST_F(ServiceStart, TerminateEndsTheListenerAndThenTheCore)
{
    service->terminate();
    EXPECT_EQ(delegate.Take(), Lines{"userAgentWillTerminate"});
    EXPECT_EQ(endpoint.steps.back(), "Terminate");
    EXPECT_EQ(service->getQueueId(), -1);
    EXPECT_EQ(service->eventListener(), nullptr);
    // Nothing reaches the service any more, and it sends nothing.
    Msg::CStartupStatusEvent started;
    // This test has not sent "started" before, so isInitialized is still false here. If the
    // service still listened, this broadcast would turn it true and add a delegate line;
    // RunPending gives such a late delivery the chance to show itself.
    started.status = L"started";
    CScriptedCore::Broadcast(started);
    main.RunPending();
    EXPECT_EQ(delegate.Take(), Lines{});
    EXPECT_FALSE(service->isInitialized());
}

// The core's signalling starts with the network: a login asked for before the core has reported
// "started" goes out once it has, and one given up by a log-off meanwhile never does; once started
// a login goes at once.
class ServiceLoginBeforeStart : public ServiceFixture, public ::testing::WithParamInterface<bool> {};

// Runs once with the login left standing and once with a log-off in between. Both runs must send
// nothing before "started"; they differ in what goes out after it, one login against none.
TEST_P(ServiceLoginBeforeStart, WaitsForTheCore)
{
    const bool loggedOff = GetParam();
    delegate.IgnoreConfigurationEchoes();
    service->setAccount(Account("4711"));
    delegate.Take();
    // Counts the login requests sent after a given position in the core's record. Comparing from a
    // snapshot of Total keeps the messages of the start and of setAccount out of the count.
    auto logins = [&](size_t from) {
        const std::vector<int> sent = SentSince(from);
        return std::count(sent.begin(), sent.end(), Msg::CLoginRequest::kType);
    };
    const size_t from = core->Total();
    service->connect();
    if (loggedOff)
        service->systemDisconnect();
    EXPECT_EQ(logins(from), 0);
    Msg::CStartupStatusEvent started;
    started.status = L"started";
    Settle(started);
    // In the run without a log-off the held login goes out exactly once; in the other run
    // systemDisconnect has withdrawn it, so the start of the core must not bring it back.
    EXPECT_EQ(logins(from), loggedOff ? 0 : 1);
    // A fresh snapshot leaves out the login that may just have gone. The expected 1 holds for both
    // runs: an earlier log-off cancels the waiting login but does not block a new connect.
    const size_t later = core->Total();
    service->connect();
    EXPECT_EQ(logins(later), 1);
}

// Bool supplies false and true, which the test reads as its loggedOff flag.
INSTANTIATE_TEST_SUITE_P(LoggedOffMeanwhile, ServiceLoginBeforeStart, ::testing::Bool());

// ---- Account ----

class ServiceAccount : public ServiceFixture {
protected:
    // The two default ports differ from each other, so the server strings expected below show
    // which one was taken: 5070 for udp and 5071 for tls. Configuration echoes are ignored because
    // setAccount writes many settings, and their notifications would bury the account's own.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        delegate.IgnoreConfigurationEchoes();
        Set(Config::eDefaultSipPort, "5070");
        Set(Config::eDefaultSipPortSecure, "5071");
    }
    // Asks a newly made interactor at each call, so the answer comes from the stored configuration
    // and not from an object the service keeps.
    std::string Preferred() { return Text(WJSIPServerConfigurationInteractor().userPreferredSIPServer()); }
    // A null server becomes the word "none", so a comparison fails with a readable text instead of
    // dereferencing null.
    static std::string Text(const WJSIPProxyServerRef& server) { return server ? server->sipProxyServerConfig() : "none"; }
    // A cache file where the configuration keeps it.
    std::string CacheFile() { return N(Configuration().GetConfigurationCache()->GetFileName()); }
    // The content is a placeholder, as the tests look just at whether the file exists. The
    // temporary stream is closed at the end of the statement, so the file is on disk when the
    // method returns.
    void WriteCache() { std::ofstream(CacheFile()) << "<cache/>"; }
    bool CacheExists() { return std::filesystem::exists(CacheFile()); }
};

TEST_F(ServiceAccount, SetAccountWritesTheAccountAndTheFixedValues)
{
    // The file is put there before the account is set, because otherwise its absence afterwards
    // would prove nothing.
    WriteCache();
    const std::string secureMode = Get(Config::eConfigurationServerSecureMode);
    service->setAccount(Account("4711"));
    // The first account is announced as a set-up; each later one that this test checks is
    // announced as changed details, even when it is identical.
    EXPECT_EQ(delegate.Take(), Lines{"accountDidSetup"});
    // The profile server's scheme stays the configured one: a forced https refused plain servers.
    EXPECT_EQ(Get(Config::eConfigurationServerSecureMode), secureMode);
    EXPECT_FALSE(CacheExists()) << "a new account clears the cache";
    EXPECT_EQ(Get(Config::eSipUserPassword), "s3cret");
    // Mixes values taken from the account, such as the extension and the voice-mail number 8000,
    // with fixed ones that setAccount writes whatever the account says. A change to one of those
    // fixed values in the service has to be matched here.
    const std::pair<int, const char*> expected[] = {
        {Config::eSipUserAccount, "4711"},   {Config::eSipDomain, "pbx.example.test"},
        {Config::eSipMode, "1"},             {Config::eSipRegProxyPolicy, "alternate"},
        {Config::eSipSignalTransportType, "0"}, {Config::eDiscoverKelvaneEnvironment, "1"},
        {Config::eFastResponseTimeout, "16"}, {Config::eMessagingAppPhoneNumber, "8000"},
        {Config::eEnableRdxSipProxy, "1"},   {Config::eEnableVideo, "1"},
        {Config::eUserEnableVideo, "1"},
        {Config::eVideoAutoStart, "1"},      {Config::eVideoH264ProfileIOP, "64"},
        {Config::eEnableH261, "0"},          {Config::eEnableG729, "2"},
        {Config::eWaitForUnregistrationTimer, "4"}, {Config::eWaitForRegistrationTimer, "16"},
        {Config::eControllerSearchInterval, "20"},
    };
    for (auto [id, value] : expected)
        EXPECT_EQ(Get(id), value) << id;
    // The account named the proxy without a port and with transport 0, so the default 5070 and
    // "udp" are filled in when the server is stored.
    EXPECT_EQ(Preferred(), "proxy.example.test:5070;transport=udp");
    EXPECT_EQ(service->account()->extension(), "4711");

    // The same account again: details changed, nothing else to clear.
    WriteCache();
    service->setAccount(Account("4711"));
    EXPECT_EQ(delegate.Take(), Lines{"accountDetailsChanged"});
    EXPECT_TRUE(CacheExists());
    // Another server is a change; TLS takes the secure port.
    service->setAccount(Account("4711", 2));
    EXPECT_EQ(delegate.Take(), Lines{"accountDetailsChanged"});
    EXPECT_FALSE(CacheExists());
    EXPECT_EQ(Preferred(), "proxy.example.test:5071;transport=tls");
    // Another user is a change too.
    WriteCache();
    // The transport stays at 2, as in the account before, so the new extension is the sole
    // difference and must clear the cache by itself.
    service->setAccount(Account("4712", 2));
    EXPECT_FALSE(CacheExists());
    EXPECT_EQ(Get(Config::eSipUserAccount), "4712");
}

// Each row stores one combination of user, domain, server and password and then loads it. A load
// needs a user, a preferred server and a password; when one of them is absent it returns false and
// leaves no account.
TEST_F(ServiceAccount, LoadAccountReadsTheStoredAccount)
{
    struct Row {
        const char* name;
        const char* current;
        const char* previous;
        const char* preferred;
        const char* password;
        bool loaded;
        const char* extension;
    };
    const Row rows[] = {
        {"own domain", "alice@pbx.example.test", "", "proxy.example.test:5070;transport=udp", "pw", true, "alice"},
        {"other domain", "alice@other.test", "", "proxy.example.test:5070;transport=udp", "pw", true,
         "alice@other.test"},
        {"previous user", "", "bob", "proxy.example.test:5070;transport=udp", "pw", true, "bob"},
        {"nobody", "", "", "proxy.example.test:5070;transport=udp", "pw", false, ""},
        {"no server", "carol", "", "0.0.0.0", "pw", false, ""},
        {"no password", "dave", "", "proxy.example.test:5070;transport=udp", "", false, ""},
    };
    for (const Row& row : rows) {
        // Clears the account of the row before; otherwise a row that must not load could still
        // find that older account in the service. It comes ahead of the Set calls so that the
        // stored values are the row's own when loadAccount reads them.
        service->setAccount(nullptr);
        Set(Config::eSipUserAccount, row.current);
        Set(Config::ePrevSipUserAccount, row.previous);
        Set(Config::eSipDomain, "pbx.example.test");
        Set(Config::eUserPreferredSipController, row.preferred);
        Set(Config::eSipUserPassword, row.password);
        EXPECT_EQ(service->loadAccount(), row.loaded) << row.name;
        if (!row.loaded) {
            EXPECT_EQ(service->account(), nullptr) << row.name;
            continue;
        }
        ASSERT_NE(service->account(), nullptr) << row.name;
        EXPECT_EQ(service->account()->extension(), row.extension) << row.name;
        // The stored server is proxy.example.test:5070, and 5070 is the default port set by the
        // fixture. The loaded account shows the bare host name, in the same form in which an
        // account is set.
        EXPECT_EQ(service->account()->sipProxy(), "proxy.example.test") << row.name;
        EXPECT_EQ(service->account()->password(), row.password) << row.name;
        // The user part is what setAccount writes back.
        EXPECT_EQ(Get(Config::eSipUserAccount), row.extension) << row.name;
    }
}

// An account that cannot be used as it stands is kept as it was read, for the set-up to start from,
// with why its password is missing: a sealed value that does not open here is refused and named so.
TEST_F(ServiceAccount, AnAccountNotWholeIsKeptAsReadWithWhyThePasswordIsMissing)
{
    Set(Config::eSipUserAccount, "erin");
    Set(Config::eSipDomain, "pbx.example.test");
    Set(Config::eUserPreferredSipController, "proxy.example.test:5080;transport=tcp");
    Set(Config::eSipMode, "1");
    Set(Config::eMessagingAppPhoneNumber, "8000");
    // Everything but the password is present, so the password alone makes the load fail, and the
    // rest must still be found in the account as read.
    Set(Config::eSipUserPassword, "");
    EXPECT_FALSE(service->loadAccount());
    WJStoredAccount stored = service->accountAsRead();
    ASSERT_NE(stored.account, nullptr);
    EXPECT_EQ(stored.account->extension(), "erin");
    // Port 5080 is not the configured default and therefore stays part of the proxy text, unlike
    // 5070 in the table of the load test. The transport is split off into its own field, where tcp
    // is 1.
    EXPECT_EQ(stored.account->sipProxy(), "proxy.example.test:5080");
    EXPECT_EQ(stored.account->sipTransport(), 1);
    EXPECT_EQ(stored.account->sipDomain(), "pbx.example.test");
    EXPECT_EQ(stored.account->sipMode(), 1);
    EXPECT_EQ(stored.account->voiceMailExtension(), "8000");
    // Read means that reading the password went without trouble, even though the result is empty.
    // This separates a user who never stored a password from one whose stored password could not
    // be opened.
    EXPECT_EQ(stored.password, WJStoredAccount::Password::Read) << "none was stored";

    // A password sealed under a key this installation does not have, as a copied config.xml holds.
    Msg::CConfigData data;
    Msg::CStringParameter item;
    item.name = L"SipUserPassword";
    item.value = L"sealed:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    data.parameter.Add(item);
    // Enters the value by parameter name as data from config.xml, the way a copied file would
    // bring it in. The other settings from above stay in force, so the password is again the sole
    // reason for the refusal.
    Configuration().SetConfigDataToMasterTable(data, eCONFIG_XML, false);
    EXPECT_FALSE(service->loadAccount());
    stored = service->accountAsRead();
    ASSERT_NE(stored.account, nullptr);
    // The sealed text itself must not turn up as the password; the set-up gets an empty one
    // together with the reason and the key file concerned.
    EXPECT_EQ(stored.account->password(), "");
    EXPECT_NE(stored.password, WJStoredAccount::Password::Read);
    EXPECT_EQ(stored.keyFile, Config::SecureValueKeyFile());

    // Nothing stored at all: nothing to start from.
    Set(Config::eSipUserAccount, "");
    Set(Config::eSipDomain, "");
    Set(Config::eUserPreferredSipController, "0.0.0.0");
    EXPECT_FALSE(service->loadAccount());
    EXPECT_EQ(service->accountAsRead().account, nullptr);
    // A whole account leaves nothing behind.
    Set(Config::eSipUserAccount, "erin");
    Set(Config::eSipDomain, "pbx.example.test");
    Set(Config::eUserPreferredSipController, "proxy.example.test:5070;transport=udp");
    Set(Config::eSipUserPassword, "pw");
    // The plain password has replaced the sealed one, and with user, domain and server present
    // again the load succeeds. The account then belongs to the service, and the record kept for
    // the set-up is gone.
    EXPECT_TRUE(service->loadAccount());
    EXPECT_EQ(service->accountAsRead().account, nullptr);
}

// Settings that name their servers in a list but have no preferred one yet (a site's config.xml, the
// demo's): the set-up starts with the list's first server and its transport; nobody signs in on it.
TEST_F(ServiceAccount, WithoutAPreferredServerTheListedServerIsShownWithItsTransport)
{
    Set(Config::eUserPreferredSipController, "0.0.0.0");
    Set(Config::eSipDomain, "orsavel.demo");
    // A comma separates the servers and a semicolon sets off the transport. The two entries differ
    // in host, port and transport, so taking anything from the second would show: its tcp would
    // give transport 1 instead of the expected 0.
    Set(Config::eSipProxyServerList, "127.0.0.1:5090;transport=udp,backup.example.test;transport=tcp");
    // The second round has an extension and a password and still must not load, since a listed
    // server does not replace the preferred one. In both rounds the listed server is offered
    // through accountAsRead.
    for (const char* extension : {"", "1001"}) {
        SCOPED_TRACE(*extension ? "with an extension and password" : "nothing but the servers and domain");
        Set(Config::eSipUserAccount, extension);
        Set(Config::eSipUserPassword, *extension ? "pw" : "");
        EXPECT_FALSE(service->loadAccount());
        const WJStoredAccount stored = service->accountAsRead();
        ASSERT_NE(stored.account, nullptr);
        EXPECT_EQ(stored.account->sipProxy(), "127.0.0.1:5090");
        EXPECT_EQ(stored.account->sipTransport(), 0) << "UDP, as the list says";
        EXPECT_EQ(stored.account->sipDomain(), "orsavel.demo");
    }
}

// ---- Login and log-off ----

class ServiceLogin : public ServiceFixture {
protected:
    // Brings the service to the point where connect sends at once: an account is set and the core
    // has reported "started". The selector writes into the same record as the delegate, which lets
    // the tests check the order between the two. The last Take discards the lines of this
    // preparation.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        delegate.IgnoreConfigurationEchoes();
        selector = std::make_shared<CNotingSelector>(delegate);
        service->setServerSelector(selector);
        service->setAccount(Account("4711"));
        Msg::CStartupStatusEvent started;
        started.status = L"started";
        Settle(started);
        delegate.Take();
    }
    std::shared_ptr<CNotingSelector> selector;
};

TEST_F(ServiceLogin, ConnectSendsOneLoginRequestWithTheAccount)
{
    service->connect();
    // The request travels to the core over the bus, so the test waits for its arrival before it
    // reads the record.
    UntilReceived(Msg::CLoginRequest::kType, 1);
    const auto requests = core->Received<Msg::CLoginRequest>();
    // An assertion that ends the test is needed here, because the next line takes the first
    // element and must not do so on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    const Msg::CLoginRequest& login = requests[0];
    EXPECT_EQ(N(login.username), "4711");
    EXPECT_EQ(N(login.password), "s3cret");
    EXPECT_EQ(login.targetId, -2);
    EXPECT_EQ(login.profileId, -1);
    EXPECT_EQ(N(login.userId), "");
    EXPECT_FALSE(login.hasAutoRetry);
    EXPECT_FALSE(login.primaryDevice);
    EXPECT_FALSE(login.forceLogin);
    EXPECT_FALSE(login.hasNetworkRegion);
    EXPECT_EQ(login.sourceQueueId, service->getQueueId());
    for (auto [id, value] : {std::pair{Config::eAudioCallEchoControlMode, "3"}, {Config::eAudioCallNoiseSuppMode, "4"},
                             {Config::eAudioAGCMode, "3"}})
        EXPECT_EQ(Get(id), value) << id;
}

TEST_F(ServiceLogin, TheLoginAnswerBecomesOneOutcome)
{
    struct Row {
        int status;
        Lines lines;
    };
    // On success and on redirection the selector is told before the delegate. Several statuses
    // share one outcome: 45 and 48 both give reason 6, 57 and 1 both give reason 7. Status 2 is an
    // interim answer and reports no failure.
    const Row rows[] = {
        {0, {"selector userLoggedIn", "userLoginSuccess"}},
        {2, {"userLoginInProgress"}},
        {35, {"selector userRedirected", "userLoginRedirected"}},
        {34, {"userLoginFailedWithReason =0"}},
        {25, {"userLoginFailedWithReason =1"}},
        {28, {"userLoginFailedWithReason =2"}},
        {33, {"userLoginFailedWithReason =3"}},
        {32, {"userLoginFailedWithReason =4"}},
        {44, {"userLoginFailedWithReason =5"}},
        {45, {"userLoginFailedWithReason =6"}},
        {48, {"userLoginFailedWithReason =6"}},
        {57, {"userLoginFailedWithReason =7"}},
        {1, {"userLoginFailedWithReason =7"}},
    };
    for (const Row& row : rows) {
        // The status is copied into the handler, so the script does not depend on the row it came
        // from. A new script is installed for each row, and connect sends a new login even after a
        // row that succeeded.
        core->On(Msg::CLoginRequest::kType, [status = row.status](CScriptedCore& c, const Msg::CBaseRequest& request) {
            c.Reply<Msg::CLoginResponse>(request, status);
        });
        service->connect();
        // Waits for as many lines as the row expects before taking them. A surplus line that came
        // later would be found by the next row's comparison.
        UntilLines(row.lines.size());
        EXPECT_EQ(delegate.Take(), row.lines) << row.status;
    }
}

// A failed login keeps why, for the status strip: the cause the core gave, the server's own answer
// (on one line, bounded), and the server and transport it was tried at; a success forgets it.
TEST_F(ServiceLogin, AFailedLoginKeepsWhyUntilOneSucceeds)
{
    // The failure record splits this setting: the server keeps its port, "pbx.example.test:5061",
    // and the transport is given apart in capitals as "TLS".
    Set(Config::eSipProxyServerInUse, "pbx.example.test:5061;transport=tls");
    const std::string longPhrase(300, 'x');
    struct Row {
        int status;
        int cause;
        std::string answer;
        WJLoginFailure::Cause kept;
        std::string keptAnswer;
    };
    // Control characters in an answer become one space each, so the tab gives "Go away" and the
    // final CR and LF give two trailing spaces. The long answer is cut after 120 characters, the 4
    // of "403 " and 116 of the x's, and an ellipsis is added. A cause of -1 means that the core
    // sent none, which is kept as Unknown.
    const Row rows[] = {
        {51, Msg::eLoginFailureRefused, "403 Forbidden", WJLoginFailure::Cause::Refused, "403 Forbidden"},
        {51, Msg::eLoginFailureRefused, "403 Go\taway\r\n", WJLoginFailure::Cause::Refused, "403 Go away  "},
        {51, Msg::eLoginFailureRefused, "403 " + longPhrase, WJLoginFailure::Cause::Refused,
         "403 " + longPhrase.substr(0, 116) + "\u2026"},
        {28, Msg::eLoginFailureNoAnswer, "", WJLoginFailure::Cause::NoAnswer, ""},
        {28, Msg::eLoginFailureCertificateRefused, "", WJLoginFailure::Cause::CertificateRefused, ""},
        {25, Msg::eLoginFailureNameNotFound, "", WJLoginFailure::Cause::NameNotFound, ""},
        {28, -1, "", WJLoginFailure::Cause::Unknown, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.substr(0, 20) + " " + std::to_string(row.cause));
        // The row is captured by reference, which holds because the answer is awaited within the
        // same round of the loop. After the last round the script is replaced before another login
        // is sent.
        core->On(Msg::CLoginRequest::kType, [&row](CScriptedCore& c, const Msg::CBaseRequest& request) {
            c.Reply<Msg::CLoginResponse>(request, row.status, [&row](Msg::CLoginResponse& r) {
                // Cause and answer are optional fields with a flag of their own. The flags stay
                // unset for -1 and for an empty text, so the service also meets responses without
                // these fields.
                if (row.cause >= 0) {
                    r.failureCause = row.cause;
                    r.hasFailureCause = true;
                }
                if (!row.answer.empty()) {
                    r.answer = Utils::CStringW(std::wstring(row.answer.begin(), row.answer.end()).c_str());
                    r.hasAnswer = true;
                }
            });
        });
        service->connect();
        UntilLines(1);
        delegate.Take();
        const std::optional<WJLoginFailure> failure = service->lastLoginFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, row.kept);
        EXPECT_EQ(failure->answer, row.keptAnswer);
        EXPECT_EQ(failure->server, "pbx.example.test:5061");
        EXPECT_EQ(failure->transport, "TLS");
        EXPECT_EQ(failure->statusCode, row.status);
    }
    core->On(Msg::CLoginRequest::kType,
             [](CScriptedCore& c, const Msg::CBaseRequest& request) { c.Reply<Msg::CLoginResponse>(request, 0); });
    service->connect();
    // A success produces two lines, the selector's and the delegate's; waiting for both ensures
    // that the response has been handled before the stored failure is looked at.
    UntilLines(2);
    delegate.Take();
    EXPECT_FALSE(service->lastLoginFailure().has_value());
}

TEST_F(ServiceLogin, NoLogLineOfTheLoginShowsThePassword)
{
    // Declared outside the inner block, so the captured lines can still be read after the logger
    // scope has ended.
    TestSupport::CaptureSink sink;
    {
        TestSupport::LoggerScope scope(sink);
        // Both switches are turned on so that the login really writes its lines. The reset at the
        // end of the block puts the logger's shared state back for the tests that follow.
        WJCoreLogger::setTorvixLoggingInitialized(true);
        WJCoreLogger::setLogAnyEnabled(true);
        service->connect();
        UntilReceived(Msg::CLoginRequest::kType, 1);
        WJCoreLogger::resetForTesting();
    }
    // This line must be found for the next check to mean anything: with an empty capture the
    // password would be absent as well.
    EXPECT_TRUE(sink.Contains(L"Login requested for extension 4711."));
    EXPECT_FALSE(sink.Contains(L"s3cret"));
}

TEST_F(ServiceLogin, LogOffEndsTheCallsThenLogsOff)
{
    const WJCallRef first = EstablishedCall(7);
    const WJCallRef second = EstablishedCall(8);
    core->On(Msg::CLogoffRequest::kType, [](CScriptedCore& c, const Msg::CBaseRequest& request) {
        c.Reply<Msg::CLogoffResponse>(request, 0);
    });
    // Taken after both calls are established, so the list compared below holds just what the
    // log-off sends: an end request for each call first, then the log-off itself.
    const size_t from = core->Total();
    service->userDisconnect();
    UntilLines(2);
    EXPECT_EQ(delegate.Take(), (Lines{"selector userLoggedOff", "userLogoffSuccess"}));
    EXPECT_EQ(SentSince(from), (std::vector<int>{Msg::CEndSessionRequest::kType, Msg::CEndSessionRequest::kType,
                                                 Msg::CLogoffRequest::kType}));
    const auto ends = core->Received<Msg::CEndSessionRequest>();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].connectionId, 7);
    EXPECT_EQ(ends[1].connectionId, 8);
    // The calls stay until the core reports them ended.
    EXPECT_EQ(service->findAllCalls().size(), 2u);

    // A log-off by the system reports its success to the delegate but does not tell the selector,
    // unlike the user's log-off above.
    service->systemDisconnect();
    UntilLines(1);
    EXPECT_EQ(delegate.Take(), Lines{"userLogoffSuccess"});
    const auto logoffs = core->Received<Msg::CLogoffRequest>();
    // The core's record keeps growing, so index 0 is the user's log-off and index 1 the system's.
    // Both are forced; the userLogoff flag is what tells them apart.
    ASSERT_EQ(logoffs.size(), 2u);
    EXPECT_TRUE(logoffs[0].forceLogoff && logoffs[0].userLogoff);
    EXPECT_TRUE(logoffs[1].forceLogoff);
    EXPECT_FALSE(logoffs[1].userLogoff);
    EXPECT_EQ(logoffs[1].targetId, -2);
}

TEST_F(ServiceLogin, ServerSelectionIsForwarded)
{
    // The selector has no next server yet, so the service passes on its false and reports an empty
    // current server.
    EXPECT_FALSE(service->selectNextSIPServer());
    EXPECT_EQ(service->currentServer(), "");
    selector->next = std::make_shared<WJSIPProxyServer>("proxy.example.test", 5060, 0);
    EXPECT_TRUE(service->selectNextSIPServer());
    EXPECT_EQ(service->currentServer(), "proxy.example.test");
    service->restartSIPServerSelection();
    service->selectUserPreferredServer();
    service->selectUserPreferredSIPServer();
    // The first two lines come from the failed and the successful selection. Both calls for the
    // preferred server reach the same selector method, and asking for the current server leaves no
    // line.
    EXPECT_EQ(delegate.Take(), (Lines{"selector selectNextServer", "selector selectNextServer",
                                      "selector restartSelection", "selector selectUserPreferredServer",
                                      "selector selectUserPreferredServer"}));
}

// ---- Handler groups of registration, network, signalling, configuration, voice mail ----

class ServiceHandlers : public ServiceFixture {
protected:
    // Neither an account nor the "started" event is set up, as the handlers are driven directly
    // with events. Configuration echoes are not ignored here, because the configuration test
    // expects one of them.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        service->setServerSelector(std::make_shared<CNotingSelector>(delegate));
    }
};

TEST_F(ServiceHandlers, RegistrationEvents)
{
    struct Row {
        const char* name;
        std::function<std::unique_ptr<Msg::CBaseMessage>()> make;
        Lines lines;
    };
    // Returns a maker and not an event, so each message is created when its row runs. This is why
    // the calls after the table have a second pair of parentheses.
    auto status = [](bool registered, int code) {
        return [=] {
            auto event = std::make_unique<Msg::CLoginStatusEvent>();
            event->registered = registered;
            event->statusCode = code;
            return std::unique_ptr<Msg::CBaseMessage>(std::move(event));
        };
    };
    // The argument is a null pointer that serves to name the message type and is not dereferenced.
    // The result makes a default message of that type.
    auto plain = []<class M>(M*) {
        return [] { return std::unique_ptr<Msg::CBaseMessage>(std::make_unique<M>()); };
    };
    // The rows share one service, so their order is part of the test. Unregistered with code 0
    // counts as a loss right after the "signed in" row, and its repetition reports nothing. The
    // codes 29 and 30 each have a meaning for one registration state and are ignored for the
    // other.
    const Row rows[] = {
        {"registered 0", status(true, 0), {"userLoginSuccess"}},
        {"registered 29", status(true, 29), {"userLoggedInElsewhere"}},
        {"registered 30", status(true, 30), {}},
        {"unregistered 30", status(false, 30), {"userLoginProbationStarted"}},
        {"unregistered 29", status(false, 29), {}},
        // Not registered while signed in: the server is lost, once; before any sign-in it is nothing.
        {"unregistered 0 before a sign-in", status(false, 0), {}},
        {"signed in", status(true, 0), {"userLoginSuccess"}},
        {"unregistered 0 signed in", status(false, 0), {"connectionLostToSIPServer ''"}},
        {"unregistered 0 again", status(false, 0), {}},
        {"login started", plain(static_cast<Msg::CLoginStartedEvent*>(nullptr)), {"userLoginInProgress"}},
        {"logoff started", plain(static_cast<Msg::CLogoffStartedEvent*>(nullptr)), {}},
        {"probation completed", plain(static_cast<Msg::CRegistrationProbationWaitCompletedEvent*>(nullptr)),
         {"userLoginProbationCompleted"}},
        {"idle", plain(static_cast<Msg::CSMIdleStateEvent*>(nullptr)), {"sipServerDidMoveToIdelState"}},
        {"logoff response", plain(static_cast<Msg::CLogoffResponse*>(nullptr)), {"userLogoffSuccess"}},
        {"signalling service", plain(static_cast<Msg::CSignalingServiceStatusEvent*>(nullptr)), {}},
    };
    for (const Row& row : rows) {
        std::unique_ptr<Msg::CBaseMessage> message = row.make();
        EXPECT_EQ(Settle(*message), row.lines) << row.name;
    }
    // The log-off's own end of the registration is no loss.
    Settle(*status(true, 0)());
    // The same unregistered event after a sign-in gave a lost connection in the table. The log-off
    // asked for here is what makes it expected and therefore silent.
    service->systemDisconnect();
    EXPECT_EQ(Settle(*status(false, 0)()), Lines{});
}

TEST_F(ServiceHandlers, ConnectionEventsNameTheLocalAddressOrTheLostServer)
{
    // A real TCP connection on the loopback: the local address of our end is reported.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so the system picks a free one at bind. getsockname then writes
    // that port back into the same structure, which the client's connect uses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The connection completes through the listen backlog, so no accept is needed for the client's
    // end to have a local address.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto socketEvent = [](int handle, int type) {
        Msg::CSocketConnectionEvent event;
        event.socketHandle = handle;
        event.eventType = static_cast<Msg::etSOCKET_CONNECTION_EVENT_TYPE>(type);
        return event;
    };
    // Type 0 reports the local address of the socket and stays silent for the handle -1, which has
    // none. Types 2 and 3 are a loss, named '' because no server is in use in this test; 1 and 4
    // report nothing.
    for (auto [handle, type, lines] :
         {std::tuple{client, 0, Lines{"connectionEstablishedToSIPServer '127.0.0.1'"}}, {client, 1, Lines{}},
          {-1, 0, Lines{}}, {client, 2, Lines{"connectionLostToSIPServer ''"}},
          {client, 3, Lines{"connectionLostToSIPServer ''"}}, {client, 4, Lines{}}}) {
        Msg::CSocketConnectionEvent event = socketEvent(handle, type);
        EXPECT_EQ(Settle(event), lines) << handle << " " << type;
    }
    ::close(client);
    ::close(server);

    Msg::CSignalNetworkErrorEvent networkError;
    networkError.remoteAddress = L"192.0.2.7:5060";
    EXPECT_EQ(Settle(networkError), Lines{"connectionLostToSIPServer '192.0.2.7:5060'"});
    Msg::CSignalFastResponseEvent fastResponse;
    fastResponse.lineSetName = L"line-1";
    EXPECT_EQ(Settle(fastResponse), Lines{"connectionLostToSIPServer 'line-1'"});
    // A text from the network is cut to its bound.
    networkError.remoteAddress = W(std::string(5000, 'x'));
    EXPECT_EQ(Settle(networkError).size(), 1u);
    // The last text is the marker's.
    EXPECT_EQ(delegate.texts[delegate.texts.size() - 2].size(), TorvixService::kMaxNetworkTextBytes);
    for (bool found : {true, false}) {
        Msg::CFeatureSetDiscovered discovered(0, found);
        EXPECT_EQ(Settle(discovered), Lines{found ? "featuresAvailable" : "featuresUnAvailable"});
    }
}

TEST_F(ServiceHandlers, ConfigurationUpdatesByGroupAndParameter)
{
    struct Row {
        const wchar_t* type;
        int param;
        Lines lines;
    };
    // The group name is matched with its case, so "Video" reports and "video" does not. A
    // parameter of -1 names no single setting: the Video group still reports then, while SipConfig
    // and UserInterface stay silent.
    const Row rows[] = {
        {L"SipConfig", Config::eSipControllerList, {"selector sipServerConfigUpdated"}},
        {L"SipConfig", Config::eSipProxyServerInUse, {}},
        {L"SipConfig", -1, {}},
        {L"Video", -1, {"videoSupportChanged no"}},
        {L"Video", Config::eEnableVideo, {"videoSupportChanged no"}},
        // Parameter 530 holds YES until the user turns it off.
        {L"UserInterface", Config::eAutoSelectPreferredDevices, {"autoSelectPreferredDeviceChanged yes"}},
        {L"UserInterface", Config::eUserPreferredMicrophoneDeviceName, {"microphonePreferenceChanged"}},
        {L"UserInterface", Config::eUserPreferredPlaybackDeviceName, {"speakerPreferenceChanged"}},
        {L"UserInterface", Config::eUserPreferredRingerDeviceName, {"ringerPreferenceChanged"}},
        {L"UserInterface", -1, {}},
        {L"Log", Config::eDebugEnabled, {}},
        {L"video", -1, {}},
    };
    for (const Row& row : rows) {
        Msg::CConfigurationUpdatedEvent event;
        event.type = row.type;
        event.param = row.param;
        EXPECT_EQ(Settle(event), row.lines) << N(row.type) << " " << row.param;
    }
    Msg::CHomeServerUpdatedEvent home;
    EXPECT_EQ(Settle(home), Lines{});
    Msg::CCapabilitiesUpdatedEvent capabilities;
    EXPECT_EQ(Settle(capabilities), Lines{});

    // The configuration's own event for the voice-mail number carries the number in effect.
    Set(Config::eMessagingAppPhoneNumber, "8123");
    UntilLines(1);
    EXPECT_EQ(delegate.Take(), Lines{"voiceMailNumberChanged '8123'"});

    for (bool waiting : {true, false}) {
        Msg::CMessageWaitingIndicationEvent indication;
        indication.messageWaiting = waiting;
        // Without a count from the server the delegate gets -1, which keeps "not known" apart from
        // a count of zero.
        EXPECT_EQ(Settle(indication), Lines{waiting ? "messagesWaiting yes =-1" : "messagesWaiting no =-1"});
    }
    // The count of new voice messages goes with it when the server gives one.
    Msg::CMessageWaitingIndicationEvent counted;
    counted.messageWaiting = true;
    counted.newMessages = 2;
    // The count is taken when this flag is set, so 2 reaches the delegate in place of -1.
    counted.hasNewMessages = true;
    EXPECT_EQ(Settle(counted), Lines{"messagesWaiting yes =2"});
}

TEST_F(ServiceHandlers, DiallingRulesAndVolumesAreAskedOfTheCore)
{
    service->applyDialingRulesToNumber("5550123");
    UntilReceived(Msg::CApplyDialingRulesRequest::kType, 1);
    const auto asked = core->Received<Msg::CApplyDialingRulesRequest>();
    EXPECT_EQ(N(asked[0].number), "5550123");
    EXPECT_EQ(N(asked[0].firstName), "");
    EXPECT_EQ(asked[0].targetId, -2);
    // The response is sent as a message of its own rather than as a scripted reply; the service
    // passes the formatted number on as it stands.
    Msg::CApplyDialingRulesResponse formatted;
    formatted.formattedNumber = L"95550123";
    EXPECT_EQ(Settle(formatted), Lines{"formattedNumberResponse '95550123'"});

    service->requestSpeakerVolume();
    service->requestMicrophoneVolume();
    service->setSpeakerVolume(40);
    service->setMicrophoneVolume(50);
    service->setRingerVolume(60);
    // Waiting for the third set request is enough for the two get requests as well, since they
    // were sent earlier.
    UntilReceived(Msg::CSetVolumeRequest::kType, 3);
    const auto gets = core->Received<Msg::CGetVolumeRequest>();
    const auto sets = core->Received<Msg::CSetVolumeRequest>();
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].deviceType, Msg::eAUDIO_DEVICE_TYPE_PLAYBACK);
    EXPECT_EQ(gets[1].deviceType, Msg::eAUDIO_DEVICE_TYPE_MICROPHONE);
    ASSERT_EQ(sets.size(), 3u);
    // The order is that of the calls above. The distinct volumes 40, 50 and 60 would reveal a
    // value sent to the wrong device.
    const std::pair<Msg::etAUDIO_DEVICE_TYPE, int> expected[] = {
        {Msg::eAUDIO_DEVICE_TYPE_PLAYBACK, 40}, {Msg::eAUDIO_DEVICE_TYPE_MICROPHONE, 50}, {Msg::eAUDIO_DEVICE_TYPE_RINGER, 60}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sets[i].deviceType, expected[i].first);
        EXPECT_EQ(sets[i].volume, expected[i].second);
        EXPECT_EQ(N(sets[i].requestorName), "phone");
        EXPECT_EQ(sets[i].targetId, -2);
    }
}

// ---- Location modes ----

TEST_F(ServiceHandlers, TelecommuterModeDropsTheVideoOfTheActiveCallFirst)
{
    const WJCallRef call = EstablishedCall(7);
    // Marks the call as having video, so there is something to stop when the mode changes. The
    // snapshot is taken afterwards and leaves out the messages that established the call.
    call->setHasVideo(true);
    const size_t from = core->Total();
    service->setTelecommuterModeNumber("5550199");
    EXPECT_EQ(delegate.Take(), (Lines{"loginLocationChanged", "videoSupportChanged no"}));
    EXPECT_TRUE(service->isInTelecommuterMode());
    EXPECT_EQ(service->telecommuterModeNumber(), "5550199");
    // Stopping the video is the one request that the change of mode sends to the core; the new
    // location itself is reported to the delegate.
    EXPECT_EQ(SentSince(from), std::vector<int>{Msg::CSessionMediaActionRequest::kType});
    const auto actions = core->Received<Msg::CSessionMediaActionRequest>();
    EXPECT_EQ(actions.back().action, Msg::eMEDIA_ACTION_STOP);
    EXPECT_EQ(actions.back().mediaType, Msg::eMEDIA_TYPE_VIDEO);
    EXPECT_EQ(actions.back().connectionId, 7);

    // Leaving telecommuter mode announces the location and the video support again, and the login
    // mode is stored as 1.
    service->setRoadWarriorMode();
    EXPECT_EQ(delegate.Take(), (Lines{"loginLocationChanged", "videoSupportChanged no"}));
    EXPECT_FALSE(service->isInTelecommuterMode());
    EXPECT_EQ(Get(Config::eLoginMode), "1");
}

} // namespace

// The profile-server data manager on the real bus and its own listener thread, with a fake
// profile-server adaptor and a timer service that fires only when the test says so: the adaptor's
// initialisation, the first downloads, a change of home server, download requests, volume and
// service status forwarding, the polling timer and the teardown.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>

#include "../runtime/RuntimeTestSupport.h"
#include "../support/FakeProfileServerAdaptor.h"
#include "config/ConfigDataAdaptor.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/RDXDataManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"
#include "message/signal/SignalMessages.h"

namespace {

constexpr int kReplyQueue = 77;

// Timers armed from any thread; Fire posts the expiry to the owner's queue as the timer thread does.
class CManualTimers : public Msg::ITimerService {
public:
    CManualTimers()
    {
        Current() = this;
        Msg::SetTimerServiceProvider([]() -> Msg::ITimerService* { return Current(); });
    }
    ~CManualTimers() override
    {
        Msg::SetTimerServiceProvider(nullptr);
        Current() = nullptr;
    }
    bool PutTimerEvent(Msg::CTimerEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Armed.push_back(event);
        ++posts;
        return true;
    }
    bool CancelTimerEvent(Msg::CTimerEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = std::find(m_Armed.begin(), m_Armed.end(), event);
        if (it == m_Armed.end())
            return false;
        m_Armed.erase(it);
        return true;
    }
    bool IsTimerEventPending(Msg::CTimerEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return std::find(m_Armed.begin(), m_Armed.end(), event) != m_Armed.end();
    }
    // The period of the armed polling timer (id 0), or -1.
    long long PollingPeriod()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (Msg::CTimerEvent* event : m_Armed)
            if (event->owner->messageType == 0)
                return event->period;
        return -1;
    }
    int Posts()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return posts;
    }
    bool FirePolling()
    {
        std::unique_ptr<Msg::CBaseMessage> expiry;
        int queue = -1;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            for (auto it = m_Armed.begin(); it != m_Armed.end(); ++it) {
                if ((*it)->owner->messageType == 0) {
                    expiry.reset((*it)->owner->Clone());
                    queue = (*it)->destinationQueueId;
                    m_Armed.erase(it);
                    break;
                }
            }
        }
        return expiry && CCoreMsgManager::Instance()->PutMessage(expiry.get(), queue);
    }

private:
    static CManualTimers*& Current()
    {
        static CManualTimers* timers = nullptr;
        return timers;
    }
    std::mutex m_Lock;
    std::vector<Msg::CTimerEvent*> m_Armed;
    int posts = 0;
};

// The fake adaptor as the manager sees the real one: also a base adaptor that reports whether it is
// initialised; it keeps the account and server it was initialised with.
class CDataAdaptor : public FakeProfileServerAdaptor, public IBaseAdaptor {
public:
    CDataAdaptor() : IBaseAdaptor(L"RDX") {}
    eReturnCode Initialize(Utils::CAccount const& account, Utils::CStringW const& server, int port, bool https, int a,
                           int b, int c, Utils::CStringW log, Utils::CStringW agent, Utils::CStringW title,
                           Utils::CStringW model, int group) override
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_sInitialized = RuntimeTest::Narrow(account.m_strUserName) + " " +
                             RuntimeTest::Narrow(account.m_strLoginName) + " " + RuntimeTest::Narrow(server) + ":" +
                             std::to_string(port) + (https ? " https" : " http") + " model=" +
                             RuntimeTest::Narrow(model) + " password=" +
                             RuntimeTest::Narrow(account.m_strPassword);
        }
        return FakeProfileServerAdaptor::Initialize(account, server, port, https, a, b, c, log, agent, title, model, group);
    }
    void SetReady(bool ready) { m_bAdaptorInitialized = ready; }
    std::string Initialized()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_sInitialized;
    }

private:
    std::mutex m_Lock;
    std::string m_sInitialized;
};

class RDXDataManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eSipUserAccount, L"sip:alice@corp.example");
        Settings()->SetParameter(Config::eSipUserPassword, L"s3cret-pw");
        Settings()->SetParameter(Config::eSipProxyServerInUse, L"10.1.1.1:5060");
        Settings()->SetParameter(Config::ePhoneModelIdentifierShortCode, L"9621");
        manager = std::make_unique<Control::CRDXDataManager>();
        ASSERT_TRUE(manager->Initialize(&adaptor, kReplyQueue));
    }
    void TearDown() override { manager.reset(); }
    static Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

    // The adaptor's calls, without those of the trail's marker.
    std::vector<std::string> Seen()
    {
        std::vector<std::string> calls = adaptor.Calls();
        calls.erase(std::remove(calls.begin(), calls.end(), "SetPrimary(false)"), calls.end());
        return calls;
    }
    // Waits until the adaptor's calls from index `from` on equal `expected`.
    bool CallsBecome(size_t from, const std::vector<std::string>& expected)
    {
        for (int i = 0; i < 500; ++i) {
            std::vector<std::string> calls = Seen();
            if (calls.size() >= from && std::vector<std::string>(calls.begin() + static_cast<long>(from), calls.end()) == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> calls = Seen();
        for (size_t i = from; i < calls.size(); ++i)
            ADD_FAILURE() << "call: " << calls[i];
        return false;
    }
    // The bus messages of interest once the manager has handled everything posted so far: a first
    // marker goes through the manager's queue (its only effect on the adaptor is SetPrimary(false),
    // which Seen leaves out), then a second one, after whatever the manager posted, to the collector.
    std::vector<std::string> Trail()
    {
        if (manager->GetListenerQueueId() >= 0) {
            auto handled = [this] {
                const std::vector<std::string> calls = adaptor.Calls();
                return std::count(calls.begin(), calls.end(), "SetPrimary(false)");
            };
            const auto before = handled();
            Msg::CSignalingServiceStatusEvent marker;
            marker.status = Msg::eSERVICE_AVAILABILITY_STATUS_PROBATION;
            marker.primary = false;
            CCoreMsgManager::Instance()->PutMessage(&marker, 0);
            for (int i = 0; i < 500 && handled() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GT(handled(), before);
        }
        Msg::CSubscriptionActivityEvent drain;
        drain.ManagerName = L"drain";
        CCoreMsgManager::Instance()->PutMessage(&drain, 0);
        std::vector<std::string> trail;
        EXPECT_TRUE(bus.WaitUntil([&trail](const auto& messages) {
            trail.clear();
            for (const auto& message : messages) {
                if (dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get()) != nullptr) {
                    return true;
                } else if (auto* request = dynamic_cast<const Msg::CRemoteDataDownloadRequest*>(message.get())) {
                    std::string text = "request from=" + std::to_string(request->sourceQueueId);
                    for (unsigned int i = 0; i < request->type.GetSize(); ++i)
                        text += " " + RuntimeTest::Narrow(request->type[i]);
                    trail.push_back(text);
                } else if (auto* response = dynamic_cast<const Msg::CRemoteDataDownloadResponse*>(message.get())) {
                    trail.push_back("response " + std::to_string(response->statusCode) + " request=" +
                                    std::to_string(response->requestId));
                } else if (dynamic_cast<const Msg::CRefreshContactsEvent*>(message.get()) != nullptr) {
                    trail.push_back("refresh contacts");
                }
            }
            return false;
        }));
        bus.Clear();
        return trail;
    }
    void Post(Msg::CBaseMessage&& message) { CCoreMsgManager::Instance()->PutMessage(&message, 0); }

    RuntimeTest::CConfigHome config;
    CManualTimers timers;
    // The reply queue is a listener of ctCONFIG that receives responses routed to it.
    RuntimeTest::CBusCollector bus{Msg::ctCONFIG, Msg::ctCONTACTS, Msg::ctREG};
    CDataAdaptor adaptor;
    std::unique_ptr<Control::CRDXDataManager> manager;
};

TEST_F(RDXDataManagerTest, FirstDownloadInitialisesTheAdaptorAndAsksForTheDataOnce)
{
    ASSERT_TRUE(manager->StartRDXDataDownload(L"10.2.2.2", 8080, true));
    // The SIP URI stays whole: its domain is not the host of the SIP proxy in use.
    EXPECT_EQ(adaptor.Initialized(), "alice sip:alice@corp.example 10.2.2.2:8080 http model=96xx password=s3cret-pw");
    EXPECT_EQ(Settings()->GetStringParameter(Config::eConfigurationServerInUse, L""), L"10.2.2.2:8080");
    EXPECT_EQ(manager->GetLastUser(), L"sip:alice@corp.example");
    EXPECT_EQ(Trail(), std::vector<std::string>{
                           "request from=77 HomeServer ServerCapabilities AccessControlList EndpointInfo"});
    EXPECT_TRUE(CallsBecome(0, {"Initialize", "SetContactCacheLoadRequired", "BeginGetHomeServer",
                                "BeginUpdateServerInfo", "BeginUpdateAccessControlList",
                                "BeginUpdateEndpointConfiguration"}));

    // The same server and user: no new initialisation, the downloads asked for again.
    ASSERT_TRUE(manager->StartRDXDataDownload(L"10.2.2.2", 8080, true));
    EXPECT_EQ(Trail().size(), 1u);
    EXPECT_TRUE(CallsBecome(6, {"SetContactCacheLoadRequired", "BeginGetHomeServer", "BeginUpdateServerInfo",
                                "BeginUpdateAccessControlList", "BeginUpdateEndpointConfiguration"}));

    // No address: refused, nothing done.
    EXPECT_FALSE(manager->StartRDXDataDownload(L"0.0.0.0", 80, true));
    EXPECT_FALSE(manager->StartRDXDataDownload(L"", 80, true));
    EXPECT_TRUE(Trail().empty());
}

TEST_F(RDXDataManagerTest, AccountAndHttpsFollowTheConfiguration)
{
    struct Case {
        const char* name;
        const wchar_t* domain;
        const wchar_t* proxy;
        int secureMode;
        int transport;
        const wchar_t* model;
        std::string expected;
        // The scheme the configured address named (0 http, 1 https); -1 none.
        int scheme = -1;
    };
    const Case cases[] = {
        {"domain set: the whole URI", L"corp.example", L"corp.example:5060", 1, 1, L"96",
         "alice sip:alice@corp.example 10.2.2.2:80 https model=96"},
        {"no domain, URI on another host: the whole URI", L"", L"10.9.9.9", 0, 2, L"ab123",
         "alice sip:alice@corp.example 10.2.2.2:80 http model=ab123"},
        {"secure mode 2 over TLS", L"", L"10.9.9.9", 2, 2, L"9641", "alice sip:alice@corp.example 10.2.2.2:80 https model=96xx"},
        {"secure mode 2 over TCP", L"", L"10.9.9.9", 2, 1, L"9641", "alice sip:alice@corp.example 10.2.2.2:80 http model=96xx"},
        {"http named by the address over secure mode 1", L"", L"10.9.9.9", 1, 2, L"96",
         "alice sip:alice@corp.example 10.2.2.2:80 http model=96", 0},
        {"https named by the address over secure mode 0", L"", L"10.9.9.9", 0, 1, L"96",
         "alice sip:alice@corp.example 10.2.2.2:80 https model=96", 1},
    };
    int port = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings()->SetParameter(Config::eSipDomain, c.domain);
        Settings()->SetParameter(Config::eSipProxyServerInUse, c.proxy);
        Settings()->SetParameter(Config::eConfigurationServerSecureMode, c.secureMode);
        Settings()->SetParameter(Config::eSipSignalTransportType, c.transport);
        Settings()->SetParameter(Config::ePhoneModelIdentifierShortCode, c.model);
        // Another port each time, so that every case initialises.
        ASSERT_TRUE(manager->StartRDXDataDownload(L"10.2.2.2", port, false, c.scheme));
        std::string expected = c.expected;
        expected.replace(expected.find(":80 "), 4, ":" + std::to_string(port) + " ");
        EXPECT_EQ(adaptor.Initialized().substr(0, expected.size()), expected);
        ++port;
        Trail();
    }
    // A user reduced to its handle is compared in that form: the same server does not initialise again.
    Settings()->SetParameter(Config::eSipDomain, L"");
    Settings()->SetParameter(Config::eSipProxyServerInUse, L"corp.example:5060");
    ASSERT_TRUE(manager->StartRDXDataDownload(L"10.2.2.2", 90, false));
    EXPECT_EQ(manager->GetLastUser(), L"alice");
    const size_t before = Seen().size();
    ASSERT_TRUE(manager->StartRDXDataDownload(L"10.2.2.2", 90, false));
    Trail();
    std::vector<std::string> calls = Seen();
    EXPECT_EQ(std::count(calls.begin() + static_cast<long>(before), calls.end(), "Initialize"), 0);

    // A refused initialisation keeps the server in use and the last user, so the next call tries again.
    adaptor.initializeResult = eRC_FAILED;
    EXPECT_FALSE(manager->StartRDXDataDownload(L"10.3.3.3", 80, true));
    EXPECT_EQ(Settings()->GetStringParameter(Config::eConfigurationServerInUse, L""), L"10.2.2.2:90");
    EXPECT_TRUE(Trail().empty());
}

TEST_F(RDXDataManagerTest, HomeServerEventMovesToPort80OfAnotherServerOnly)
{
    ASSERT_TRUE(manager->StartRDXDataDownload(L"10.2.2.2", 80, true));
    Trail();
    struct Case {
        const char* name;
        int status;
        const wchar_t* address;
        std::vector<std::string> trail;
        const char* server;
    };
    const Case cases[] = {
        {"failed download: nothing", 1, L"10.4.4.4", {}, "10.2.2.2:80"},
        {"no address: nothing", 0, L"", {}, "10.2.2.2:80"},
        {"the server in use on port 80: nothing", 0, L"10.2.2.2", {}, "10.2.2.2:80"},
        {"another server", 0, L"10.4.4.4",
         {"request from=77 ServerCapabilities AccessControlList EndpointInfo"}, "10.4.4.4:80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Msg::CHomeServerUpdatedEvent home;
        home.statusCode = c.status;
        home.rdxServerAddress = c.address;
        manager->OnConfigurationEvent(&home);
        EXPECT_EQ(Trail(), c.trail);
        EXPECT_EQ(RuntimeTest::Narrow(Settings()->GetStringParameter(Config::eConfigurationServerInUse, L"")), c.server);
    }
    // The same server on another port is initialised again on port 80.
    ASSERT_TRUE(manager->StartRDXDataDownload(L"10.4.4.4", 8443, false));
    Trail();
    Msg::CHomeServerUpdatedEvent home;
    home.statusCode = 0;
    home.rdxServerAddress = L"10.4.4.4";
    manager->OnConfigurationEvent(&home);
    EXPECT_EQ(Trail().size(), 1u);
    EXPECT_EQ(adaptor.Initialized().find("10.4.4.4:80 "), adaptor.Initialized().find("10.4.4.4"));

    // The end of the endpoint download uploads the terminal information.
    const size_t before = Seen().size();
    Msg::CRemoteDataDownloadEndedEvent ended;
    ended.type = L"EndpointInfo";
    ended.statusCode = 0;
    manager->OnConfigurationEvent(&ended);
    ended.statusCode = 3;
    manager->OnConfigurationEvent(&ended);
    EXPECT_TRUE(CallsBecome(before, {"BeginSetTerminalInfo"}));
}

TEST_F(RDXDataManagerTest, DownloadRequestsAreAnsweredOnlyForTypesTheManagerServes)
{
    struct Case {
        std::vector<const wchar_t*> types;
        std::vector<std::string> calls;
        bool answered;
    };
    const std::vector<Case> cases = {
        {{L"MaintenanceData"}, {"BeginGetMaintenanceData"}, false},
        {{L"MaintenanceData", L"ContactsList"}, {"BeginGetMaintenanceData", "OnContactListUpdated"}, true},
        {{L"ProvisionedIMMessages"}, {}, false},
        {{L"HomeServer", L"AccessControlList"}, {"BeginGetHomeServer", "BeginUpdateAccessControlList"}, true},
    };
    int requestId = 500;
    for (const Case& c : cases) {
        const size_t before = Seen().size();
        Msg::CRemoteDataDownloadRequest request;
        request.sourceQueueId = bus.QueueId();
        request.requestId = ++requestId;
        for (const wchar_t* type : c.types)
            request.type.Add(type);
        Post(std::move(request));
        std::vector<std::string> trail = Trail();
        // The request itself, where the bus hands it to the collector too.
        trail.erase(std::remove_if(trail.begin(), trail.end(),
                                   [](const std::string& entry) { return entry.rfind("request", 0) == 0; }),
                    trail.end());
        EXPECT_EQ(trail, c.answered ? std::vector<std::string>{"response 0 request=" + std::to_string(requestId)}
                                    : std::vector<std::string>{});
        EXPECT_TRUE(CallsBecome(before, c.calls));
    }
}

TEST_F(RDXDataManagerTest, VolumeAndServiceStatusReachTheAdaptor)
{
    auto volume = [](const wchar_t* type, const wchar_t* name) {
        Msg::CVolumeUpdatedEvent event;
        event.deviceType = type;
        event.deviceName = name;
        event.volume = 5;
        return event;
    };
    // Before the adaptor is initialised volume changes are dropped.
    Post(volume(L"ringer", L""));
    Trail();
    EXPECT_TRUE(Seen().empty());

    adaptor.SetReady(true);
    Post(volume(L"playback", L"handset"));
    Post(volume(L"playback", L"speaker"));
    Post(volume(L"ringer", L"any"));
    Post(volume(L"capture", L"handset"));
    Msg::CSignalingServiceStatusEvent available;
    available.status = Msg::eSERVICE_AVAILABILITY_STATUS_AVAILABLE;
    Post(std::move(available));
    Msg::CSignalingServiceStatusEvent acquiring;
    acquiring.status = Msg::eSERVICE_AVAILABILITY_STATUS_ACQUIRING;
    Post(std::move(acquiring));
    Msg::CClearPhoneHistoryRequest clear;
    clear.contactsHistory = true;
    Post(std::move(clear));
    Trail();
    EXPECT_TRUE(CallsBecome(0, {"SetReceiverVolumeSettings", "SetSpeakerVolumeSettings", "SetRingerVolumeSettings",
                                "SetPrimary(true)", "SetServiceAvailabilityStatus", "SetPrimary(true)",
                                "SetServiceAvailabilityStatus", "SetPushClearAllContacts"}));
    const size_t before = Seen().size();
    Post(Msg::CSignalNetworkErrorEvent());
    Post(Msg::CSignalFastResponseEvent());
    EXPECT_TRUE(CallsBecome(before, {"CloseHttpConnection", "CloseHttpConnection"}));
}

// Only the broadcasts the manager acts on reach its queue: a call's signal events, which every
// incoming call posts, are neither copied to it nor wake its thread.
TEST_F(RDXDataManagerTest, ItsQueueTakesOnlyTheBroadcastsItActsOn)
{
    std::shared_ptr<CMessageQueue> queue = CCoreMsgManager::Instance()->ShareQueue(manager->GetListenerQueueId());
    ASSERT_NE(queue, nullptr);
    auto takes = [&queue](const Msg::CBaseMessage& message) {
        return queue->TakesBroadcast(static_cast<int>(message.messageCategory), message.messageType);
    };
    EXPECT_FALSE(takes(Msg::CSignalIncomingCallEvent()));
    EXPECT_FALSE(takes(Msg::CSignalRemoteAlertEvent()));
    EXPECT_TRUE(takes(Msg::CSignalNetworkErrorEvent()));
    EXPECT_TRUE(takes(Msg::CSignalFastResponseEvent()));
    EXPECT_TRUE(takes(Msg::CSignalingServiceStatusEvent()));
    EXPECT_TRUE(takes(Msg::CVolumeUpdatedEvent()));
    EXPECT_TRUE(takes(Msg::CClearPhoneHistoryRequest()));
    EXPECT_TRUE(queue->TakesBroadcast(Msg::ctTIMER, 1));
}

TEST_F(RDXDataManagerTest, PollingTimerRunsWhileTheContactCacheIsInUse)
{
    Post(Msg::CContactCacheFullEvent());
    Trail();
    EXPECT_EQ(timers.PollingPeriod(), 1800000);
    EXPECT_TRUE(CallsBecome(0, {"OnRDXTimerRunning(true)"}));
    ASSERT_TRUE(timers.FirePolling());
    EXPECT_EQ(Trail(), std::vector<std::string>{"refresh contacts"});
    EXPECT_EQ(timers.PollingPeriod(), -1); // one expiry per posting

    Msg::CRDXCacheTimerEvent running;
    running.timerState = Msg::eTIMER_STATE_RUNNING;
    const int posts = timers.Posts();
    Post(std::move(running));
    Trail();
    EXPECT_EQ(timers.Posts(), posts + 1);
    EXPECT_EQ(timers.PollingPeriod(), 1800000);
    Msg::CRDXCacheTimerEvent stopped;
    stopped.timerState = Msg::eTIMER_STATE_STOPPED;
    Post(std::move(stopped));
    Trail();
    EXPECT_EQ(timers.PollingPeriod(), -1);
    EXPECT_TRUE(CallsBecome(1, {"OnRDXTimerRunning(true)", "OnRDXTimerRunning(false)"}));
}

TEST_F(RDXDataManagerTest, TerminateEndsTheListenerBeforeItLetsGoOfTheAdaptor)
{
    ASSERT_TRUE(manager->StartRDXDataDownload(L"10.2.2.2", 80, true));
    Post(Msg::CContactCacheFullEvent());
    Trail();
    // Messages keep arriving from another thread while the manager is torn down.
    std::atomic<bool> stop{false};
    std::thread poster([&stop] {
        while (!stop.load()) {
            Msg::CRDXCacheTimerEvent running;
            running.timerState = Msg::eTIMER_STATE_RUNNING;
            CCoreMsgManager::Instance()->PutMessage(&running, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    manager->Terminate();
    stop = true;
    poster.join();
    EXPECT_EQ(manager->GetListenerQueueId(), -1);
    EXPECT_EQ(manager->GetAdaptor(), nullptr);
    EXPECT_EQ(timers.PollingPeriod(), -1);
    EXPECT_EQ(Settings()->GetStringParameter(Config::eConfigurationServerInUse, L""), L"0.0.0.0");
    const std::vector<std::string> calls = adaptor.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Terminate");
    // Nothing reaches the adaptor after its Terminate.
    Post(Msg::CSignalNetworkErrorEvent());
    Trail();
    EXPECT_EQ(adaptor.Calls().size(), calls.size());
}

TEST(RDXDataManagerModel, NumericModelCodesLongerThanTwoAreShortened)
{
    EXPECT_EQ(Control::CRDXDataManager::ModelCode(L"9621"), L"96xx");
    EXPECT_EQ(Control::CRDXDataManager::ModelCode(L"962"), L"96xx");
    EXPECT_EQ(Control::CRDXDataManager::ModelCode(L"96"), L"96");
    EXPECT_EQ(Control::CRDXDataManager::ModelCode(L"ab123"), L"ab123");
    EXPECT_EQ(Control::CRDXDataManager::ModelCode(L""), L"");
}

} // namespace

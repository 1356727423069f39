// The shared-control manager against a recording facade and the real bus: the outbound handshake
// and the login queue, what a local message becomes in each state, the incoming dialog checks,
// disconnects, and a logoff that leaves the manager serving the next login.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "core/SyncLock.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialingRulesMgr.h"
#include "bus/MessageQueue.h"
#include "bus/RemoteRequestRegistry.h"
#include "manager/sharedcntrl/SharedControlManager.h"
#include "manager/sharedcntrl/SharedControlTables.h"
#include "manager/signal/ISignalInterface.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace {

using Control::CSharedControlManager;
using Control::CSharedControlSession;
using RuntimeTest::Narrow;

constexpr int kManagerLine = 5;
const wchar_t kOwnAddress[] = L"sips:alice@127.0.0.1:5061;transport=tls";
// The contact that marks the paired device. An incoming dialog is accepted on this contact, and
// the outbound INVITE goes to it with ";kelvane-shared-control" appended.
const wchar_t kPeerContact[] = L"sip:alice@192.0.2.8:5062;transport=tls";

// Every operation answers what the facade answers without an adaptor.
class CNullFacade : public ISignalInterface {
public:
    int InitializeSip(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&, etAdaptorType, int,
                      const Utils::CStringW&, etTransportType, int, bool, int) override
    {
        return 1;
    }
    int InitializeH323(etAdaptorType) override { return 1; }
    int Terminate() override { return 0; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Each entry of the .def file becomes one override that returns the entry's noAdaptor value. The
// parameters are named but not used, hence the silenced warning, and the args, adaptorName and
// adaptorArgs columns are dropped here.
#define SIGNAL_OPERATION(result, name, params, args, adaptorName, adaptorArgs, noAdaptor) \
    result name params override { return noAdaptor; }
#include "manager/signal/SignalOperations.def"
#pragma GCC diagnostic pop
};

// Records the calls shared control makes; any thread.
class CRecordingFacade : public CNullFacade {
public:
    // The result is the line of the new dialog; the manager must recognise later events by it.
    int StartSCSession(Utils::CStringW uri) override { return Record("StartSCSession " + Narrow(uri), kManagerLine); }
    // Body and call are recorded under one lock and before the result is chosen, so a send that is
    // refused still shows up in both lists. Tests that count attempts rely on this.
    int SendData(unsigned int line, const Utils::CStringW& body, etInfoDataType type) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        sent.push_back(Narrow(body));
        calls.push_back("SendData " + std::to_string(line) + " " + std::to_string(static_cast<int>(type)));
        m_Changed.notify_all();
        // Without a scripted result a send succeeds with 0. Scripted results are used up one per
        // send, front first.
        if (sendResults.empty())
            return 0;
        int result = sendResults.front();
        sendResults.pop_front();
        return result;
    }
    int EndSession(unsigned int line, bool) override { return Record("EndSession " + std::to_string(line), 0); }
    int AnswerCallSession(unsigned int line, int, const CMediaConnectionList&, bool) override
    {
        return Record("AnswerCallSession " + std::to_string(line), 0);
    }
    int DenySession(unsigned int line, unsigned int code, const Utils::CStringW&) override
    {
        return Record("DenySession " + std::to_string(line) + " " + std::to_string(code), 0);
    }

    // Returns a copy made under the lock, so a test can compare it while the listener thread goes
    // on recording.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return calls;
    }
    std::vector<std::string> Sent()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return sent;
    }
    // Empties the two records but leaves sendResults, so scripted results survive a Clear.
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        calls.clear();
        sent.clear();
    }
    // Scans the whole record each time, so a call made before the wait also counts. A test that
    // waits for the same call twice has to Clear in between, or the second wait returns at once on
    // the old entry. Gives up after 10 seconds.
    bool WaitForCall(const std::string& call)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& made : calls)
                if (made == call)
                    return true;
            return false;
        });
    }

    // Results for the coming SendData calls. Tests fill it without taking the mutex, so it must be
    // set while no other thread is sending.
    std::deque<int> sendResults;

private:
    int Record(const std::string& call, int result)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        calls.push_back(call);
        m_Changed.notify_all();
        return result;
    }
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> calls;
    std::vector<std::string> sent;
};

// Stands in for the owner of the signalling: while active it hands out the recording facade,
// otherwise an empty ActiveSignaling. The lock is there because the manager may ask from its
// listener thread.
class CFakeHost : public Control::ISharedControlHost {
public:
    ActiveSignaling GetActiveSignaling() override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return active ? ActiveSignaling{facade, 0} : ActiveSignaling{};
    }
    void SetActive(bool value)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        active = value;
    }
    std::shared_ptr<CRecordingFacade> facade = std::make_shared<CRecordingFacade>();

private:
    std::mutex m_Mutex;
    bool active = true;
};

// Polls a state that no message of the test's own announces.
bool Eventually(const std::function<bool()>& done)
{
    // 1000 tries with 10 ms between them give the condition about 10 seconds, the same patience as
    // WaitForCall.
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A substring check keeps the tests independent of the order of the elements in a serialized
// message.
bool HasPart(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Most tests call the manager's handler directly on the test thread, which makes its effects
// visible as soon as Deliver returns. Tests that call Initialize use the listener thread and have
// to wait for results. The configuration and the bus are real and shared by the process, so SetUp
// and TearDown order matters.
class SharedControlManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration home comes first because the next steps write and read parameters in
        // it.
        home = std::make_unique<RuntimeTest::CConfigHome>();
        ASSERT_TRUE(home->ok);
        // Mode 2 is the shared-control login mode. Modes 1 and 3 appear below as modes in which
        // the manager stays out of the way.
        ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 2), 0);
        // The collector exists before the manager so that nothing the manager posts is missed. A
        // message type read back with Posted has to belong to one of these categories.
        bus = std::make_unique<RuntimeTest::CBusCollector>(
            std::initializer_list<int>{Msg::ctREG, Msg::ctSESSION, Msg::ctFEATURE, Msg::ctCONFIG, Msg::ctAPP,
                                      Msg::ctMEDIA},
            L"tScTestBus");
        // Created but not initialised: tests that need the real listener call Initialize
        // themselves.
        manager = std::make_unique<CSharedControlManager>(&signaling);
        manager->SetSharedControlURIs(kOwnAddress, kPeerContact);
    }
    void TearDown() override
    {
        // The manager goes first because its destruction can still post to the bus, such as the
        // disconnect of an admitted device. The configuration goes last, after its users.
        manager.reset();
        bus.reset();
        home.reset();
    }

    CRecordingFacade& Facade() { return *signaling.facade; }

    // Delivers the message as the listener would, on this thread.
    void Deliver(Msg::CBaseMessage& message) { manager->OnMessageReceived(&message); }

    // A client's create-session request for "1234", asking for the dialling rules or not: what the
    // manager reflected to the peer (empty unless exactly one message).
    std::string ReflectCreateSession(bool apply)
    {
        // Drops earlier traffic so that the size check at the end sees just this request.
        Facade().Clear();
        Msg::CCreateSessionRequest create;
        // A client id other than 0 is needed: a create-session without a client is not reflected.
        create.clientId = 3;
        create.remoteAddress = L"1234";
        // Flag and value move together, so false leaves the field unset instead of sending an
        // explicit false.
        create.hasApplyDialingRules = apply;
        create.applyDialingRules = apply;
        Deliver(create);
        auto sent = Facade().Sent();
        return sent.size() == 1 ? sent[0] : std::string();
    }

    // Wraps a message as the peer would send it: serialized into the text of an INFO event on the
    // dialog's line. The manager has to parse it back, so this path also exercises the message
    // format, unlike Deliver with the object itself.
    void DeliverInfo(Msg::CBaseMessage& peerMessage, int line = kManagerLine)
    {
        Msg::CSignalSCRemoteInfoEvent info;
        info.lineId = line;
        info.text = peerMessage.Serialize();
        Deliver(info);
    }

    // Waiting, then an outbound session whose peer has answered the INVITE and the registration.
    void RegisteredOutbound()
    {
        // Puts the manager into the waiting state, from which a new outbound session may start.
        manager->Cleanup(true);
        ASSERT_EQ(manager->CreateSharedControlSession(), CSharedControlManager::eResultConnecting);
        // Must name the line that StartSCSession returned, since that ties the answer to the
        // dialog just opened.
        Msg::CSignalSCRemoteConnectEvent connect;
        connect.lineId = kManagerLine;
        Deliver(connect);
        Msg::CRegisterApplicationResponse answer;
        answer.clientId = 9;
        DeliverInfo(answer);
        ASSERT_EQ(manager->GetState(), Control::SharedControl::eManagerActive);
        // Forgets the INVITE and the registration traffic, so tests count what follows from zero.
        Facade().Clear();
    }

    // Everything posted before now has reached the test's collector.
    void Drain()
    {
        // A marker message closes the sequence: once it has arrived, the messages posted before it
        // have arrived too.
        Msg::CLoginStatusEvent marker;
        // A fresh number for each call, so a marker left in the collector by an earlier Drain
        // cannot end this wait too soon.
        marker.targetId = ++m_nMarker;
        CCoreMsgManager::Instance()->PutMessage(&marker, 0);
        const int wanted = m_nMarker;
        ASSERT_TRUE(bus->WaitUntil([wanted](const auto& messages) {
            for (const auto& message : messages)
                if (message->messageType == Msg::CLoginStatusEvent::kType && message->targetId == wanted)
                    return true;
            return false;
        }));
    }
    // Drains first, so an empty result means nothing was posted, not that it was still on its way.
    // Reading the collector directly with Of is right just after such a drain.
    template <typename T>
    std::vector<T> Posted()
    {
        Drain();
        return bus->Of<T>();
    }

    std::unique_ptr<RuntimeTest::CConfigHome> home;
    std::unique_ptr<RuntimeTest::CBusCollector> bus;
    // Owned by the fixture and handed to the manager as a raw pointer, so it has to outlive the
    // manager; TearDown deletes the manager while this member still exists.
    CFakeHost signaling;
    std::unique_ptr<CSharedControlManager> manager;
    int m_nMarker = 0;
};

TEST_F(SharedControlManagerTest, OutboundHandshakeReleasesTheLoginQueue)
{
    manager->Cleanup(true); // waiting, as after Initialize
    Msg::CZTFFeaturesListRequest features;
    features.clientId = 3;
    Deliver(features);
    // Sent while waiting, this request is dropped instead of queued, which leaves the queue at 1
    // for the feature request. Its source queue is the collector's, so an answer to it would show
    // in the last check of the test.
    Msg::CCreateSessionRequest create;
    create.clientId = 3;
    create.sourceQueueId = bus->QueueId();
    Deliver(create);
    EXPECT_EQ(manager->GetLoginQueueSize(), 1) << "only the login requests wait";

    ASSERT_EQ(manager->CreateSharedControlSession(), CSharedControlManager::eResultConnecting);
    // A second call while connecting gives the same result without a second INVITE; the exact call
    // list below proves it.
    EXPECT_EQ(manager->CreateSharedControlSession(), CSharedControlManager::eResultConnecting);
    EXPECT_EQ(Facade().Calls(),
              std::vector<std::string>{"StartSCSession " + Narrow(kPeerContact) + ";kelvane-shared-control"});
    EXPECT_EQ(manager->GetLoginQueueSize(), 0) << "a new dialog starts with an empty login queue";
    Deliver(features); // the client asks again while the dialog is set up

    Msg::CSignalSCRemoteConnectEvent connect;
    connect.lineId = kManagerLine;
    Deliver(connect);
    // Just the registration request has gone out by now. The queued feature request is held back
    // until the peer answers the registration.
    auto sent = Facade().Sent();
    ASSERT_EQ(sent.size(), 1u);
    for (const char* part :
         {"<RegisterApplicationRequest", "<applicationName>SharedControl</applicationName>", "<targetId>-2</targetId>",
          "<supportsSessionReflection>true", "<supportsContactsReflection>true"})
        EXPECT_TRUE(HasPart(sent[0], part)) << part << " in " << sent[0];
    EXPECT_FALSE(HasPart(sent[0], "supportsButtonReflection")) << sent[0];

    Msg::CRegisterApplicationResponse answer;
    answer.clientId = 9;
    DeliverInfo(answer);
    EXPECT_EQ(manager->GetState(), Control::SharedControl::eManagerActive);
    EXPECT_EQ(manager->GetSessionState(0), CSharedControlSession::eRegistered);
    sent = Facade().Sent();
    // The registration request, then the released feature request, then the manager's own download
    // request, in that order.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(HasPart(sent[1], "<ZTFFeaturesListRequest")) << sent[1];
    EXPECT_TRUE(HasPart(sent[2], "<RemoteDataDownloadRequest")) << sent[2];
    EXPECT_TRUE(HasPart(sent[2], "EndpointInfo")) << sent[2];
    EXPECT_EQ(manager->CreateSharedControlSession(), CSharedControlManager::eResultOk);
    // One StartSCSession and three SendData calls make 4; another INVITE would make 5.
    EXPECT_EQ(Facade().Calls().size(), 4u) << "no second INVITE";
    EXPECT_TRUE(Posted<Msg::CBaseResponse>().empty()) << "a dropped create-session is not answered";
}

TEST_F(SharedControlManagerTest, WhatAnActiveManagerReflects)
{
    RegisteredOutbound();
    auto button = [](Msg::etBUTTON which) {
        auto press = std::make_unique<Msg::CButtonPressedEvent>();
        press->button = which;
        return press;
    };
    // The two uses differ in the client id alone, which shows that 0 is what stops the reflection.
    auto create = [](int clientId) {
        auto request = std::make_unique<Msg::CCreateSessionRequest>();
        request->clientId = clientId;
        request->remoteAddress = L"2001";
        return request;
    };
    // Each row builds its message when its turn comes and says whether the peer should receive it.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Msg::CBaseMessage>()> make;
        bool reflected;
    };
    const Case cases[] = {
        {"select button", [&] { return button(Msg::eBUTTON_SELECT); }, true},
        {"menu button", [&] { return button(Msg::eBUTTON_MENU); }, false},
        {"page down button", [&] { return button(Msg::eBUTTON_PAGE_DOWN); }, false},
        {"create session of a client", [&] { return create(3); }, true},
        {"create session without a client", [&] { return create(0); }, false},
        {"set settings", [] { return std::make_unique<Msg::CSetSettingsRequest>(); }, false},
        {"login status", [] { return std::make_unique<Msg::CLoginStatusEvent>(); }, false},
        {"feature list", [] { return std::make_unique<Msg::CZTFFeaturesListRequest>(); }, true},
    };
    for (const Case& c : cases) {
        // Without this the sends of earlier rows would add up and the count of 0 or 1 would be
        // wrong.
        Facade().Clear();
        auto message = c.make();
        Deliver(*message);
        EXPECT_EQ(Facade().Sent().size(), c.reflected ? 1u : 0u) << c.name;
    }
}

// A location dial plan under which "1234" is dialled as "91234".
void SetLocationDialPlan()
{
    // "1234" has 4 digits, which matches neither the extension length 5 nor the national length
    // 10. The result the tests expect is the outside line code 9 put in front: "91234".
    auto* config = Config::CConfigurationManager::Instance();
    for (auto [id, value] : {std::pair{Config::eDialPlanOutsideLineAccessCode, L"9"},
                             {Config::eDialPlanCountryCode, L"1"},
                             {Config::eDialPlanLongDistanceAccessCode, L"1"},
                             {Config::eDialPlanAreaCode, L"555"},
                             {Config::eDialPlanNationalPhoneNumbLengthList, L"10"},
                             {Config::eDialPlanExtensionLengthList, L"5"}})
        ASSERT_EQ(config->SetParameter(id, Utils::CStringW(value)), 0) << id;
}

// The peer dials what this phone would dial: the rules are applied before the request is reflected,
// and only when the client asked for them.
TEST_F(SharedControlManagerTest, ReflectedCreateSessionCarriesTheDialledNumber)
{
    // The plan has to be in the configuration before RetrieveDialingRules loads the rules from it.
    SetLocationDialPlan();
    Control::CDialingRulesMgr* rules = Control::CDialingRulesMgr::Instance();
    ASSERT_NE(rules, nullptr);
    rules->RetrieveDialingRules();
    // Checks the rules by themselves first, so that a failure further down points to the
    // reflection and not to the dial plan.
    ASSERT_EQ(Narrow(rules->ApplyDialingRulesToNumber(L"1234")), "91234");
    RegisteredOutbound();
    for (bool apply : {true, false}) {
        const std::string sent = ReflectCreateSession(apply);
        EXPECT_TRUE(HasPart(sent, apply ? "<remoteAddress>91234</remoteAddress>" : "<remoteAddress>1234</remoteAddress>"))
            << apply << " " << sent;
        // The number already carries the prefix when the rules were applied. A request that still
        // asked for the rules could have the peer apply them a second time.
        EXPECT_FALSE(HasPart(sent, "<applyDialingRules>true")) << sent;
    }
    // The rules manager stays: once destroyed it is never built again in this process.
}

// The first call after start-up, before anything else has asked for the dialling rules: the
// reflected request makes the rules manager and carries the dialled number.
TEST_F(SharedControlManagerTest, TheFirstReflectedCreateSessionMakesTheDialingRules)
{
    // As after a new start of the core: no rules manager yet, and one may be built.
    Control::CDialingRulesMgr::Destroy();
    // Destroy on its own bars a new instance for the rest of the process; this lifts the bar so
    // the reflected request can build one.
    Control::CDialingRulesMgr::Reopen();
    ASSERT_EQ(Control::CDialingRulesMgr::InstanceIfExists(), nullptr);
    SetLocationDialPlan();
    RegisteredOutbound();
    const std::string sent = ReflectCreateSession(true);
    EXPECT_TRUE(HasPart(sent, "<remoteAddress>91234</remoteAddress>")) << sent;
    // The test itself never calls Instance(), so the manager's handling of the request made this
    // object.
    EXPECT_NE(Control::CDialingRulesMgr::InstanceIfExists(), nullptr);
}

TEST_F(SharedControlManagerTest, FailedSendEndsSharedControlAfterAnsweringNotRegistered)
{
    RegisteredOutbound();
    // A result of 1 ends shared control. Compare 53 in the resend test, where the text is kept and
    // the dialog stays.
    Facade().sendResults = {1};
    Msg::CZTFFeaturesListRequest features;
    features.clientId = 3;
    features.requestId = 41;
    features.sourceQueueId = bus->QueueId();
    Deliver(features);
    // The send failed: the manager ended at the end of that message.
    EXPECT_EQ(manager->GetState(), Control::SharedControl::eManagerWaiting);
    EXPECT_EQ(manager->GetSessionCount(), 0);
    EXPECT_EQ(Facade().Calls().back(), "EndSession " + std::to_string(kManagerLine));
    // The request named the collector's queue as its source, yet no base response reaches it: the
    // failed send ends the dialog without one.
    EXPECT_TRUE(Posted<Msg::CBaseResponse>().empty());
}

TEST_F(SharedControlManagerTest, EndingStateAnswersOneRequestWithNotRegistered)
{
    RegisteredOutbound();
    // The remembered signalling manager deactivates.
    Msg::CFeatureSetDiscovered discovered;
    Deliver(discovered);
    // Activation has to come before the deactivation, because the manager reacts to the loss of a
    // signalling manager it has remembered.
    Msg::CSMActivationCompleteEvent activated;
    Deliver(activated);
    Msg::CSMDeactivationCompleteEvent deactivated;
    Deliver(deactivated);
    // Deactivation alone leaves the manager in the ending state. The next request is what
    // completes the end: it is answered, and the manager then returns to waiting with no session.
    EXPECT_EQ(manager->GetState(), Control::SharedControl::eManagerEnding);
    Msg::CZTFFeaturesListRequest features;
    features.requestId = 42;
    features.sourceQueueId = bus->QueueId();
    Deliver(features);
    auto responses = Posted<Msg::CBaseResponse>();
    ASSERT_EQ(responses.size(), 1u);
    // The answer repeats the id of the request, so the client can match the refusal to what it
    // asked.
    EXPECT_EQ(responses[0].requestId, 42);
    EXPECT_EQ(responses[0].statusCode, 15);
    EXPECT_EQ(responses[0].reason, Utils::CStringW(L"Not registered"));
    EXPECT_EQ(manager->GetState(), Control::SharedControl::eManagerWaiting);
    EXPECT_EQ(manager->GetSessionCount(), 0);
}

TEST_F(SharedControlManagerTest, IncomingDialogOnlyFromThePairedDeviceAndNeverOverARegisteredOne)
{
    manager->Cleanup(true);
    // Each dialog in this test gets a line of its own, so the recorded calls show which one was
    // denied or answered.
    auto incoming = [](int line, bool fromProxy, const wchar_t* contact) {
        Msg::CSignalSCIncomingSessionEvent event;
        event.lineId = line;
        event.fromProxy = fromProxy;
        event.to = L"sips:alice@127.0.0.1;kelvane-shared-control";
        Msg::CURLData url;
        url.url = contact;
        event.contacts.AddURLDataElement(url);
        return event;
    };
    // Right contact but not through the proxy: refused with 403 (Forbidden).
    auto notProxy = incoming(6, false, L"sip:alice@192.0.2.8:5062;transport=tls");
    Deliver(notProxy);
    // Through the proxy but with another contact: refused as well. Both conditions must hold for a
    // dialog to be accepted.
    auto otherContact = incoming(7, true, L"sip:mallory@192.0.2.9:5062;transport=tls");
    Deliver(otherContact);
    EXPECT_EQ(Facade().Calls(), (std::vector<std::string>{"DenySession 6 403", "DenySession 7 403"}));
    EXPECT_EQ(manager->GetSessionCount(), 0);

    auto paired = incoming(8, true, L"sip:alice@192.0.2.8:5062;transport=tls");
    Deliver(paired);
    EXPECT_EQ(Facade().Calls().back(), "AnswerCallSession 8");
    // On an incoming dialog the roles turn round: the peer sends the registration request and the
    // manager answers it. The session counts as registered after that, not when the call is
    // answered.
    Msg::CRegisterApplicationRequest registration;
    registration.requestId = 12;
    registration.hasSupportsSessionReflection = true;
    registration.supportsSessionReflection = true;
    DeliverInfo(registration, 8);
    ASSERT_EQ(manager->GetSessionState(0), CSharedControlSession::eRegistered);
    ASSERT_FALSE(Facade().Sent().empty());
    EXPECT_TRUE(HasPart(Facade().Sent().back(), "<RegisterApplicationResponse")) << Facade().Sent().back();

    // Same device and contact as the accepted dialog, so the refusal comes from the existing
    // registration. The code is 486 (Busy Here) instead of 403.
    auto again = incoming(9, true, L"sip:alice@192.0.2.8:5062;transport=tls");
    Deliver(again);
    EXPECT_EQ(Facade().Calls().back(), "DenySession 9 486");
    EXPECT_EQ(manager->GetSessionCount(), 1);
    EXPECT_EQ(manager->GetSessionState(0), CSharedControlSession::eRegistered) << "the registered dialog stays";

    // The peer's session event reaches the local bus; its settings write and shutdown do not.
    Msg::CSessionEndedEvent event;
    event.connectionId = 3;
    DeliverInfo(event, 8);
    Msg::CSetSettingsRequest settings;
    DeliverInfo(settings, 8);
    Msg::CShutdownRequest shutdown;
    DeliverInfo(shutdown, 8);
    // Posted drains the bus, so the two direct Of checks at the end see the result of the later
    // messages as well.
    auto posted = Posted<Msg::CSessionEndedEvent>();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].connectionId, 3);
    // The event is posted under the manager's own queue id, which marks it as coming from the
    // manager.
    EXPECT_EQ(posted[0].sourceQueueId, manager->GetListnerQueueID());
    EXPECT_TRUE(bus->Of<Msg::CSetSettingsRequest>().empty());
    EXPECT_TRUE(bus->Of<Msg::CShutdownRequest>().empty());
}

TEST_F(SharedControlManagerTest, RemoteDisconnectLogsOffOnlyForTheOutboundDialog)
{
    RegisteredOutbound();
    Msg::CSignalSCRemoteDisconnectEvent gone;
    gone.lineId = kManagerLine;
    Deliver(gone);
    EXPECT_EQ(manager->GetSessionCount(), 0);
    // Losing the dialog this phone opened turns into one logoff request that is both forced and
    // marked as the user's.
    auto logoffs = Posted<Msg::CLogoffRequest>();
    ASSERT_EQ(logoffs.size(), 1u);
    EXPECT_TRUE(logoffs[0].forceLogoff);
    EXPECT_TRUE(logoffs[0].userLogoff);

    // Removes the logoff of the first half, which would otherwise be found again by the last
    // check.
    bus->Clear();
    Msg::CSignalSCIncomingSessionEvent incoming;
    incoming.lineId = 8;
    incoming.fromProxy = true;
    Msg::CURLData url;
    url.url = kPeerContact;
    incoming.contacts.AddURLDataElement(url);
    Deliver(incoming);
    // The session exists as soon as the incoming call is accepted, before any registration.
    ASSERT_EQ(manager->GetSessionCount(), 1);
    // The same event with the other line: an incoming dialog is dropped without a logoff.
    gone.lineId = 8;
    Deliver(gone);
    EXPECT_EQ(manager->GetSessionCount(), 0);
    EXPECT_TRUE(Posted<Msg::CLogoffRequest>().empty());
}

TEST_F(SharedControlManagerTest, OtherLoginModesIgnoreEverything)
{
    // Changed after SetUp built the manager in mode 2, so the mode must be read when a message is
    // handled, not stored at construction.
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 1), 0);
    manager->Cleanup(true);
    Msg::CZTFFeaturesListRequest features;
    Deliver(features);
    // This dialog would be accepted in mode 2, so the mode alone explains why it is ignored. The
    // empty call list shows that it is not even denied.
    Msg::CSignalSCIncomingSessionEvent incoming;
    incoming.lineId = 8;
    incoming.fromProxy = true;
    Msg::CURLData url;
    url.url = kPeerContact;
    incoming.contacts.AddURLDataElement(url);
    Deliver(incoming);
    EXPECT_EQ(manager->GetLoginQueueSize(), 0);
    EXPECT_EQ(manager->GetSessionCount(), 0);
    EXPECT_TRUE(Facade().Calls().empty());
}

// Outside shared-control mode every call's signal and session events stay off the manager's queue;
// the mode is read at each post, so the queue follows each change. The rare events are taken in
// every mode.
TEST_F(SharedControlManagerTest, ItsQueueTakesCallEventsOnlyInSharedControlMode)
{
    ASSERT_TRUE(manager->Initialize(&signaling));
    std::shared_ptr<CMessageQueue> queue = CCoreMsgManager::Instance()->ShareQueue(manager->GetListnerQueueID());
    ASSERT_NE(queue, nullptr);
    // Asks the queue's filter without posting anything, so no handler runs and the answer is
    // immediate.
    auto takes = [&queue](const Msg::CBaseMessage& message) {
        return queue->TakesBroadcast(static_cast<int>(message.messageCategory), message.messageType);
    };
    // Ends on 2 again to show that the filter opens once more after it has been closed by modes 1
    // and 3.
    for (int mode : {2, 1, 3, 2}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, mode), 0);
        const bool shared = mode == 2;
        // Held here (it is recursive), so that no other thread holds it at a check: the filter
        // then takes every broadcast and leaves the choice to the handler (below).
        Utils::CSyncAutoLock store(Config::CConfigurationManager::m_Lock);
        EXPECT_EQ(takes(Msg::CSignalIncomingCallEvent()), shared);
        EXPECT_EQ(takes(Msg::CSignalRemoteAlertEvent()), shared);
        EXPECT_EQ(takes(Msg::CIncomingSessionEvent()), shared);
        EXPECT_EQ(takes(Msg::CCreateSessionRequest()), shared);
        // These four are accepted whatever the mode; the handler decides what to do with them.
        EXPECT_TRUE(takes(Msg::CFeatureSetDiscovered()));
        EXPECT_TRUE(takes(Msg::CSignalSCIncomingSessionEvent()));
        EXPECT_TRUE(takes(Msg::CLogoffRequest()));
        EXPECT_TRUE(takes(Msg::CZTFFeaturesListRequest()));
    }
    // While the configuration is busy on another thread, a call event is taken in any mode.
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 1), 0);
    // The first promise reports that the other thread holds the lock, the second lets it go.
    // Without the first, the check could run before the lock is taken.
    std::promise<void> held, done;
    std::thread busy([&] {
        Utils::CSyncAutoLock store(Config::CConfigurationManager::m_Lock);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    // The mode is 1, yet the event is taken, because the filter does not wait for a busy
    // configuration. EXPECT is used so that a failure still reaches the join; leaving with a
    // joinable thread would terminate the process.
    EXPECT_TRUE(takes(Msg::CSignalIncomingCallEvent()));
    // Must come before the join, or both threads would wait for each other.
    done.set_value();
    busy.join();
    Utils::CSyncAutoLock store(Config::CConfigurationManager::m_Lock);
    EXPECT_FALSE(takes(Msg::CSignalIncomingCallEvent()));
}

// Through the bus: a client's request posted outside shared-control mode is not reflected, the
// next one after the mode comes back is.
TEST_F(SharedControlManagerTest, ReflectsFromTheBusOnlyWhatWasPostedInSharedControlMode)
{
    ASSERT_TRUE(manager->Initialize(&signaling));
    RegisteredOutbound();
    auto post = [](const wchar_t* number) {
        Msg::CCreateSessionRequest create;
        create.clientId = 3;
        create.remoteAddress = number;
        CCoreMsgManager::Instance()->PutMessage(&create, 0);
    };
    // The mode is switched back right after the post. This works as a test because the choice is
    // made when the message is posted, not when the listener reads it.
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 1), 0);
    post(L"2001");
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 2), 0);
    post(L"2002");
    // The queue is first in, first out: a first request taken would be reflected before this one.
    ASSERT_TRUE(Eventually([&] { return !Facade().Sent().empty(); }));
    const auto sent = Facade().Sent();
    // The reflected request is the one for 2002, so the one for 2001 did not enter the queue.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(HasPart(sent[0], "2002")) << sent[0];
}

TEST_F(SharedControlManagerTest, ResendQueueHoldsTextsWhileAnInfoIsOutstanding)
{
    RegisteredOutbound();
    // Request 50 goes out, while 51 and 52 are refused with 53 and kept in the resend queue, which
    // then holds 2.
    Facade().sendResults = {0, 53, 53};
    for (int i = 0; i < 3; ++i) {
        Msg::CZTFFeaturesListRequest features;
        features.requestId = 50 + i;
        Deliver(features);
    }
    EXPECT_EQ(manager->GetResendQueueSize(0), 2);
    // The answer to the outstanding INFO releases one kept text, not the whole queue, so 1
    // remains.
    Msg::CSignalSCInfoResponseEvent answered;
    answered.lineId = kManagerLine;
    answered.responseCode = 200;
    Deliver(answered);
    EXPECT_EQ(manager->GetResendQueueSize(0), 1);
    auto sent = Facade().Sent();
    // Refused attempts are recorded too: 50, 51, 52 and then 51 again. The oldest kept text goes
    // first, and its send succeeds because the scripted results are used up.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(HasPart(sent[3], "<requestId>51</requestId>")) << sent[3];
}

// On the listener thread, from bus messages: a logoff ends the dialog but the listener stays, so
// the next login in shared-control mode is served without a new Initialize.
TEST_F(SharedControlManagerTest, LogoffLeavesTheManagerServingTheNextLogin)
{
    ASSERT_TRUE(manager->Initialize(&signaling));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Needed for the second round: both waits below look for the same calls as in the first
        // and would match the old records.
        Facade().Clear();
        ASSERT_EQ(manager->CreateSharedControlSession(), CSharedControlManager::eResultConnecting);
        Msg::CSignalSCRemoteConnectEvent connect;
        connect.lineId = kManagerLine;
        CCoreMsgManager::Instance()->PutMessage(&connect, 0);
        // Waits for the manager's registration request before the peer's answer is posted, as a
        // real peer could not answer earlier.
        ASSERT_TRUE(Facade().WaitForCall("SendData 5 3"));
        Msg::CRegisterApplicationResponse answer;
        Msg::CSignalSCRemoteInfoEvent info;
        info.lineId = kManagerLine;
        info.text = answer.Serialize();
        CCoreMsgManager::Instance()->PutMessage(&info, 0);
        // The state changes on the listener thread, so it is polled before the logoff is posted.
        ASSERT_TRUE(Eventually([&] { return manager->GetState() == Control::SharedControl::eManagerActive; }));
        Msg::CLogoffRequest logoff;
        CCoreMsgManager::Instance()->PutMessage(&logoff, 0);
        ASSERT_TRUE(Facade().WaitForCall("EndSession 5"));
        EXPECT_EQ(manager->GetSessionCount(), 0);
        EXPECT_EQ(manager->GetState(), Control::SharedControl::eManagerWaiting);
    }
}

// The paired device as a client of a remote video adaptor: admitted while its session is
// registered, asked only what waits on it, and heard only when it answers such a question.
class PairedDeviceClientTest : public SharedControlManagerTest {
protected:
    // The device registers its video capabilities, claiming another client's id; the bus client id
    // the manager stamped on the request is returned.
    int RegisterCapabilities(int line = kManagerLine)
    {
        Msg::CRegisterMediaCapabilitiesRequest capabilities;
        // An id the device claims for itself. The manager must replace it with the one it
        // assigned, which callers check by expecting more than 1.
        capabilities.clientId = 1;
        capabilities.requestId = 700;
        Msg::CMediaFormat format;
        format.payloadType = 96;
        capabilities.mediaFormats.Add(format);
        DeliverInfo(capabilities, line);
        auto posted = Posted<Msg::CRegisterMediaCapabilitiesRequest>();
        // ASSERT macros cannot be used in a function that returns a value, so the failure is added
        // by hand. The 0 returned then fails a caller's check for an id above 1.
        if (posted.size() != 1u) {
            ADD_FAILURE() << posted.size() << " capability registrations posted";
            return 0;
        }
        EXPECT_EQ(posted[0].sourceQueueId, manager->GetListnerQueueID());
        // Keeps the registration from being counted by later checks of the collector.
        bus->Clear();
        return posted[0].clientId;
    }
    // Admission is looked up by client id together with the manager's queue id, so it holds for
    // this pair and not for the id alone.
    bool Admitted(int clientId)
    {
        return Bus::CRemoteRequestRegistry::Instance().IsAdmittedClient(clientId, manager->GetListnerQueueID());
    }
    std::vector<Msg::CClientDisconnectedEvent> Disconnects() { return Posted<Msg::CClientDisconnectedEvent>(); }
};

TEST_F(PairedDeviceClientTest, AdmittedWhileRegisteredAndForgottenWithItsSession)
{
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    // Four ways for the session to end. Each must withdraw the admission and announce the
    // disconnect exactly once.
    const Case cases[] = {
        {"remote BYE",
         [this] {
             Msg::CSignalSCRemoteDisconnectEvent gone;
             gone.lineId = kManagerLine;
             Deliver(gone);
         }},
        {"logoff",
         [this] {
             Msg::CLogoffRequest logoff;
             Deliver(logoff);
         }},
        {"unregistration",
         [this] {
             Msg::CUnregisterApplicationRequest unregister;
             DeliverInfo(unregister);
         }},
        {"manager deleted", [this] { manager.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the manager after a row that deleted it, so the rows can stand in any order.
        if (!manager) {
            manager = std::make_unique<CSharedControlManager>(&signaling);
            manager->SetSharedControlURIs(kOwnAddress, kPeerContact);
        }
        RegisteredOutbound();
        bus->Clear();
        const int clientId = RegisterCapabilities();
        ASSERT_GT(clientId, 1) << "the device cannot take another client's id";
        // Read before the session ends, because one row deletes the manager. For the same reason
        // the check afterwards asks the registry directly instead of calling Admitted.
        const int queue = manager->GetListnerQueueID();
        EXPECT_TRUE(Admitted(clientId));
        c.end();
        EXPECT_FALSE(Bus::CRemoteRequestRegistry::Instance().IsAdmittedClient(clientId, queue));
        auto gone = Disconnects();
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0].disconnectedClientId, clientId);
        bus->Clear();
    }
}

TEST_F(PairedDeviceClientTest, InboundDeviceIsAdmittedUnderTheIdItWasGiven)
{
    manager->Cleanup(true);
    Msg::CSignalSCIncomingSessionEvent incoming;
    incoming.lineId = 8;
    incoming.fromProxy = true;
    Msg::CURLData url;
    url.url = kPeerContact;
    incoming.contacts.AddURLDataElement(url);
    Deliver(incoming);
    Msg::CRegisterApplicationRequest registration;
    registration.requestId = 12;
    DeliverInfo(registration, 8);
    ASSERT_FALSE(Facade().Sent().empty());
    // Kept before the capabilities are registered, so it is the answer to the registration that is
    // compared.
    const std::string answer = Facade().Sent().back();
    const int clientId = RegisterCapabilities(8);
    // The id told to the device in the registration answer must be the one stamped on its later
    // requests.
    EXPECT_TRUE(HasPart(answer, "<clientId>" + std::to_string(clientId) + "</clientId>")) << answer;
    EXPECT_TRUE(Admitted(clientId));
}

TEST_F(PairedDeviceClientTest, OnlyPendingRequestsGoOutAndOnlyTheirAnswersComeBack)
{
    RegisteredOutbound();
    const int clientId = RegisterCapabilities();
    auto& registry = Bus::CRemoteRequestRegistry::Instance();
    // Plays a local component waiting on the device: it awaits a create-session response to
    // request 77 from this client, to be delivered to the collector's queue.
    registry.Add({clientId, 77, Msg::CCreateMediaSessionResponse::kType, bus->QueueId()});

    Facade().Clear();
    Msg::CCreateMediaSessionRequest asked;
    asked.clientId = clientId;
    asked.requestId = 77;
    asked.connectionId = 4;
    Deliver(asked);
    // Differs in the request id alone. Nothing waits for 78, so it is not sent to the device.
    Msg::CCreateMediaSessionRequest notAsked = asked;
    notAsked.requestId = 78;
    Deliver(notAsked);
    auto sent = Facade().Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(HasPart(sent[0], "<CreateMediaSessionRequest")) << sent[0];
    EXPECT_TRUE(HasPart(sent[0], "<requestId>77</requestId>")) << sent[0];
    EXPECT_EQ(Facade().Calls().back(), "SendData 5 " + std::to_string(static_cast<int>(eInfoDataTypeTorvix)));

    // The core's answer to the device's own capability registration goes back to it.
    Facade().Clear();
    // Answers request 700, which RegisterCapabilities sent in the device's name. It goes out
    // although the test added no entry for it to the registry.
    Msg::CRegisterMediaCapabilitiesResponse registered;
    registered.clientId = clientId;
    registered.requestId = 700;
    Deliver(registered);
    ASSERT_EQ(Facade().Sent().size(), 1u);
    EXPECT_TRUE(HasPart(Facade().Sent()[0], "<RegisterMediaCapabilitiesResponse")) << Facade().Sent()[0];

    struct Answer {
        const char* name;
        int clientId;
        int requestId;
        bool start; // a start-session answer instead of the awaited create-session one
        bool delivered;
    };
    // Each of the first three rows changes one part of the awaited key: request id, client id or
    // response type. One mismatch is enough for the answer to be dropped.
    const Answer answers[] = {
        {"another request id", clientId, 79, false, false},
        {"another client id", clientId + 1, 77, false, false},
        {"another response type", clientId, 77, true, false},
        {"the awaited answer", clientId, 77, false, true},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        bus->Clear();
        std::unique_ptr<Msg::CBaseResponse> response;
        if (a.start)
            response = std::make_unique<Msg::CStartMediaSessionResponse>();
        else
            response = std::make_unique<Msg::CCreateMediaSessionResponse>();
        response->clientId = a.clientId;
        response->requestId = a.requestId;
        // Goes in as INFO text from the device, so the ids are those the device claims and must
        // match the pending entry.
        DeliverInfo(*response);
        auto created = Posted<Msg::CCreateMediaSessionResponse>();
        EXPECT_TRUE(Posted<Msg::CStartMediaSessionResponse>().empty());
        ASSERT_EQ(created.size(), a.delivered ? 1u : 0u);
        if (a.delivered) {
            EXPECT_EQ(created[0].requestId, 77);
            EXPECT_EQ(created[0].clientId, clientId);
        }
    }
    // The waiter gives up. The same answer that was delivered a moment ago is now dropped, so
    // delivery depends on the entry and not on the device being admitted.
    registry.Remove(clientId, 77, Msg::CCreateMediaSessionResponse::kType);
    bus->Clear();
    Msg::CCreateMediaSessionResponse late;
    late.clientId = clientId;
    late.requestId = 77;
    DeliverInfo(late);
    EXPECT_TRUE(Posted<Msg::CCreateMediaSessionResponse>().empty()) << "a late answer finds no waiter";
}

} // namespace

// The bridge's message channel on the real bus: core threads post, a main-thread loop of the
// test's own runs the hand-offs, a recording service stands in for the handler groups.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/LogCapture.h"
#include "TestMainThread.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"
#include "useragent/TorvixService/EventListener/WJEventListener.h"
#include "useragent/TorvixService/MessageSender/WJMessageSender.h"
#include "useragent/TorvixService/TorvixService.h"
#include "useragent/WJCoreLogger.h"

namespace {

using UserAgentTest::CTestMainThread;

// An event that counts its live copies, so that a test can see every clone freed.
class CCountedEvent : public Msg::CBaseMessage {
public:
    CCountedEvent(Msg::etMessageCategory category, int type)
    {
        messageCategory = category;
        messageType = type;
        ++s_nLive;
    }
    CCountedEvent(const CCountedEvent& other) : Msg::CBaseMessage(other) { ++s_nLive; }
    ~CCountedEvent() override { --s_nLive; }
    CCountedEvent* Clone() const override { return new CCountedEvent(*this); }

    static inline std::atomic<int> s_nLive{0};
};

struct Handled {
    std::string group;
    int category;
    int type;
    int kind;
    int clientId;
    int requestId;
    bool onMainThread;
    int connection; // of a call's event, else -1
};

// Copies what it needs out of each message, as the service's handlers do.
class CRecordingService : public ITorvixServiceHandlers {
public:
    explicit CRecordingService(CTestMainThread& main) : m_Main(main) {}

    void processRegistrationMessages(Msg::CBaseMessage* m) override { Record("registration", m); }
    void processApplicationMessage(Msg::CBaseMessage* m) override { Record("application", m); }
    void processNetworkEvents(Msg::CBaseMessage* m) override { Record("network", m); }
    void processSignalEvents(Msg::CBaseMessage* m) override { Record("signal", m); }
    void processSessionMessages(Msg::CBaseMessage* m) override { Record("session", m); }
    void processConfigurationMessages(Msg::CBaseMessage* m) override { Record("configuration", m); }
    void processAudioEvents(Msg::CBaseMessage* m) override { Record("audio", m); }
    void processMediaMessages(Msg::CBaseMessage* m) override { Record("media", m); }
    void processVoiceMailMessage(Msg::CBaseMessage* m) override { Record("voicemail", m); }
    void processZTFMessage(Msg::CBaseMessage* m) override { Record("feature", m); }
    void processVideoEvents(Msg::CBaseMessage* m) override { Record("video", m); }

    std::vector<Handled> handled;
    // What each message costs the main thread.
    std::chrono::microseconds cost{0};

private:
    void Record(const char* group, Msg::CBaseMessage* m)
    {
        int requestId = -1;
        if (auto* response = dynamic_cast<Msg::CBaseResponse*>(m))
            requestId = response->requestId;
        int connection = -1;
        if (auto* offer = dynamic_cast<Msg::CIncomingSessionEvent*>(m))
            connection = offer->connectionId;
        else if (auto* end = dynamic_cast<Msg::CSessionEndedEvent*>(m))
            connection = end->connectionId;
        else if (auto* video = dynamic_cast<Msg::CSessionMediaVideoActivityEvent*>(m))
            connection = video->connectionId;
        handled.push_back({group, m->messageCategory, m->messageType, m->messageKind, m->clientId, requestId,
                           m_Main.isMainThread(), connection});
        for (const auto until = std::chrono::steady_clock::now() + cost; std::chrono::steady_clock::now() < until;) {
        }
    }
    CTestMainThread& m_Main;
};

class BridgeChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh bus: no queue of an earlier test takes clones of the counted events.
        CCoreMsgManager::Destroy();
        WJCoreLogger::resetForTesting();
        WJCoreLogger::setUseNSLogFallbackLogging(false);
        ASSERT_TRUE(listener.Initialize());
        ASSERT_TRUE(listener.Start());
        ASSERT_GT(listener.GetQueueId(), 0);
    }
    void TearDown() override
    {
        listener.End();
        main.RunPending();
        CCoreMsgManager::Destroy();
        WJCoreLogger::resetForTesting();
    }
    static bool Broadcast(Msg::etMessageCategory category, int type, int clientId = 0)
    {
        CCountedEvent event(category, type);
        event.clientId = clientId;
        return CCoreMsgManager::Instance()->PutMessage(&event, 0);
    }

    // A call's offer, end and video activity, as the core broadcasts them.
    static bool Offer(int call)
    {
        Msg::CIncomingSessionEvent event;
        event.connectionId = call;
        return CCoreMsgManager::Instance()->PutMessage(&event, 0);
    }
    static bool End(int call)
    {
        Msg::CSessionEndedEvent event;
        event.connectionId = call;
        return CCoreMsgManager::Instance()->PutMessage(&event, 0);
    }
    static bool Video(int call)
    {
        Msg::CSessionMediaVideoActivityEvent event;
        event.connectionId = call;
        return CCoreMsgManager::Instance()->PutMessage(&event, 0);
    }
    using Calls = std::vector<std::pair<int, int>>;
    static constexpr int kOffer = Msg::CIncomingSessionEvent::kType;
    static constexpr int kEnd = Msg::CSessionEndedEvent::kType;
    static constexpr int kVideo = Msg::CSessionMediaVideoActivityEvent::kType;
    // What the handlers took: type and call.
    Calls Seen() const
    {
        Calls out;
        for (const Handled& h : service.handled)
            out.emplace_back(h.type, h.connection);
        return out;
    }

    CTestMainThread main;
    CRecordingService service{main};
    WJEventListener listener{&service, main};
};

TEST_F(BridgeChannel, ElevenCategoriesReachTheirHandlerGroupsAndNoOtherCategoryArrives)
{
    const std::map<int, std::string> groups = {
        {Msg::ctREG, "registration"}, {Msg::ctAPP, "application"},   {Msg::ctNET, "network"},
        {Msg::ctSIG, "signal"},       {Msg::ctSESSION, "session"},   {Msg::ctCONFIG, "configuration"},
        {Msg::ctAUDIO, "audio"},      {Msg::ctMEDIA, "media"},       {Msg::ctVOICEMAIL, "voicemail"},
        {Msg::ctFEATURE, "feature"},  {Msg::ctVIDEODISP, "video"}};
    // Every category of the bus, the timer's and presence's among them; a last registration event
    // marks the end, so anything wrongly delivered would have arrived before it.
    for (int category = 0; category < Msg::kMessageCategoryCount; ++category)
        Broadcast(static_cast<Msg::etMessageCategory>(category), 100 + category);
    Broadcast(Msg::ctREG, 999);

    ASSERT_TRUE(main.RunUntil([&] { return service.handled.size() >= groups.size() + 1; }));
    ASSERT_EQ(service.handled.size(), groups.size() + 1);
    for (size_t i = 0; i + 1 < service.handled.size(); ++i) {
        const Handled& h = service.handled[i];
        ASSERT_TRUE(groups.count(h.category)) << "category " << h.category << " was delivered";
        EXPECT_EQ(h.group, groups.at(h.category));
        EXPECT_EQ(h.type, 100 + h.category);
        EXPECT_TRUE(h.onMainThread);
    }
    EXPECT_EQ(service.handled.back().type, 999);
    EXPECT_EQ(CCountedEvent::s_nLive.load(), 0);
}

TEST_F(BridgeChannel, EachCoreThreadsMessagesAreHandledInItsOrderOnTheMainThread)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 400;
    const Msg::etMessageCategory categories[] = {Msg::ctREG, Msg::ctSESSION, Msg::ctAUDIO, Msg::ctVIDEODISP,
                                                 Msg::ctFEATURE};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([t, &categories] {
            for (int i = 0; i < kPerThread; ++i)
                Broadcast(categories[(i + t) % 5], i, t);
        });
    const bool all = main.RunUntil([&] { return service.handled.size() >= size_t(kThreads * kPerThread); });
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(all);

    std::vector<int> next(kThreads, 0);
    for (const Handled& h : service.handled) {
        ASSERT_TRUE(h.onMainThread);
        ASSERT_GE(h.clientId, 0);
        ASSERT_LT(h.clientId, kThreads);
        EXPECT_EQ(h.type, next[h.clientId]) << "thread " << h.clientId << " out of order";
        next[h.clientId] = h.type + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread);
    EXPECT_EQ(CCountedEvent::s_nLive.load(), 0);
}

// A call offered and ended before the main thread took the offer never reaches it, nor what
// came between for that call; a call whose offer was taken hears its end as ever, and the other
// calls' messages keep their order.
TEST_F(BridgeChannel, ACallEndedBeforeTheWindowTookItsOfferNeverReachesTheWindow)
{
    ASSERT_TRUE(Offer(5));
    ASSERT_TRUE(Video(5));
    ASSERT_TRUE(Offer(6));
    ASSERT_TRUE(End(5));
    ASSERT_TRUE(Video(6));
    main.RunPending();
    EXPECT_EQ(Seen(), (Calls{{kOffer, 6}, {kVideo, 6}}));
    ASSERT_TRUE(End(6));
    ASSERT_TRUE(main.RunUntil([&] { return service.handled.size() == 3; }));
    EXPECT_EQ(Seen().back(), (std::pair<int, int>{kEnd, 6}));
}

// In a burst of calls (eight offers within a second: a flood) an offer waits before the window
// takes it, and one whose call ends meanwhile is never shown; what waited behind it goes on then.
// The calls before the burst are shown at once.
TEST_F(BridgeChannel, InABurstOfCallsOnlyTheCallsStillRingingReachTheWindow)
{
    for (int call = 1; call < WJMessageReceiver::kBurstOffers; ++call)
        ASSERT_TRUE(Offer(call));
    main.RunPending();
    EXPECT_EQ(service.handled.size(), size_t(WJMessageReceiver::kBurstOffers - 1));
    service.handled.clear();
    ASSERT_TRUE(Offer(20));
    ASSERT_TRUE(Offer(21));
    main.RunPending();
    EXPECT_EQ(Seen(), Calls{}) << "an offer of the burst did not wait";
    Broadcast(Msg::ctAUDIO, 4242);
    ASSERT_TRUE(End(20));
    main.RunPending();
    EXPECT_EQ(Seen(), Calls{}) << "21 waits its own hold";
    main.Advance(WJMessageReceiver::kBurstHoldSeconds);
    EXPECT_EQ(Seen(), (Calls{{kOffer, 21}, {4242, -1}}));
}

// The waits of a burst's offers run side by side: twenty offers in one burst and then a message
// of no call, and that message reaches the window within one wait of its coming, not after twenty
// waits one after the other; each offer still ringing is shown, in its order.
TEST_F(BridgeChannel, TheWaitsOfABurstsOffersOverlap)
{
    constexpr int kOffers = 20;
    for (int call = 1; call <= kOffers; ++call)
        ASSERT_TRUE(Offer(call));
    Broadcast(Msg::ctAUDIO, 4242);
    const bool reached = main.runUntil(
        [&] { return !service.handled.empty() && service.handled.back().type == 4242; },
        WJMessageReceiver::kBurstHoldSeconds + 0.2);
    EXPECT_TRUE(reached) << "the message waited behind more than one wait";
    Calls expected;
    for (int call = 1; call <= kOffers; ++call)
        expected.emplace_back(kOffer, call);
    expected.emplace_back(4242, -1);
    EXPECT_EQ(Seen(), expected);

    // A second burst while the first one's waits still run: its offers wait their own time from
    // their coming, and what follows them no longer than that.
    service.handled.clear();
    for (int call = 101; call <= 100 + kOffers; ++call)
        ASSERT_TRUE(Offer(call));
    main.RunPending();
    main.Advance(WJMessageReceiver::kBurstHoldSeconds / 2);
    for (int call = 201; call <= 200 + kOffers; ++call)
        ASSERT_TRUE(Offer(call));
    Broadcast(Msg::ctAUDIO, 4343);
    main.RunPending();
    main.Advance(WJMessageReceiver::kBurstHoldSeconds / 2);
    EXPECT_EQ(service.handled.size(), size_t(kOffers)) << "the first burst goes after its own wait";
    main.Advance(WJMessageReceiver::kBurstHoldSeconds / 2);
    ASSERT_EQ(service.handled.size(), size_t(2 * kOffers + 1));
    EXPECT_EQ(service.handled.back().type, 4343);
}

// However many messages wait, the main thread takes them a slice of time at a time and the rest at
// its next turns: what else waits on the loop is not held up behind them.
TEST_F(BridgeChannel, ABacklogIsHandedOverASliceAtATime)
{
    service.cost = std::chrono::milliseconds(1);
    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i)
        Broadcast(Msg::ctAUDIO, i);
    EXPECT_EQ(main.RunPending(), 1);
    EXPECT_LT(service.handled.size(), size_t(kMessages) / 2) << "one turn took far more than its slice";
    EXPECT_EQ(main.QueuedCount(), 1u) << "the rest is not handed over at the next turn";
    ASSERT_TRUE(main.RunUntil([&] { return service.handled.size() == size_t(kMessages); }));
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(service.handled[size_t(i)].type, i);
}

// A core manager that answers every registration request, and a bystander queue of the same
// category that must never see the answer.
class CCoreSide : public IMessageListenerObserver {
public:
    explicit CCoreSide(bool answers, const wchar_t* name) : m_bAnswers(answers)
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctREG);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(name);
        m_Listener.Run();
    }
    ~CCoreSide() override { m_Listener.End(); }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        auto* request = dynamic_cast<Msg::CBaseRequest*>(message);
        if (request != nullptr && m_bAnswers) {
            Msg::CBaseResponse response;
            response.messageCategory = Msg::ctREG;
            response.messageType = 12;
            response.statusCode = 0;
            m_Listener.SendResponse(request, &response);
        }
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Kinds.push_back(message->messageKind);
        m_Types.push_back(message->messageType);
        m_Cond.notify_all();
    }
    bool WaitForType(int type)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(m_Types.begin(), m_Types.end(), type) != m_Types.end();
        });
    }
    int Count(int kind)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return static_cast<int>(std::count(m_Kinds.begin(), m_Kinds.end(), kind));
    }

private:
    bool m_bAnswers;
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<int> m_Kinds;
    std::vector<int> m_Types;
};

TEST_F(BridgeChannel, AResponseComesBackToTheRequesterAloneWithItsRequestId)
{
    CCoreSide core(true, L"tCoreRegistration");
    CCoreSide bystander(false, L"tBystander");
    WJMessageSender sender(&listener);

    Msg::CBaseRequest request;
    request.messageCategory = Msg::ctREG;
    request.messageType = 11;
    const int first = sender.sendRequest(&request);
    const int second = sender.sendRequest(&request);
    ASSERT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(request.sourceQueueId, listener.GetQueueId());

    ASSERT_TRUE(main.RunUntil([&] { return service.handled.size() >= 2; }));
    ASSERT_EQ(service.handled.size(), 2u);
    EXPECT_EQ(service.handled[0].kind, Msg::eMessageKindResponse);
    EXPECT_EQ(service.handled[0].requestId, first);
    EXPECT_EQ(service.handled[1].requestId, second);

    // The bystander got both requests; a response wrongly sent to it would be queued before this event.
    Broadcast(Msg::ctREG, 4242);
    ASSERT_TRUE(bystander.WaitForType(4242));
    EXPECT_EQ(bystander.Count(Msg::eMessageKindRequest), 2);
    EXPECT_EQ(bystander.Count(Msg::eMessageKindResponse), 0);
    main.RunUntil([&] { return service.handled.size() >= 3; });
}

TEST_F(BridgeChannel, WhatTheServiceBroadcastsInItsOwnCategoryComesBackToIt)
{
    WJMessageSender sender(&listener);
    CCountedEvent updated(Msg::ctCONFIG, 7);
    sender.sendMessage(&updated);
    sender.sendMessage(nullptr);
    ASSERT_TRUE(main.RunUntil([&] { return !service.handled.empty(); }));
    ASSERT_EQ(service.handled.size(), 1u);
    EXPECT_EQ(service.handled[0].group, "configuration");
}

// With the service's filter, a broadcast that no handler group takes never reaches the main
// thread; what a group takes, whole categories whose groups log or hand on what they get, and
// anything sent to the queue by its id still do.
TEST(BridgeChannelFilter, OnlyBroadcastsAHandlerGroupTakesReachTheMainThread)
{
    CCoreMsgManager::Destroy();
    CTestMainThread main;
    CRecordingService service{main};
    WJEventListener listener{&service, main, &TorvixService::takesBroadcast};
    ASSERT_TRUE(listener.Initialize());
    ASSERT_TRUE(listener.Start());
    struct Case {
        Msg::etMessageCategory category;
        int type;
        bool arrives;
    };
    const Case cases[] = {
        {Msg::ctSIG, Msg::CSignalIncomingCallEvent::kMessageType, false},
        {Msg::ctSIG, Msg::CSignalNetworkErrorEvent::kMessageType, true},
        {Msg::ctSIG, Msg::CFeatureSetDiscovered::kMessageType, true},
        {Msg::ctCONFIG, 7, false},
        {Msg::ctCONFIG, Msg::CConfigurationUpdatedEvent::kType, true},
        {Msg::ctREG, 999, false},
        {Msg::ctSESSION, 999, true},
        {Msg::ctAUDIO, 999, true},
        {Msg::ctMEDIA, 999, true},
    };
    std::vector<std::pair<int, int>> expected;
    for (const Case& c : cases) {
        CCountedEvent event(c.category, c.type);
        ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&event, 0));
        if (c.arrives)
            expected.emplace_back(c.category, c.type);
    }
    // Addressed to the queue, a type the filter refuses as a broadcast arrives all the same.
    {
        CCountedEvent addressed(Msg::ctSIG, Msg::CSignalIncomingCallEvent::kMessageType);
        ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&addressed, listener.GetQueueId()));
    }
    expected.emplace_back(Msg::ctSIG, Msg::CSignalIncomingCallEvent::kMessageType);

    ASSERT_TRUE(main.RunUntil([&] { return service.handled.size() >= expected.size(); }));
    std::vector<std::pair<int, int>> handled;
    for (const Handled& h : service.handled)
        handled.emplace_back(h.category, h.type);
    EXPECT_EQ(handled, expected);
    listener.End();
    main.RunPending();
    CCoreMsgManager::Destroy();
    EXPECT_EQ(CCountedEvent::s_nLive.load(), 0) << "a refused broadcast was copied and never freed";
}

TEST(BridgeChannelRequests, BeforeStartARequestIsRefusedWithMinusOneAndLogged)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setTorvixLoggingInitialized(true);
    CTestMainThread main;
    CRecordingService service{main};
    WJEventListener listener{&service, main};
    WJMessageSender sender(&listener);

    Msg::CBaseRequest request;
    request.messageCategory = Msg::ctREG;
    request.messageName = L"LoginRequest";
    EXPECT_EQ(sender.sendRequest(&request), -1); // no queue
    listener.Initialize();
    EXPECT_EQ(sender.sendRequest(&request), -1); // a queue, not registered
    EXPECT_EQ(WJMessageSender(nullptr).sendRequest(&request), -1);
    EXPECT_EQ(sink.Count(L"Could not put the Request Message: LoginRequest"), 3);
    for (const auto& line : sink.Lines())
        if (line.text.find(L"Could not put") != std::wstring::npos) {
            EXPECT_EQ(line.category, WJCoreLogger::kCategoryUI);
            EXPECT_EQ(line.level, Utils::eLOG_ERROR);
        }

    sink.Clear();
    EXPECT_EQ(sender.sendRequest(nullptr), -1);
    EXPECT_TRUE(sink.Lines().empty());
    WJCoreLogger::resetForTesting();
    CCoreMsgManager::Destroy();
}

TEST(BridgeChannelRequests, ANullMessageIsLoggedAndDroppedOnBothSidesOfTheHandOff)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setTorvixLoggingInitialized(true);
    CTestMainThread main;
    CRecordingService service{main};
    WJEventListener listener{&service, main};

    WJMessageQueue queue(&listener, main);
    EXPECT_FALSE(queue.AddMessage(nullptr));
    EXPECT_EQ(main.QueuedCount(), 0u);
    EXPECT_TRUE(sink.Contains(L"[WJMessageQueue-AddMessage] Null message received from Torvix."));

    listener.OnMessageReceived(nullptr);
    EXPECT_TRUE(sink.Contains(L"WJEventListener::OnMessageReceived() Unable to instantiate the message object"));
    EXPECT_TRUE(service.handled.empty());
    WJCoreLogger::resetForTesting();
}

TEST_F(BridgeChannel, EndingWithHandOffsQueuedFreesEveryCloneAndCallsNoHandler)
{
    for (int i = 0; i < 50; ++i)
        Broadcast(Msg::ctSESSION, i);
    // One hand-off carries them all.
    EXPECT_EQ(main.QueuedCount(), 1u);
    EXPECT_EQ(CCountedEvent::s_nLive.load(), 50);

    ASSERT_TRUE(listener.End());
    EXPECT_EQ(listener.GetQueueId(), -1);
    Broadcast(Msg::ctSESSION, 99); // no queue any more
    EXPECT_EQ(main.QueuedCount(), 1u);

    EXPECT_EQ(main.RunPending(), 1);
    EXPECT_TRUE(service.handled.empty());
    EXPECT_EQ(CCountedEvent::s_nLive.load(), 0);
}

TEST_F(BridgeChannel, ALoopTornDownWithHandOffsQueuedFreesEveryClone)
{
    {
        CTestMainThread shortLived;
        CRecordingService other{shortLived};
        WJEventListener second{&other, shortLived};
        ASSERT_TRUE(second.Initialize());
        ASSERT_TRUE(second.Start());
        for (int i = 0; i < 20; ++i)
            Broadcast(Msg::ctAUDIO, i);
        EXPECT_EQ(shortLived.QueuedCount(), 1u);
        second.End();
        // The loop goes first here, with the listener, unrun.
    }
    main.RunPending(); // the fixture's listener got its own clones
    EXPECT_EQ(service.handled.size(), 20u);
    EXPECT_EQ(CCountedEvent::s_nLive.load(), 0);
}

TEST_F(BridgeChannel, ABusClosedUnderTheListenerLeavesNothingToFreeTwice)
{
    Broadcast(Msg::ctAPP, 1);
    CCoreMsgManager::Destroy(); // removes the queue behind the listener's back
    EXPECT_TRUE(listener.End());
    main.RunPending();
    EXPECT_TRUE(service.handled.empty());
    EXPECT_EQ(CCountedEvent::s_nLive.load(), 0);
}

} // namespace

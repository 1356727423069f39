// The bridge's hand-off to the main thread on the client's run loop: core threads broadcast on the
// real bus while the run loop's bounded wait runs the hand-offs; every message reaches its handler
// group on the main thread, in each thread's order.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Client/platform/RunLoop.h"
#include "bus/CoreMsgManager.h"
#include "message/BaseMessages.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "useragent/TorvixService/EventListener/WJEventListener.h"
#include "useragent/WJCoreLogger.h"

namespace {

class RecordingService final : public ITorvixServiceHandlers {
public:
    explicit RecordingService(Client::RunLoop& loop) : m_Loop(loop) {}
    void processRegistrationMessages(Msg::CBaseMessage* m) override { Record(m); }
    void processApplicationMessage(Msg::CBaseMessage* m) override { Record(m); }
    void processNetworkEvents(Msg::CBaseMessage* m) override { Record(m); }
    void processSignalEvents(Msg::CBaseMessage* m) override { Record(m); }
    void processSessionMessages(Msg::CBaseMessage* m) override { Record(m); }
    void processConfigurationMessages(Msg::CBaseMessage* m) override { Record(m); }
    void processAudioEvents(Msg::CBaseMessage* m) override { Record(m); }
    void processMediaMessages(Msg::CBaseMessage* m) override { Record(m); }
    void processVoiceMailMessage(Msg::CBaseMessage* m) override { Record(m); }
    void processZTFMessage(Msg::CBaseMessage* m) override { Record(m); }
    void processVideoEvents(Msg::CBaseMessage* m) override { Record(m); }

    std::vector<std::pair<int, int>> handled; // client id, type
    bool allOnMain = true;

private:
    void Record(Msg::CBaseMessage* m)
    {
        allOnMain = allOnMain && m_Loop.isMainThread();
        handled.emplace_back(m->clientId, m->messageType);
    }
    Client::RunLoop& m_Loop;
};

TEST(BridgeOnRunLoop, CoreThreadsMessagesAreHandledOnTheMainThreadInEachThreadsOrder)
{
    CCoreMsgManager::Destroy();
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    {
        Client::RunLoop loop;
        RecordingService service(loop);
        WJEventListener listener(&service, loop);
        ASSERT_TRUE(listener.Initialize());
        ASSERT_TRUE(listener.Start());

        constexpr int kThreads = 4, kPerThread = 300;
        const Msg::etMessageCategory categories[] = {Msg::ctREG, Msg::ctSESSION, Msg::ctAUDIO, Msg::ctFEATURE};
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([t, &categories] {
                for (int i = 0; i < kPerThread; ++i) {
                    Msg::CBaseMessage event;
                    event.messageCategory = categories[(i + t) % 4];
                    event.messageType = i;
                    event.clientId = t;
                    CCoreMsgManager::Instance()->PutMessage(&event, 0);
                }
            });
        const bool all = loop.runUntil([&] { return service.handled.size() == size_t(kThreads * kPerThread); }, 30);
        for (auto& p : posters)
            p.join();
        EXPECT_TRUE(all);
        EXPECT_TRUE(service.allOnMain);
        std::vector<int> next(kThreads, 0);
        for (const auto& [client, type] : service.handled) {
            ASSERT_GE(client, 0);
            ASSERT_LT(client, kThreads);
            EXPECT_EQ(type, next[client]);
            next[client] = type + 1;
        }
        listener.End();
        loop.runPending();
    }
    CCoreMsgManager::Destroy();
    WJCoreLogger::resetForTesting();
}

// A burst of twenty offers and then a message of no call, through the client's loop on a virtual
// clock: the message reaches its handler within half a second of its coming, the offers' waits
// having run side by side.
TEST(BridgeOnRunLoop, AMessageAfterABurstOfOffersWaitsForOneWaitAtMost)
{
    CCoreMsgManager::Destroy();
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    {
        Client::VirtualClock clock;
        Client::RunLoop loop(clock);
        RecordingService service(loop);
        WJEventListener listener(&service, loop);
        ASSERT_TRUE(listener.Initialize());
        ASSERT_TRUE(listener.Start());
        for (int call = 1; call <= 20; ++call) {
            Msg::CIncomingSessionEvent offer;
            offer.connectionId = call;
            CCoreMsgManager::Instance()->PutMessage(&offer, 0);
        }
        Msg::CBaseMessage other;
        other.messageCategory = Msg::ctAUDIO;
        other.messageType = 4242;
        CCoreMsgManager::Instance()->PutMessage(&other, 0);
        const double from = loop.now();
        ASSERT_TRUE(loop.runUntil([&] { return !service.handled.empty() && service.handled.back().second == 4242; }, 0.5));
        EXPECT_LE(loop.now() - from, 0.5);
        EXPECT_EQ(service.handled.size(), 21u);
        listener.End();
        loop.runPending();
    }
    CCoreMsgManager::Destroy();
    WJCoreLogger::resetForTesting();
}

} // namespace

// Signal events on the process bus as the signalling adaptor sends them: built and freed by the
// sender's thread, received by every subscribed listener as its own intact copy, shared-control
// variants only where their category is subscribed, and queued events freed whole at teardown.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "BusTestSupport.h"
#include "core/Platform.h"
#include "core/media/MediaConnection.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/MessageQueue.h"
#include "message/signal/SignalMessages.h"

using BusTest::Categories;
using BusTest::CCollector;
using BusTest::Log;

namespace {

std::wstring W(const Utils::CStringW& s)
{
    return s.GetBuffer() != nullptr ? std::wstring(s.GetBuffer()) : std::wstring();
}

class SignalEventBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log().Clear();
        bus = CCoreMsgManager::Instance();
    }
    void TearDown() override { CCoreMsgManager::Destroy(); }

    void Start(CMessageListener& listener, CCollector& collector, std::initializer_list<int> categories,
               const wchar_t* name)
    {
        listener.SetName(name);
        listener.SetMessageCategories(Categories(categories));
        listener.SetObserver(&collector);
        ASSERT_EQ(listener.Run(), 0);
    }

    CCoreMsgManager* bus = nullptr;
};

// What the adaptor would build for an incoming call on line 4 with an audio and a video stream.
template <class Event>
void FillCall(Event& event, int line)
{
    event.targetId = 1;
    event.lineSetName = L"LineSet-1";
    event.lineId = line;
    event.fromUrl = L"sip:alice@example.com";
    event.fromDisplayName = L"Al\u00efce \U0001F4DE";
    event.to = L"sip:bob@example.com";
    event.alertInfoParams.Add(L"<http://ring/1>;info=alert-external");
    event.sipSecure = true;
    event.autoAnswer = true;
    event.maxBitRate = 768;
    Msg::CURLData pai;
    pai.url = L"sip:+15550100@example.com";
    pai.displayText = L"Alice";
    pai.headerParams = L"kvext=4711";
    event.pais.AddURLDataElement(pai);
    event.historyInfo = L"<sip:carol@example.com>;index=1";

    Utils::CAudioConnection audio;
    audio.SetRemoteAddress(Utils::CTransportAddress(L"198.51.100.7", 20000));
    audio.AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), true);
    Utils::CVideoConnection video;
    video.SetRemoteAddress(Utils::CTransportAddress(L"198.51.100.7", 30000));
    event.AddMediaConnection(&audio);
    event.AddMediaConnection(&video);
}

void ExpectCall(const Msg::CSignalIncomingCallEvent& event, int line)
{
    EXPECT_EQ(event.targetId, 1);
    EXPECT_EQ(W(event.lineSetName), L"LineSet-1");
    EXPECT_EQ(event.lineId, line);
    EXPECT_EQ(W(event.fromDisplayName), L"Al\u00efce \U0001F4DE");
    EXPECT_EQ(W(event.to), L"sip:bob@example.com");
    ASSERT_EQ(event.alertInfoParams.GetSize(), 1u);
    EXPECT_EQ(W(event.alertInfoParams[0]), L"<http://ring/1>;info=alert-external");
    EXPECT_TRUE(event.sipSecure);
    EXPECT_TRUE(event.autoAnswer);
    EXPECT_EQ(event.maxBitRate, 768);
    ASSERT_EQ(event.pais.GetSize(), 1u);
    EXPECT_EQ(W(event.pais.GetAt(0)->headerParams), L"kvext=4711");
    EXPECT_EQ(W(event.historyInfo), L"<sip:carol@example.com>;index=1");
    ASSERT_EQ(event.mediaConnections.GetSize(), 2u);
    Utils::CAudioConnection* audio = event.GetAudioConnection();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetRemoteAddress().GetPort(), 20000);
    EXPECT_EQ(audio->GetFarEndCapabilities().GetSize(), 1u);
    ASSERT_NE(event.GetVideoConnection(), nullptr);
    EXPECT_EQ(event.GetVideoConnection()->GetRemoteAddress().GetPort(), 30000);
}

} // namespace

TEST_F(SignalEventBusTest, EachSubscriberGetsItsOwnIntactCopyAndSharedControlGoesItsOwnWay)
{
    CMessageListener signalling, sharedControl;
    CCollector signallingInbox, sharedInbox;
    Start(signalling, signallingInbox, {Msg::ctSIG}, L"tSignal");
    Start(sharedControl, sharedInbox, {Msg::ctSCCNTRL}, L"tSharedControl");

    // The adaptor's event thread builds each event, posts it and frees it when the post returns.
    std::thread adaptor([&] {
        Msg::CSignalIncomingCallEvent call;
        FillCall(call, 4);
        EXPECT_TRUE(bus->PutMessage(&call, 0));

        Msg::CSignalSCIncomingSessionEvent shared;
        FillCall(shared, 5);
        EXPECT_TRUE(bus->PutMessage(&shared, 0));

        Msg::CSignalRegisterResponseEvent registered;
        registered.targetId = 1;
        registered.responseCode = 200;
        registered.expires = 3600;
        registered.contacts.Add(L"<sip:bob@192.0.2.10:5060;transport=tls>;expires=3600");
        registered.serverDate.SetUTCDateTime(8, 30, 0, 17, 12, 2026, 0);
        EXPECT_TRUE(bus->PutMessage(&registered, 0));
    });
    adaptor.join();

    ASSERT_TRUE(signallingInbox.WaitFor(2));
    ASSERT_TRUE(sharedInbox.WaitFor(1));
    EXPECT_EQ(signalling.End(), 0);
    EXPECT_EQ(sharedControl.End(), 0);

    auto received = signallingInbox.Take();
    ASSERT_EQ(received.size(), 2u);
    auto* call = dynamic_cast<Msg::CSignalIncomingCallEvent*>(received[0].get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->messageCategory, Msg::ctSIG);
    EXPECT_EQ(call->messageType, 769);
    ExpectCall(*call, 4);

    auto* registered = dynamic_cast<Msg::CSignalRegisterResponseEvent*>(received[1].get());
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->responseCode, 200);
    ASSERT_EQ(registered->contacts.GetSize(), 1u);
    EXPECT_EQ(W(registered->contacts[0]), L"<sip:bob@192.0.2.10:5060;transport=tls>;expires=3600");
    EXPECT_EQ(registered->serverDate.GetYear(), 2026);
    EXPECT_EQ(registered->serverDate.GetHour(), 8);

    auto shared = sharedInbox.Take();
    ASSERT_EQ(shared.size(), 1u);
    auto* sharedCall = dynamic_cast<Msg::CSignalSCIncomingSessionEvent*>(shared[0].get());
    ASSERT_NE(sharedCall, nullptr);
    EXPECT_EQ(sharedCall->messageCategory, Msg::ctSCCNTRL);
    EXPECT_EQ(sharedCall->messageType, 816);
    EXPECT_EQ(W(sharedCall->messageName), L"SignalIncomingSCSessionEvent");
    ExpectCall(*sharedCall, 5);
}

TEST_F(SignalEventBusTest, TwoReceiversNeverShareAConnection)
{
    CMessageListener first, second;
    CCollector firstInbox, secondInbox;
    std::promise<Utils::CBaseMediaConnection*> firstSeen, secondSeen;
    std::shared_future<Utils::CBaseMediaConnection*> a = firstSeen.get_future().share();
    std::shared_future<Utils::CBaseMediaConnection*> b = secondSeen.get_future().share();
    // Each handler records the connection it was handed and keeps its copy alive until the
    // other has recorded too, so that a freed address cannot be handed out again meanwhile.
    firstInbox.onMessage = [&](Msg::CBaseMessage* message) {
        firstSeen.set_value(static_cast<Msg::CSignalRemoteAlertEvent*>(message)->GetAudioConnection());
        b.wait_for(std::chrono::seconds(20));
    };
    secondInbox.onMessage = [&](Msg::CBaseMessage* message) {
        secondSeen.set_value(static_cast<Msg::CSignalRemoteAlertEvent*>(message)->GetAudioConnection());
        a.wait_for(std::chrono::seconds(20));
    };
    Start(first, firstInbox, {Msg::ctSIG}, L"tFirst");
    Start(second, secondInbox, {Msg::ctSIG}, L"tSecond");

    auto alert = std::make_unique<Msg::CSignalRemoteAlertEvent>();
    Utils::CAudioConnection audio;
    alert->AddMediaConnection(&audio);
    alert->responseCode = 180;
    ASSERT_TRUE(bus->PutMessage(alert.get(), 0));
    Utils::CBaseMediaConnection* sent = alert->GetAudioConnection();

    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Utils::CBaseMediaConnection* one = a.get();
    Utils::CBaseMediaConnection* two = b.get();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_NE(one, sent);
    EXPECT_NE(two, sent);
    alert.reset();
    EXPECT_EQ(first.End(), 0);
    EXPECT_EQ(second.End(), 0);
}

// Session events still waiting in a queue when its listener ends are freed with their media
// connections (the leak checker of the sanitizer build sees any that are not).
TEST_F(SignalEventBusTest, QueuedEventsAreFreedWholeWhenTheListenerEnds)
{
    CMessageListener listener;
    CCollector inbox;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    inbox.onMessage = [&](Msg::CBaseMessage*) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait_for(std::chrono::seconds(20));
        }
    };
    Start(listener, inbox, {Msg::ctSIG}, L"tBusy");

    std::thread adaptor([&] {
        for (int i = 0; i < 200; ++i) {
            Msg::CSignalIncomingCallEvent call;
            FillCall(call, i);
            bus->PutMessage(&call, 0);
        }
    });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    adaptor.join();

    // End while the handler still holds the first event and the rest wait in the queue.
    int queueId = listener.GetQueueId();
    std::future<int> ended = std::async(std::launch::async, [&] { return listener.End(); });
    CMessageQueue* queue = bus->GetQueue(queueId);
    ASSERT_NE(queue, nullptr);
    for (int i = 0; i < 20000 && queue->GetPendingCount() < 200; ++i)
        CPlatform::DelayThread(1);
    ASSERT_EQ(queue->GetPendingCount(), 200); // 199 events and the shutdown event
    release.set_value();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(ended.get(), 0);
    EXPECT_EQ(inbox.Size(), 1u);
    EXPECT_EQ(bus->GetQueue(queueId), nullptr);
}

namespace {

// Records the address of each message a handler is given, while that message is alive.
struct CAddressInbox {
    CCollector collector;
    std::promise<const void*> seen;
    CAddressInbox()
    {
        collector.onMessage = [this](Msg::CBaseMessage* message) { seen.set_value(message); };
    }
};

struct CRecordingHook : IMessageManagerHook {
    std::atomic<const void*> seen{nullptr};
    void IncomingMessage(Msg::CBaseMessage* message) override { seen = message; }
};

} // namespace

// A poster that gives its event up: the last queue that takes it receives the event itself, every
// other taker its own intact copy, and a queue that does not take the type is passed over.
TEST_F(SignalEventBusTest, AHandedOverEventGoesItselfToItsLastTakerAndAsCopiesToTheOthers)
{
    CMessageListener first, second, refusing;
    CAddressInbox firstInbox, secondInbox;
    CCollector refusingInbox;
    Start(first, firstInbox.collector, {Msg::ctSIG}, L"tFirst");
    Start(second, secondInbox.collector, {Msg::ctSIG}, L"tSecond");
    refusing.SetBroadcastFilter([](int, int) { return false; });
    Start(refusing, refusingInbox, {Msg::ctSIG}, L"tRefusing");
    auto firstAddress = firstInbox.seen.get_future();
    auto secondAddress = secondInbox.seen.get_future();

    auto call = std::make_unique<Msg::CSignalIncomingCallEvent>();
    FillCall(*call, 4);
    const void* sent = call.get();
    std::thread adaptor([&] { EXPECT_TRUE(bus->PutMessage(std::unique_ptr<Msg::CBaseMessage>(std::move(call)), 0)); });
    adaptor.join();

    ASSERT_EQ(firstAddress.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(secondAddress.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(secondAddress.get(), sent);
    EXPECT_NE(firstAddress.get(), sent);
    ASSERT_TRUE(firstInbox.collector.WaitFor(1));
    ASSERT_TRUE(secondInbox.collector.WaitFor(1));
    EXPECT_EQ(first.End(), 0);
    EXPECT_EQ(second.End(), 0);
    EXPECT_EQ(refusing.End(), 0);
    for (CCollector* inbox : {&firstInbox.collector, &secondInbox.collector}) {
        auto received = inbox->Take();
        ASSERT_EQ(received.size(), 1u);
        auto* got = dynamic_cast<Msg::CSignalIncomingCallEvent*>(received[0].get());
        ASSERT_NE(got, nullptr);
        ExpectCall(*got, 4);
    }
    EXPECT_EQ(refusingInbox.Size(), 0u);
}

// With a hook (which reads the poster's object after the fan-out) every queue gets a copy; a
// handed-over event that no queue keeps (none subscribed, a missing queue, a closed bus) is freed,
// which the leak checker of the sanitizer build sees.
TEST_F(SignalEventBusTest, AHandedOverEventIsCopiedForAHookAndFreedWhenNoQueueKeepsIt)
{
    CMessageListener listener;
    CAddressInbox inbox;
    Start(listener, inbox.collector, {Msg::ctSIG}, L"tSignal");
    auto address = inbox.seen.get_future();
    CRecordingHook hook;
    ASSERT_TRUE(bus->SetMessageManagerHook(&hook));

    auto call = std::make_unique<Msg::CSignalIncomingCallEvent>();
    FillCall(*call, 7);
    const void* sent = call.get();
    EXPECT_TRUE(bus->PutMessage(std::unique_ptr<Msg::CBaseMessage>(std::move(call)), 0));
    EXPECT_EQ(hook.seen.load(), sent);
    ASSERT_EQ(address.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(address.get(), sent);
    bus->ResetMessageManagerHook();
    ASSERT_TRUE(inbox.collector.WaitFor(1));
    EXPECT_EQ(listener.End(), 0);

    auto unsubscribed = std::make_unique<Msg::CSignalSCIncomingSessionEvent>();
    FillCall(*unsubscribed, 8);
    EXPECT_TRUE(bus->PutMessage(std::unique_ptr<Msg::CBaseMessage>(std::move(unsubscribed)), 0));
    auto toNowhere = std::make_unique<Msg::CSignalIncomingCallEvent>();
    FillCall(*toNowhere, 9);
    EXPECT_FALSE(bus->PutMessage(std::unique_ptr<Msg::CBaseMessage>(std::move(toNowhere)), 9999));
    CCoreMsgManager::Destroy();
    auto afterClose = std::make_unique<Msg::CSignalIncomingCallEvent>();
    FillCall(*afterClose, 10);
    EXPECT_FALSE(CCoreMsgManager::Current()->PutMessage(std::unique_ptr<Msg::CBaseMessage>(std::move(afterClose)), 0));
}

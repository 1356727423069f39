// The queue on its own: order, removal, refusal when unregistered or full, the backlog warning,
// and freeing of whatever it still holds.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BusTestSupport.h"
#include "bus/MessageQueue.h"

using BusTest::CCountedMessage;
using BusTest::Log;

namespace {

std::unique_ptr<CMessageQueue> RegisteredQueue(int id, const wchar_t* name)
{
    auto queue = std::make_unique<CMessageQueue>();
    queue->SetId(id);
    queue->SetName(name);
    queue->SetQInit();
    return queue;
}

int Seq(Msg::CBaseMessage* message)
{
    return static_cast<CCountedMessage*>(message)->seq;
}

} // namespace

TEST(MessageQueue, FirstInFirstOutAndDeleteMessage)
{
    auto queue = RegisteredQueue(40, L"q");
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(queue->AddMessage(new CCountedMessage(i)));
    for (int i = 1; i <= 3; ++i) {
        std::unique_ptr<Msg::CBaseMessage> message(queue->GetMessage());
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(Seq(message.get()), i);
    }

    // Two pending, the older taken off the list: the reader gets the other, then nothing,
    // because the count ran ahead of the list.
    CCountedMessage* a = new CCountedMessage(10);
    CCountedMessage* b = new CCountedMessage(11);
    ASSERT_TRUE(queue->AddMessage(a));
    ASSERT_TRUE(queue->AddMessage(b));
    EXPECT_TRUE(queue->DeleteMessage(a));
    delete a; // DeleteMessage hands the message back without freeing it
    std::unique_ptr<Msg::CBaseMessage> got(queue->GetMessage());
    EXPECT_EQ(got.get(), b);
    EXPECT_EQ(queue->GetMessage(), nullptr);
    EXPECT_TRUE(queue->DeleteMessage(nullptr));
}

// The reader takes every pending message at once; a message it has taken but not yet handed out
// still counts as pending and can still be taken off by DeleteMessage.
TEST(MessageQueue, DeleteMessageReachesMessagesTheReaderHasTaken)
{
    auto queue = RegisteredQueue(41, L"q");
    CCountedMessage* a = new CCountedMessage(1);
    CCountedMessage* b = new CCountedMessage(2);
    CCountedMessage* c = new CCountedMessage(3);
    for (CCountedMessage* message : {a, b, c})
        ASSERT_TRUE(queue->AddMessage(message));
    std::unique_ptr<Msg::CBaseMessage> first(queue->GetMessage());
    EXPECT_EQ(first.get(), a);
    EXPECT_EQ(queue->GetPendingCount(), 2);
    EXPECT_TRUE(queue->DeleteMessage(b));
    delete b;
    EXPECT_EQ(queue->GetPendingCount(), 1);
    EXPECT_TRUE(queue->DeleteMessage(a)); // already handed out: nothing changes
    std::unique_ptr<Msg::CBaseMessage> third(queue->GetMessage());
    EXPECT_EQ(third.get(), c);
    EXPECT_EQ(queue->GetMessage(), nullptr); // the count of the deleted one
    EXPECT_EQ(queue->GetPendingCount(), 0);
}

// DeleteMessage racing the reader over the same messages: each message is either handed out once
// or deleted and counted once, never both and never neither.
TEST(MessageQueue, DeleteMessageRacingTheReaderHandsEachMessageOutOnce)
{
    constexpr int kMessages = 20000;
    auto queue = RegisteredQueue(44, L"q");
    std::vector<std::unique_ptr<CCountedMessage>> owned;
    for (int i = 0; i < kMessages; ++i)
        owned.push_back(std::make_unique<CCountedMessage>(i));
    std::vector<int> handedOut(kMessages, 0);
    std::atomic<int> once{0};
    std::atomic<int> nulls{0};
    std::atomic<int> added{0};
    // Every message ends as one hand-out or as one null (the count of a deleted message).
    std::thread reader([&] {
        while (once + nulls < kMessages) {
            Msg::CBaseMessage* message = queue->GetMessage();
            if (message == nullptr) {
                if (!queue->IsQInit())
                    return; // closed by the test after its deadline
                ++nulls;
                continue;
            }
            ++handedOut[Seq(message)];
            ++once;
        }
    });
    std::thread deleter([&] {
        for (int i = 0; i < kMessages; i += 3) {
            while (added.load() <= i)
                std::this_thread::yield();
            queue->DeleteMessage(owned[i].get());
        }
    });
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(queue->AddMessage(owned[i].get()));
        added = i + 1;
    }
    deleter.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (once + nulls < kMessages && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue->Close();
    reader.join();
    EXPECT_EQ(once.load() + nulls.load(), kMessages);
    for (int count : handedOut)
        EXPECT_LE(count, 1);
    EXPECT_EQ(queue->GetPendingCount(), 0);
    // The queue owned none of them: the test frees every one.
    queue.reset();
}

TEST(MessageQueue, UnregisteredQueueRefusesAndFrees)
{
    Log().Clear();
    int before = CCountedMessage::Live();
    CMessageQueue never;
    EXPECT_FALSE(never.AddMessage(new CCountedMessage()));
    auto removed = RegisteredQueue(42, L"gone");
    removed->ResetQInit();
    EXPECT_FALSE(removed->AddMessage(new CCountedMessage()));
    EXPECT_EQ(CCountedMessage::Live(), before);
    EXPECT_EQ(Log().Count(L"AddMessage: Queue is not in queue array.\n", 3), 2);
}

TEST(MessageQueue, DestructionFreesPendingMessages)
{
    int before = CCountedMessage::Live();
    {
        auto queue = RegisteredQueue(43, L"q");
        for (int i = 0; i < 5; ++i)
            queue->AddMessage(new CCountedMessage(i));
        EXPECT_EQ(CCountedMessage::Live(), before + 5);
    }
    EXPECT_EQ(CCountedMessage::Live(), before);
}

// The limit, the backlog warning, recovery below the limit, and a drain of the full backlog
// in acceptance order.
TEST(MessageQueue, LimitWarningAndFullDrain)
{
    auto queue = RegisteredQueue(77, L"tFull");
    Log().Clear();
    int seq = 0;
    for (; seq < 9999; ++seq)
        ASSERT_TRUE(queue->AddMessage(new CCountedMessage(seq, Msg::ctTIMER)));
    ASSERT_TRUE(queue->AddMessage(new CCountedMessage(seq++, Msg::ctTIMER))); // 9,999 pending
    EXPECT_EQ(Log().Count(L"size ="), 0);
    ASSERT_TRUE(queue->AddMessage(new CCountedMessage(seq++, Msg::ctTIMER))); // 10,000 pending
    EXPECT_EQ(Log().Count(L"Queue 77 size = 10000. Send message 14/500 \"Counted\" to \"tFull\"\n", 4), 1);
    {
        BusTest::CQuietLog quiet;
        while (queue->GetPendingCount() < 49999)
            ASSERT_TRUE(queue->AddMessage(new CCountedMessage(seq++, Msg::ctTIMER)));
    }
    ASSERT_TRUE(queue->AddMessage(new CCountedMessage(seq++, Msg::ctTIMER)));
    EXPECT_EQ(Log().Count(L"Queue 77 size = 49999.", 4), 1);

    int live = CCountedMessage::Live();
    EXPECT_FALSE(queue->AddMessage(new CCountedMessage(-1, Msg::ctTIMER)));
    EXPECT_EQ(CCountedMessage::Live(), live);
    EXPECT_EQ(Log().Count(L"Queue 77 is full. Unable send message to destination \"tFull\"\n", 3), 1);
    EXPECT_EQ(queue->GetPendingCount(), 50000);

    // Below the limit again it accepts again.
    std::unique_ptr<Msg::CBaseMessage> head(queue->GetMessage());
    EXPECT_EQ(Seq(head.get()), 0);
    {
        BusTest::CQuietLog quiet;
        ASSERT_TRUE(queue->AddMessage(new CCountedMessage(seq++, Msg::ctTIMER)));
    }
    int expected = 1;
    while (queue->GetPendingCount() > 0) {
        std::unique_ptr<Msg::CBaseMessage> message(queue->GetMessage());
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(Seq(message.get()), expected++);
    }
    EXPECT_EQ(expected, seq);
}

// The queue on its own: order, removal, refusal when unregistered or full, the backlog warning,
// and freeing of whatever it still holds.

#include <gtest/gtest.h>

#include <memory>

#include "BusTestSupport.h"
#include "manager/message/MessageQueue.h"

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

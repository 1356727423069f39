// Routing on a manager of its own: registration, targeted posts, broadcasts with the sender
// skipped and with a full subscriber, responses, and the hook.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "BusTestSupport.h"
#include "bus/MessageManager.h"

using BusTest::Categories;
using BusTest::CCountedMessage;
using BusTest::Log;

namespace {

class CRecordingHook : public IMessageManagerHook {
public:
    void IncomingMessage(Msg::CBaseMessage* message) override { seen.push_back(message); }
    std::vector<Msg::CBaseMessage*> seen;
};

class MessageManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Log().Clear(); }

    // Fills a registered queue to its limit without the backlog warnings.
    void Fill(int queueId)
    {
        BusTest::CQuietLog quiet;
        CMessageQueue* queue = manager.GetQueue(queueId);
        while (queue->GetPendingCount() < CMessageQueue::kMaxPendingMessages)
            ASSERT_TRUE(queue->AddMessage(new Msg::CBaseMessage()));
    }
    int Pending(int queueId) { return manager.GetQueue(queueId)->GetPendingCount(); }

    CMessageManager manager;
};

} // namespace

TEST_F(MessageManagerTest, RegistrationIdsAndCategories)
{
    int a = manager.CreateMessageQueue(Categories({Msg::ctIM, 35, -1, Msg::ctIM}), L"a");
    int b = manager.CreateMessageQueue(Categories({}), L"b");
    EXPECT_GE(a, 2);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(manager.CreateMessageQueue(nullptr), -1);
    EXPECT_EQ(Log().Count(L"Skipping this category 35 \n", 3), 1);
    EXPECT_EQ(Log().Count(L"Skipping this category -1 \n", 3), 1);

    // Category 34 broadcasts arrive once although it was listed twice.
    CCountedMessage im(1, Msg::ctIM);
    EXPECT_TRUE(manager.PutMessage(&im, 0));
    EXPECT_EQ(Pending(a), 1);
    // A queue without valid categories still receives targeted posts.
    EXPECT_TRUE(manager.PutMessage(&im, b));
    EXPECT_EQ(Pending(b), 1);
    EXPECT_TRUE(manager.GetQueue(a)->GetName() == L"a");
}

TEST_F(MessageManagerTest, BroadcastSkipsTheSendersQueue)
{
    int sender = manager.CreateMessageQueue(Categories({Msg::ctCONFIG}), L"sender");
    int other1 = manager.CreateMessageQueue(Categories({Msg::ctCONFIG, Msg::ctAPP}), L"o1");
    int other2 = manager.CreateMessageQueue(Categories({Msg::ctCONFIG}), L"o2");
    int unrelated = manager.CreateMessageQueue(Categories({Msg::ctAPP}), L"u");
    CCountedMessage event(1, Msg::ctCONFIG);
    event.sourceQueueId = sender;
    EXPECT_TRUE(manager.PutMessage(&event, 0));
    EXPECT_EQ(Pending(sender), 0);
    EXPECT_EQ(Pending(other1), 1);
    EXPECT_EQ(Pending(other2), 1);
    EXPECT_EQ(Pending(unrelated), 0);
    // The poster keeps its own message; the queues got clones.
    std::unique_ptr<Msg::CBaseMessage> clone(manager.GetQueue(other1)->GetMessage());
    EXPECT_NE(clone.get(), &event);
    EXPECT_EQ(static_cast<CCountedMessage*>(clone.get())->seq, 1);
}

// A queue's broadcast filter keeps out the broadcasts its reader would ignore, and only them:
// the other subscribers and the messages sent to the queue by its id are untouched.
TEST_F(MessageManagerTest, BroadcastFilterKeepsOutOnlyTheBroadcastsItRefuses)
{
    CRecordingHook hook;
    manager.SetMessageManagerHook(&hook);
    auto onlyTwo = [](int category, int type) { return category == Msg::ctCONFIG && type == 2; };
    int filtered = manager.CreateMessageQueue(Categories({Msg::ctCONFIG, Msg::ctAPP}), L"filtered", onlyTwo);
    int plain = manager.CreateMessageQueue(Categories({Msg::ctCONFIG, Msg::ctAPP}), L"plain");
    CCountedMessage one(1, Msg::ctCONFIG);
    one.messageType = 1;
    CCountedMessage two(2, Msg::ctCONFIG);
    two.messageType = 2;
    CCountedMessage twoElsewhere(3, Msg::ctAPP);
    twoElsewhere.messageType = 2;
    for (Msg::CBaseMessage* message : {static_cast<Msg::CBaseMessage*>(&one), static_cast<Msg::CBaseMessage*>(&two),
                                       static_cast<Msg::CBaseMessage*>(&twoElsewhere)})
        EXPECT_TRUE(manager.PutMessage(message, 0));
    EXPECT_EQ(Pending(plain), 3);
    ASSERT_EQ(Pending(filtered), 1);
    std::unique_ptr<Msg::CBaseMessage> taken(manager.GetQueue(filtered)->GetMessage());
    EXPECT_EQ(static_cast<CCountedMessage*>(taken.get())->seq, 2);
    // Sent to the queue itself, a refused type still arrives.
    EXPECT_TRUE(manager.PutMessage(&one, filtered));
    EXPECT_EQ(Pending(filtered), 1);
    // A refused broadcast is no failure: every post above reached the hook.
    EXPECT_EQ(hook.seen.size(), 4u);
}

// One subscriber is full: the others still get their copies, the refusal is logged, the
// refused clone is freed, and the broadcast reports true without calling the hook.
TEST_F(MessageManagerTest, BroadcastGoesOnPastAFullQueue)
{
    CRecordingHook hook;
    manager.SetMessageManagerHook(&hook);
    int first = manager.CreateMessageQueue(Categories({Msg::ctCONFIG}), L"first");
    int full = manager.CreateMessageQueue(Categories({Msg::ctCONFIG}), L"full");
    int third = manager.CreateMessageQueue(Categories({Msg::ctCONFIG}), L"third");
    int fourth = manager.CreateMessageQueue(Categories({Msg::ctCONFIG}), L"fourth");
    Fill(full);
    Log().Clear();

    int live = CCountedMessage::Live();
    CCountedMessage event(7, Msg::ctCONFIG);
    event.messageType = 31;
    EXPECT_TRUE(manager.PutMessage(&event, 0));
    EXPECT_EQ(Pending(first), 1);
    EXPECT_EQ(Pending(full), CMessageQueue::kMaxPendingMessages);
    EXPECT_EQ(Pending(third), 1);
    EXPECT_EQ(Pending(fourth), 1);
    EXPECT_EQ(CCountedMessage::Live(), live + 1 + 3); // the poster's and three accepted clones
    EXPECT_EQ(Log().Count(L"is full. Unable send message to destination \"full\"", 3), 1);
    EXPECT_EQ(Log().Count(L"Cat 5 ID 31 Name \"Counted\" Source \"ctCONFIG\"\n", 3), 1);
    EXPECT_TRUE(hook.seen.empty());
}

TEST_F(MessageManagerTest, BroadcastWithoutSubscribers)
{
    int live = CCountedMessage::Live();
    CCountedMessage never(1, Msg::ctWEB);
    EXPECT_TRUE(manager.PutMessage(&never, 0));
    EXPECT_EQ(Log().Count(L"PutMessage: Bin is not in bin array.\n", 3), 1);

    int q = manager.CreateMessageQueue(Categories({Msg::ctPOPUP}), L"q");
    ASSERT_TRUE(manager.RemoveMessageQueue(q));
    CCountedMessage gone(1, Msg::ctPOPUP);
    gone.messageType = 630;
    EXPECT_TRUE(manager.PutMessage(&gone, 0));
    EXPECT_EQ(Log().Count(L"There is no queue to post the message (id= 630) to.\n", 7), 1);

    CCountedMessage bad(1, static_cast<Msg::etMessageCategory>(35));
    EXPECT_TRUE(manager.PutMessage(&bad, 0));
    EXPECT_EQ(Log().Count(L"PutMessage: Messaage Bin for category 35 could not be found. \n", 3), 1);
    EXPECT_EQ(CCountedMessage::Live(), live + 3);

    EXPECT_FALSE(manager.PutMessage(nullptr, 0));
    EXPECT_EQ(Log().Count(L"PutMessage: Invalid message pointer was passed. Exiting the method.\n", 3), 1);
}

TEST_F(MessageManagerTest, TargetedPosts)
{
    CRecordingHook hook;
    EXPECT_FALSE(manager.SetMessageManagerHook(nullptr));
    ASSERT_TRUE(manager.SetMessageManagerHook(&hook));
    EXPECT_FALSE(manager.SetMessageManagerHook(nullptr)); // the installed hook stays

    int q = manager.CreateMessageQueue(Categories({Msg::ctAPP}), L"q");
    CCountedMessage message(3, Msg::ctMEDIA); // the category does not matter for a target
    EXPECT_TRUE(manager.PutMessage(&message, q));
    EXPECT_EQ(Pending(q), 1);
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_EQ(hook.seen[0], &message);

    int full = manager.CreateMessageQueue(Categories({Msg::ctAPP}), L"full");
    Fill(full);
    int live = CCountedMessage::Live();
    EXPECT_FALSE(manager.PutMessage(&message, full));
    EXPECT_EQ(CCountedMessage::Live(), live);

    ASSERT_TRUE(manager.RemoveMessageQueue(q));
    EXPECT_FALSE(manager.RemoveMessageQueue(q));
    EXPECT_EQ(manager.GetQueue(q), nullptr);
    EXPECT_EQ(manager.GetMessage(q), nullptr);
    EXPECT_FALSE(manager.PutMessage(&message, q));
    EXPECT_EQ(Log().Count(L"PutMessage: Queue identified by queue ID '" + std::to_wstring(q) +
                              L"' cannot be located.\n",
                          3),
              1);
    EXPECT_EQ(hook.seen.size(), 1u);
    manager.ResetMessageManagerHook();
    int r = manager.CreateMessageQueue(Categories({Msg::ctAPP}), L"r");
    EXPECT_TRUE(manager.PutMessage(&message, r));
    EXPECT_EQ(hook.seen.size(), 1u);
}

TEST_F(MessageManagerTest, ResponsesFollowTheSourceQueue)
{
    int requester = manager.CreateMessageQueue(Categories({Msg::ctAPP}), L"requester");
    int subscriber = manager.CreateMessageQueue(Categories({Msg::ctCONFIG}), L"subscriber");
    Msg::CBaseResponse response;
    response.messageCategory = Msg::ctCONFIG;
    response.sourceQueueId = requester;
    EXPECT_TRUE(manager.PutResponse(&response));
    EXPECT_EQ(Pending(requester), 1);
    EXPECT_EQ(Pending(subscriber), 0);

    response.sourceQueueId = 0; // no requester queue: broadcast to the category
    EXPECT_TRUE(manager.PutResponse(&response));
    EXPECT_EQ(Pending(requester), 1);
    EXPECT_EQ(Pending(subscriber), 1);
    EXPECT_FALSE(manager.PutResponse(nullptr));
}

TEST_F(MessageManagerTest, RemovingAQueueFreesItsMessagesAndUnsubscribes)
{
    int live = CCountedMessage::Live();
    int q = manager.CreateMessageQueue(Categories({Msg::ctAUDIO}), L"q");
    int other = manager.CreateMessageQueue(Categories({Msg::ctAUDIO}), L"other");
    CCountedMessage event(1, Msg::ctAUDIO);
    manager.PutMessage(&event, 0);
    manager.PutMessage(&event, 0);
    EXPECT_EQ(CCountedMessage::Live(), live + 5);
    ASSERT_TRUE(manager.RemoveMessageQueue(q));
    EXPECT_EQ(CCountedMessage::Live(), live + 3);
    manager.PutMessage(&event, 0);
    EXPECT_EQ(Pending(other), 3);
    EXPECT_EQ(CCountedMessage::Live(), live + 4);
}

// Queue ids are process-wide, so the first one is checked in a fresh process of its own.
TEST(QueueIds, FirstIdOfAProcessIsTwo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CMessageManager manager;
            int first = manager.CreateMessageQueue(Categories({Msg::ctAPP}), L"first");
            int second = manager.CreateMessageQueue(Categories({Msg::ctAPP}), L"second");
            std::exit(first == 2 && second == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

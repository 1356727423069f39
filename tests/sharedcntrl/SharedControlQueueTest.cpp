// The bounded text queue behind a session's resends and the manager's login queue.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../core/LogCapture.h"
#include "manager/sharedcntrl/SharedControlMessageQueue.h"

namespace {

using Control::CSharedControlMessageQueue;

// Gives each number its own text, so a wrong order shows up in a comparison: Text(2) is
// <Msg>2</Msg>.
Utils::CStringW Text(int n)
{
    std::wstring s = L"<Msg>" + std::to_wstring(n) + L"</Msg>";
    return Utils::CStringW(s.c_str());
}

// Adds Text(0) to Text(count - 1) in order. A fatal assertion here leaves this helper, not the
// test that called it.
void Fill(CSharedControlMessageQueue& queue, int count)
{
    for (int i = 0; i < count; ++i) {
        Utils::CStringW text = Text(i);
        ASSERT_TRUE(queue.AddMessage(text));
    }
}

TEST(SharedControlMessageQueue, KeepsOrderAndPutsBackAtTheFront)
{
    CSharedControlMessageQueue queue;
    Fill(queue, 3);
    Utils::CStringW first;
    ASSERT_TRUE(queue.GetMessage(first));
    EXPECT_EQ(first, Text(0));
    // Index 0 inserts before the waiting texts. The queue held 1 and 2, so it reads 0, 1, 2 again.
    ASSERT_TRUE(queue.AddMessage(first, 0)); // a resend that met a busy line goes back first
    Utils::CStringW out;
    for (int expected : {0, 1, 2}) {
        ASSERT_TRUE(queue.GetMessage(out));
        EXPECT_EQ(out, Text(expected));
    }
    // The old content shows that a failed take also clears the output instead of leaving the last
    // text in it.
    out = L"left over";
    EXPECT_FALSE(queue.GetMessage(out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(queue.GetQueueSize(), 0);
}

TEST(SharedControlMessageQueue, WarnsFromOneHundredAndRefusesAtOneThousand)
{
    struct Case {
        int before;
        bool added;
        bool warned;
        bool full;
    };
    // The limits look at the size before the add: 99 is silent, 100 is added with a warning that
    // names <100>, and 1000 is refused and stays 1000.
    for (const Case& c : {Case{99, true, false, false}, Case{100, true, true, false}, Case{1000, false, false, true}}) {
        CSharedControlMessageQueue queue;
        Fill(queue, c.before);
        // The capture starts after the fill, so it holds just what the one add under test logs.
        TestSupport::CaptureSink sink;
        TestSupport::LoggerScope scope(sink);
        Utils::CStringW text = Text(c.before);
        EXPECT_EQ(queue.AddMessage(text), c.added) << c.before;
        EXPECT_EQ(queue.GetQueueSize(), c.before + (c.added ? 1 : 0)) << c.before;
        EXPECT_EQ(sink.Contains(L"Queue size is <" + std::to_wstring(c.before) + L">"), c.warned) << c.before;
        EXPECT_EQ(sink.Contains(L"Queue is full."), c.full) << c.before;
    }
}

TEST(SharedControlMessageQueue, AssignmentCopiesAndSelfAssignmentKeeps)
{
    CSharedControlMessageQueue a;
    CSharedControlMessageQueue b;
    Fill(a, 2);
    // The target starts with a text of its own. A size of 2 afterwards, not 3, shows that
    // assignment replaces the content.
    Utils::CStringW stale = L"stale";
    b.AddMessage(stale);
    b = a;
    EXPECT_EQ(b.GetQueueSize(), 2);
    Utils::CStringW out;
    ASSERT_TRUE(b.GetMessage(out));
    EXPECT_EQ(out, Text(0));
    auto& same = a;
    // Source and target are one object here. An operator that cleared itself before copying would
    // leave 0 texts instead of 2.
    a = same;
    EXPECT_EQ(a.GetQueueSize(), 2);
}

// The login queue is filled on the listener thread and emptied on the signalling manager's.
TEST(SharedControlMessageQueue, OneThreadAddsWhileAnotherTakes)
{
    CSharedControlMessageQueue queue;
    // 500 stays below the limit of 1000, so the producer is not refused even if the consumer takes
    // nothing until it is done.
    constexpr int kCount = 500;
    std::thread producer([&] { Fill(queue, kCount); });
    int taken = 0;
    int next = 0;
    Utils::CStringW out;
    while (taken < kCount) {
        if (queue.GetMessage(out)) {
            EXPECT_EQ(out, Text(next++));
            ++taken;
        } else {
            std::this_thread::yield();
        }
    }
    // A std::thread must be joined before it is destroyed, or the program terminates.
    producer.join();
    EXPECT_EQ(queue.GetQueueSize(), 0);
}

} // namespace

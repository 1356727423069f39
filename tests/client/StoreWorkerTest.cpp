// The store worker: jobs in the order queued off the main thread, replies back on it in the same
// order, what a job holds let go of on the worker before it counts as idle, and its end writing
// everything still queued; without a main thread, and after its end, jobs run on the caller.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Client/platform/RunLoop.h"
#include "Client/platform/StoreWorker.h"

using namespace Client;

namespace {

TEST(StoreWorker, JobsInOrderOffTheMainThreadAndRepliesBackOnIt)
{
    VirtualClock clock;
    RunLoop loop{clock};
    StoreWorker worker(loop);
    std::vector<int> ran; // the worker's alone until it is idle
    std::vector<int> replies;
    bool anyOnMain = false;
    for (int i = 0; i < 100; ++i)
        worker.run(
            [&, i] {
                anyOnMain = anyOnMain || loop.isMainThread() || !worker.isWorkerThread();
                ran.push_back(i);
                return i;
            },
            [&](int i) {
                EXPECT_TRUE(loop.isMainThread());
                replies.push_back(i);
            });
    ASSERT_TRUE(worker.waitUntilIdle());
    EXPECT_FALSE(anyOnMain);
    EXPECT_TRUE(replies.empty()) << "a reply ran on the worker";
    loop.runPending();
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i)
        expected.push_back(i);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(replies, expected);
}

TEST(StoreWorker, WhatAJobHoldsGoesOnTheWorkerAndItsEndWritesWhatIsQueued)
{
    VirtualClock clock;
    RunLoop loop{clock};
    auto worker = std::make_unique<StoreWorker>(loop);
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    worker->run([held = std::move(held)] { (void)held; });
    ASSERT_TRUE(worker->waitUntilIdle());
    EXPECT_TRUE(watch.expired()) << "the worker still held the job's object when idle";

    // Queued behind a slow job when the end comes: every one of them runs before it.
    int written = 0;
    worker->run([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    for (int i = 0; i < 10; ++i)
        worker->run([&] { ++written; });
    worker->finish();
    EXPECT_EQ(written, 10);
    // From now on on the caller's thread, at once, replies too.
    bool replied = false;
    worker->run(
        [&] {
            EXPECT_TRUE(loop.isMainThread());
            return 7;
        },
        [&](int seven) { replied = seven == 7; });
    EXPECT_TRUE(replied);
    worker.reset();
    StoreWorker inlineWorker;
    inlineWorker.run([&] { ++written; });
    EXPECT_EQ(written, 11);
}

} // namespace

// Two user agents on the transaction layer calling each other over loopback UDP: the
// receive path, senders and timer threads of both stacks run at once.
#include <gtest/gtest.h>

#include <thread>

#include "../peers/SipDriver.h"

TEST(AgentLoopback, ConcurrentCallsAllCompleteAndLeaveNothingBehind) {
    int const calls = 60;
    {
        sipdriver::Agent callee;
        sipdriver::Agent caller;
        // Two placing threads beside the receivers and timer threads.
        std::thread a([&] {
            for (int i = 0; i < calls / 2; ++i) caller.call(callee.port());
        });
        for (int i = 0; i < calls / 2; ++i) caller.call(callee.port());
        a.join();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (caller.done() + caller.failed() < calls && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(caller.done(), calls);
        EXPECT_EQ(caller.failed(), 0);
        EXPECT_EQ(callee.answered(), calls);
        EXPECT_EQ(caller.openCalls(), 0u);
        // Teardown with transactions still in their wait timers (I, J, K).
    }
    EXPECT_EQ(com::kelvane::sip::TransactionContext::mObjectCount.load(), 0);
    EXPECT_EQ(com::kelvane::sip::Transaction::mObjectCount.load(), 0);
}

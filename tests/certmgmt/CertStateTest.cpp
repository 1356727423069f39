// The state word: bits set and cleared from several threads at once are all kept, and shutdown
// stays once set.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CertState.h"

TEST(CertStateTest, BitsFromManyThreadsAndStickyShutdown)
{
    cmt_SetState(CMT_STATE_HOLD);
    EXPECT_TRUE(cmt_IsStateSet(CMT_STATE_HOLD));
    std::vector<std::thread> threads;
    for (int bit : {CMT_STATE_ENROLL, CMT_STATE_TRUST_DNLOAD, CMT_STATE_CLOCK_SET, CMT_STATE_ENROLLED}) {
        threads.emplace_back([bit] {
            for (int i = 0; i < 2000; ++i) {
                cmt_AddState(bit);
                cmt_DelState(bit);
            }
            cmt_AddState(bit);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(cmt_GetState(), 1 | 2 | 4 | 8 | 16);
    cmt_DelState(CMT_STATE_HOLD);
    EXPECT_FALSE(cmt_IsStateSet(CMT_STATE_HOLD));

    cmt_AddState(CMT_STATE_SHUTDOWN);
    EXPECT_EQ(cmt_GetState(), CMT_STATE_SHUTDOWN);
    cmt_AddState(CMT_STATE_CLOCK_SET);
    EXPECT_EQ(cmt_GetState(), CMT_STATE_SHUTDOWN);
    EXPECT_EQ(cmt_check_n_sleep(5), 1); // returns at once
    EXPECT_EQ(cmt_check_n_sleep(0), 0);
    cmt_SetState(CMT_STATE_HOLD);
}

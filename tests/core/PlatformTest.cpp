#include "core/Platform.h"

#include <chrono>
#include <gtest/gtest.h>

TEST(Platform, DelayThreadSleepsAtLeastTheGivenTime)
{
    const auto start = std::chrono::steady_clock::now();
    CPlatform::DelayThread(120);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 120);
}

TEST(Platform, TicksAndHooks)
{
    EXPECT_TRUE(CPlatform::Init());
    EXPECT_TRUE(CPlatform::Cleanup());
    EXPECT_GT(CPlatform::GetTicksPerSec(), 0);
    EXPECT_NEAR(static_cast<double>(CPlatform::GetTick()), static_cast<double>(time(nullptr)), 1.0);
    EXPECT_EQ(CPlatform::AddDebugSymbol("memBufShow", nullptr, 7u), 7u);
}

TEST(RandomNumberGenerator, StaysWithinBoundsInEitherOrder)
{
    for (int i = 0; i < 200; ++i) {
        const unsigned v = Utils::CRandomNumberGenerator::GetIntRandomValue(10, 5);
        EXPECT_GE(v, 5u);
        EXPECT_LE(v, 10u);
        const double d = Utils::CRandomNumberGenerator::GetDoubleRandomValue(2.5, -1.0);
        EXPECT_GE(d, -1.0);
        EXPECT_LE(d, 2.5);
        const float f = Utils::CRandomNumberGenerator::GetFloatRandomValue(0.0f, 1.0f);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
    }
    EXPECT_EQ(Utils::CRandomNumberGenerator::GetIntRandomValue(7, 7), 7u);
    // The full unsigned range must not overflow the difference.
    (void)Utils::CRandomNumberGenerator::GetIntRandomValue(0, 0xFFFFFFFFu);
}

TEST(Math, MinMax)
{
    EXPECT_EQ(Utils::CMath::nmax(-3, 2), 2);
    EXPECT_EQ(Utils::CMath::nmin(-3, 2), -3);
    EXPECT_EQ(Utils::CMath::nmax(4, 4), 4);
}

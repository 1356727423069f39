#include "core/Platform.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

TEST(Platform, DelayThreadSleepsAtLeastTheGivenTime)
{
    // Whole seconds and the remainder both count.
    const auto start = std::chrono::steady_clock::now();
    CPlatform::DelayThread(1500);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 1500);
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
        EXPECT_LE(f, 1.0f);
    }
    EXPECT_EQ(Utils::CRandomNumberGenerator::GetIntRandomValue(7, 7), 7u);
    // The full unsigned range must not overflow the difference.
    (void)Utils::CRandomNumberGenerator::GetIntRandomValue(0, 0xFFFFFFFFu);
}

TEST(RandomNumberGenerator, SeedsWithTimeAndAnAdvancingCounter)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t now = time(nullptr);
        Utils::CRandomNumberGenerator::Initialize(1000);
        Utils::CRandomNumberGenerator::Initialize(0); // 0 keeps the counter
        Utils::CRandomNumberGenerator::Seed();
        const int first = rand();
        Utils::CRandomNumberGenerator::Seed();
        const int second = rand();
        if (time(nullptr) != now)
            continue; // crossed a second boundary; try again
        srand(static_cast<unsigned>(now) ^ 1000u);
        EXPECT_EQ(first, rand());
        srand(static_cast<unsigned>(now) ^ 1001u);
        EXPECT_EQ(second, rand());
        return;
    }
    FAIL() << "clock kept changing seconds";
}

TEST(Math, MinMax)
{
    EXPECT_EQ(Utils::CMath::nmax(-3, 2), 2);
    EXPECT_EQ(Utils::CMath::nmin(-3, 2), -3);
    EXPECT_EQ(Utils::CMath::nmax(4, 4), 4);
}

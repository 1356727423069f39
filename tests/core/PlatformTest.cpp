#include "core/Platform.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include <vector>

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

TEST(RandomNumberGenerator, OneSeedGivesOneSequenceAndTheStandardGeneratorIsLeftAlone)
{
    auto draws = [] {
        std::vector<unsigned> values;
        for (int i = 0; i < 16; ++i)
            values.push_back(Utils::CRandomNumberGenerator::GetIntRandomValue(0, 1000000));
        return values;
    };
    Utils::CRandomNumberGenerator::Initialize(1000);
    const std::vector<unsigned> first = draws();
    Utils::CRandomNumberGenerator::Initialize(0); // 0 leaves the generator as it is
    EXPECT_NE(draws(), first);
    srand(1000);
    const int standard = rand();
    Utils::CRandomNumberGenerator::Initialize(1000);
    EXPECT_EQ(draws(), first);
    srand(1000);
    EXPECT_EQ(rand(), standard);
    // Reseeded from the system, the sequence is another.
    Utils::CRandomNumberGenerator::Seed();
    EXPECT_NE(draws(), first);
}

// Draws in quick succession are independent: every pair of consecutive values of 0..3 is about
// as frequent as any other (the fault was a reseed from the clock before each draw).
TEST(RandomNumberGenerator, ConsecutiveDrawsAreIndependent)
{
    Utils::CRandomNumberGenerator::Seed();
    constexpr int kPairs = 32000;
    int counts[4][4] = {};
    int singles[4] = {};
    for (int i = 0; i < kPairs; ++i) {
        const unsigned a = Utils::CRandomNumberGenerator::GetIntRandomValue(0, 4) % 4;
        const unsigned b = Utils::CRandomNumberGenerator::GetIntRandomValue(0, 4) % 4;
        ++counts[a][b];
        ++singles[a];
    }
    double chiSquare = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const double expected = kPairs / 16.0;
            chiSquare += (counts[a][b] - expected) * (counts[a][b] - expected) / expected;
        }
    // 15 degrees of freedom: 37.7 is the 0.1 % tail.
    EXPECT_LT(chiSquare, 37.7);
    for (int a = 0; a < 4; ++a)
        EXPECT_NEAR(singles[a], kPairs / 4, kPairs / 40);
}

TEST(Math, MinMax)
{
    EXPECT_EQ(Utils::CMath::nmax(-3, 2), 2);
    EXPECT_EQ(Utils::CMath::nmin(-3, 2), -3);
    EXPECT_EQ(Utils::CMath::nmax(4, 4), 4);
}

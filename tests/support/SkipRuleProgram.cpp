// A test program for the skip rule of the tests' main itself: one case skips for what CI must have,
// one for what it need not have (tests/support/SkipRule.cmake runs it and reads how it ends).

#include "Skip.h"

TEST(SkipRule, PlainSkip) { GTEST_SKIP() << "needs what CI has"; }

TEST(SkipRule, OptionalSkip) { ORSAVEL_SKIP_OPTIONAL() << "needs what CI need not have"; }

TEST(SkipRule, Passes) { SUCCEED(); }

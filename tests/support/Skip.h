#pragma once
// A skip for what a machine that runs CI need not have (a camera, a third processor): it stays a
// skip under ORSAVEL_CI=1, where every other skip fails its case (tests/support/TestMain.cpp).
//     ORSAVEL_SKIP_OPTIONAL() << "needs three processors";

#include <gtest/gtest.h>

namespace orsaveltest {
inline constexpr const char* kOptionalSkip = "optional: ";
} // namespace orsaveltest

#define ORSAVEL_SKIP_OPTIONAL() GTEST_SKIP() << ::orsaveltest::kOptionalSkip

#pragma once
// The home that the program's start tests begin from: alice's account stored at the test's
// Kamailio as the set-up window stores it, and the licence accepted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../../useragent/peers/CoreOnCallServer.h"
#include "SignedInHome.h"

namespace startuptest {

// The program these tests start: the build's own, or another build of it (a ThreadSanitizer one)
// named by ORSAVEL_PROGRAM_UNDER_TEST.
inline std::string Program()
{
    const char* other = std::getenv("ORSAVEL_PROGRAM_UNDER_TEST");
    return other != nullptr && *other != 0 ? other : ORSAVEL_APP_PATH;
}

// The set-up window's work in the server's home: the service takes alice's account and stores
// it; the licence is accepted in the home's user defaults.
inline void StoreAccount(peertest::CoreOnCallServer& core)
{
    std::string failure;
    ASSERT_TRUE(peertest::StoreSignedInHome(core, failure)) << failure;
}

} // namespace startuptest

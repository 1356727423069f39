// Remote call control from the call server through Kamailio, carried up to the session manager of
// the line: outside the Kelvane environment the session manager refuses it with 403 "Forbidden"
// (the adaptor let it through: it came from the configured proxy's host).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../MsmTestSupport.h"
#include "MsmLineOnKamailio.h"
#include "manager/session/Sessions.h"

namespace {

std::string Here(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

using MsmRemoteControlPeerTest = msmpeer::MsmLineOnKamailio;

TEST_F(MsmRemoteControlPeerTest, ControlRequestOutsideTheKelvaneEnvironmentIsForbidden)
{
    adaptorpeer::Sipp controller;
    ASSERT_TRUE(controller.Start({"-sf", Here("rcc-refer-forbidden.xml"), "-s", "alice",
                                  "127.0.0.1:" + std::to_string(kamailio.port)}));
    EXPECT_EQ(controller.Wait(10000), 0) << controller.Log() << kamailio.Log();
}

} // namespace

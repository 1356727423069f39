#pragma once
// A test over the real configuration manager (fake sources, XDG folders of its own) with the
// interface logger reset and quiet around it.

#include <gtest/gtest.h>

#include <string>

#include "../config/ConfigTestSupport.h"
#include "bus/CoreMsgManager.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace UserAgentTest {

class CConfiguredTest : public ::testing::Test, protected ConfigTest::CManagerOverFakes {
protected:
    void SetUp() override
    {
        WJCoreLogger::resetForTesting();
        WJCoreLogger::setUseNSLogFallbackLogging(false);
        ASSERT_TRUE(Start());
    }
    void TearDown() override
    {
        Stop();
        CCoreMsgManager::Destroy();
        WJCoreLogger::resetForTesting();
    }
    // The parameter's value in effect, empty when it has none.
    std::string Parameter(int id) const { return CString::stringWithSCString(manager->GetStringParameter(id, L"")); }

    ConfigTest::CTempHome home;
};

} // namespace UserAgentTest

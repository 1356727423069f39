// With ORSAVEL_TEST_LOG_LEVEL set (0 to 7), a test program runs with the logger started at that
// level for every category and the debug switch on, so that every log line of the code under test
// is formatted; a sink keeps nothing. Included by one source file of each program that uses it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/Logger.h"

namespace testlog {

// Formats are checked by the front ends; the lines themselves go nowhere.
class CDiscardSink : public Utils::ILogAdaptor {
public:
    bool Trace(int, const wchar_t*, int, const Utils::CDateTime*) override { return true; }
    bool Start() override { return true; }
    bool End() override { return true; }
};

class CLogLevelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* level = std::getenv("ORSAVEL_TEST_LOG_LEVEL");
        if (level == nullptr || *level == 0)
            return;
        // Never freed: threads of the code under test may log until the process ends.
        static CDiscardSink* sink = new CDiscardSink;
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.AddAdaptor(sink, true);
        log.SetLocalLogLevel(std::atoi(level));
        log.SetDebugLogEnabled(true);
        log.AddAllCategories();
        log.EnableTimestamping(true);
        ASSERT_TRUE(log.Start());
        std::fprintf(stderr, "logger running at level %d for every category\n", log.GetLocalLogLevel());
    }
};

inline ::testing::Environment* const kLogLevelEnvironment =
    ::testing::AddGlobalTestEnvironment(new CLogLevelEnvironment);

} // namespace testlog

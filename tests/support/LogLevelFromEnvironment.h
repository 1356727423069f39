// With ORSAVEL_TEST_LOG_LEVEL set (0 to 7), a test program runs with the logger started at that
// level for every category and the debug switch on, so that every log line of the code under test
// is formatted. The sink keeps no line, except one holding a text of ORSAVEL_TEST_LOG_SECRETS
// (comma-separated: the passwords the program's tests use), which fails the program at its end.
// Included by one source file of each program that uses it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace testlog {

class CSecretWatchSink : public Utils::ILogAdaptor {
public:
    explicit CSecretWatchSink(const char* secrets)
    {
        std::stringstream list(secrets ? secrets : "");
        for (std::string secret; std::getline(list, secret, ',');)
            if (!secret.empty())
                m_secrets.emplace_back(secret.begin(), secret.end());
    }
    bool Trace(int, const wchar_t* text, int, const Utils::CDateTime*) override { return Watch(text); }
    bool TraceNewLogs(int, const wchar_t* text, int, const Utils::CDateTime*, int) override { return Watch(text); }
    bool Start() override { return true; }
    bool End() override { return true; }

    std::vector<std::wstring> Leaks()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_leaks;
    }

private:
    bool Watch(const wchar_t* text)
    {
        const std::wstring line = text ? text : L"";
        for (const std::wstring& secret : m_secrets)
            if (line.find(secret) != std::wstring::npos) {
                std::lock_guard<std::mutex> hold(m_lock);
                m_leaks.push_back(secret + L" in: " + line);
            }
        return true;
    }

    std::vector<std::wstring> m_secrets;
    std::mutex m_lock;
    std::vector<std::wstring> m_leaks;
};

class CLogLevelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* level = std::getenv("ORSAVEL_TEST_LOG_LEVEL");
        if (level == nullptr || *level == 0)
            return;
        // Never freed: threads of the code under test may log until the process ends.
        m_sink = new CSecretWatchSink(std::getenv("ORSAVEL_TEST_LOG_SECRETS"));
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.AddAdaptor(m_sink, true);
        log.SetLocalLogLevel(std::atoi(level));
        log.SetDebugLogEnabled(true);
        log.AddAllCategories();
        log.EnableTimestamping(true);
        ASSERT_TRUE(log.Start());
        std::fprintf(stderr, "logger running at level %d for every category\n", log.GetLocalLogLevel());
    }
    void TearDown() override
    {
        if (m_sink == nullptr)
            return;
        for (const std::wstring& line : m_sink->Leaks())
            ADD_FAILURE() << "a secret in a log line: " << std::string(line.begin(), line.end());
    }

private:
    CSecretWatchSink* m_sink = nullptr;
};

inline ::testing::Environment* const kLogLevelEnvironment =
    ::testing::AddGlobalTestEnvironment(new CLogLevelEnvironment);

} // namespace testlog

#pragma once
// Fixtures of the local data adaptor tests: a private data folder per test, an observer that
// waits for the adaptor's reports, and small helpers on files and wide texts.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <cstdlib>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "adaptor/data/local/LocalDataAdaptor.h"

namespace LocalDataTest {

inline std::wstring W(const Utils::CStringW& text) { return text.GetBuffer() == nullptr ? L"" : text.GetBuffer(); }

// A private folder per test. The key that seals secure values lives below it while it lives (the
// folder of the configuration's key follows XDG_CONFIG_HOME), never in the user's own home.
class CTempFolder {
public:
    CTempFolder()
    {
        char pattern[] = "/tmp/orsavel-localdata-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root = made != nullptr ? made : "/tmp";
        root += "/";
        const char* before = std::getenv("XDG_CONFIG_HOME");
        m_hadConfigHome = before != nullptr;
        m_configHome = before != nullptr ? before : "";
        ::setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
    }
    ~CTempFolder()
    {
        if (m_hadConfigHome)
            ::setenv("XDG_CONFIG_HOME", m_configHome.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Utils::CStringW Path() const { return Utils::CStringW(std::wstring(root.begin(), root.end()).c_str()); }
    std::string File(const char* name) const { return root + name; }

    std::string root;

private:
    bool m_hadConfigHome = false;
    std::string m_configHome;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline unsigned int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// The configuration observer: keeps each report and lets a test wait for it. A hook may run inside
// the callback, on the adaptor's thread, to hold the cycle open.
class CObserver : public IConfigDataObserver {
public:
    void OnConfigDataRead(CAdaptorInfo info, eReturnCode status, const Msg::CConfigData& data) override
    {
        if (hook)
            hook();
        std::lock_guard<std::mutex> guard(m_Mutex);
        reporter = info.m_pDataAdaptor;
        readStatus = status;
        read = data;
        ++reads;
        m_Cond.notify_all();
    }
    void OnConfigDataWrite(CAdaptorInfo info, eReturnCode status) override
    {
        if (hook)
            hook();
        std::lock_guard<std::mutex> guard(m_Mutex);
        reporter = info.m_pDataAdaptor;
        writeStatus = status;
        ++writes;
        m_Cond.notify_all();
    }
    bool WaitReads(int count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(10), [&] { return reads >= count; });
    }
    bool WaitWrites(int count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(10), [&] { return writes >= count; });
    }

    std::function<void()> hook;
    IBaseDataAdaptor* reporter = nullptr;
    eReturnCode readStatus = static_cast<eReturnCode>(-1);
    eReturnCode writeStatus = static_cast<eReturnCode>(-1);
    Msg::CConfigData read;
    int reads = 0;
    int writes = 0;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
};

// Reads the configuration through a fresh adaptor over the folder, as a restart does.
inline Msg::CConfigData ReadBack(const CTempFolder& folder, eReturnCode* status = nullptr)
{
    CLocalDataAdaptor adaptor(folder.Path());
    CObserver observer;
    adaptor.RegisterConfigDataObserver(&observer);
    EXPECT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
    EXPECT_TRUE(observer.WaitReads(1));
    adaptor.UnregisterConfigDataObserver(&observer);
    if (status != nullptr)
        *status = observer.readStatus;
    return observer.read;
}

inline bool Write(CLocalDataAdaptor& adaptor, const Msg::CConfigData& data, eReturnCode* status = nullptr)
{
    CObserver observer;
    adaptor.RegisterConfigDataObserver(&observer);
    const bool started = adaptor.StartConfigDataWrite(data) == eRC_SUCCESS && observer.WaitWrites(1);
    adaptor.UnregisterConfigDataObserver(&observer);
    if (status != nullptr)
        *status = observer.writeStatus;
    return started;
}

inline Msg::CStringParameter Param(const wchar_t* name, const std::wstring& value)
{
    Msg::CStringParameter p;
    p.name = name;
    p.value = value.c_str();
    return p;
}

} // namespace LocalDataTest

#pragma once
// Fixtures of the configuration manager tests: private XDG folders, data adaptors that report from
// threads of their own like the real ones, and a bus listener that collects change events.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigDataAdaptor.h"
#include "config/ConfigurationManager.h"
#include "message/catalogue/Settings.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"

namespace ConfigTest {

// A fresh folder per test with XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME below it.
class CTempHome {
public:
    CTempHome()
    {
        char pattern[] = "/tmp/orsavel-config-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root = made != nullptr ? made : "/tmp";
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    }
    ~CTempHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string DataFolder() const { return root + "/data/orsavel/"; }
    std::string CacheFile() const { return DataFolder() + "configcache.xml"; }
    std::string KeyFile() const { return root + "/config/orsavel/configcache.key"; }

    std::string root;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The items of a record as a plain vector, for range loops in the checks.
inline std::vector<Msg::CStringParameter> Items(const Msg::CConfigData& data)
{
    std::vector<Msg::CStringParameter> items;
    for (unsigned int i = 0; i < data.parameter.GetSize(); ++i)
        items.push_back(data.parameter[i]);
    return items;
}

inline Msg::CConfigData Record(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> items,
                                  const wchar_t* version = L"1")
{
    Msg::CConfigData data;
    data.version = version;
    for (auto [name, value] : items) {
        Msg::CStringParameter item;
        item.name = name;
        item.value = value;
        data.parameter.Add(item);
    }
    return data;
}

// A data adaptor that answers reads and writes from a thread of its own, as the real ones do.
class CFakeAdaptor : public IConfigDataAdaptor {
public:
    CFakeAdaptor(const wchar_t* name, etDataSource source, bool local, bool writable)
        : IConfigDataAdaptor(name, source, local, writable, false)
    {
        m_bAdaptorInitialized = true;
    }
    ~CFakeAdaptor() override { Join(); }

    eReturnCode StartConfigDataRead() override
    {
        if (refuseRead)
            return eRC_FAILED;
        Spawn([this] {
            Msg::CConfigData copy;
            {
                std::lock_guard<std::mutex> guard(m_Mutex);
                copy = m_Stored;
            }
            std::lock_guard<std::mutex> guard(m_ObserverMutex);
            if (m_pObserver != nullptr)
                m_pObserver->OnConfigDataRead({this}, readStatus.load(), copy);
        });
        return eRC_SUCCESS;
    }
    eReturnCode StartConfigDataWrite(const Msg::CConfigData& data) override
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Stored = data;
            ++writes;
        }
        auto report = [this] {
            std::lock_guard<std::mutex> guard(m_ObserverMutex);
            if (m_pObserver != nullptr)
                m_pObserver->OnConfigDataWrite({this}, eRC_SUCCESS);
        };
        if (holdReports) {
            // The cycle before, still held, ends (reports) before this one starts, as the local
            // adaptor lets a running cycle's thread end first; this one's report is held in turn.
            bool earlier = false;
            {
                std::lock_guard<std::mutex> guard(m_Mutex);
                earlier = m_bReportHeld;
                m_bReportHeld = true;
            }
            if (earlier)
                std::thread(report).join();
            return eRC_SUCCESS;
        }
        if (reportBeforeReturn)
            std::thread(report).join();
        else
            Spawn(report);
        return eRC_SUCCESS;
    }
    // A report in flight finishes before the observer changes, so none reaches a departed one.
    void RegisterConfigDataObserver(IConfigDataObserver* observer) override
    {
        std::lock_guard<std::mutex> guard(m_ObserverMutex);
        m_pObserver = observer;
    }
    void UnregisterConfigDataObserver(IConfigDataObserver* observer) override
    {
        std::lock_guard<std::mutex> guard(m_ObserverMutex);
        if (m_pObserver == observer)
            m_pObserver = nullptr;
    }
    void SetAllValues(bool on) { acceptAnySource = on; }
    void SetCategoryMask(unsigned int mask) { categoryMask = static_cast<int32_t>(mask); }

    // What the source holds (what a read delivers; what the last write stored).
    void SetStored(const Msg::CConfigData& data)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stored = data;
    }
    Msg::CConfigData GetStored()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Stored;
    }
    // A download of the source: the record reported from the adaptor's thread; returns when merged.
    void Deliver(const Msg::CConfigData& data)
    {
        SetStored(data);
        StartConfigDataRead();
        Join();
    }
    // The held write's report, from a thread of the adaptor's.
    void ReleaseHeldReport()
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (!m_bReportHeld)
                return;
            m_bReportHeld = false;
        }
        Spawn([this] {
            std::lock_guard<std::mutex> guard(m_ObserverMutex);
            if (m_pObserver != nullptr)
                m_pObserver->OnConfigDataWrite({this}, eRC_SUCCESS);
        });
    }
    void Join()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            threads.swap(m_Threads);
        }
        for (std::thread& t : threads)
            t.join();
    }

    std::atomic<eReturnCode> readStatus{eRC_SUCCESS};
    std::atomic<bool> refuseRead{false};
    // A write reported from the adaptor's thread before its start has returned (a fast writer).
    std::atomic<bool> reportBeforeReturn{false};
    // Each write's report held until the next write starts or ReleaseHeldReport.
    std::atomic<bool> holdReports{false};
    int writes = 0;

private:
    template <class F>
    void Spawn(F f)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Threads.emplace_back(f);
    }

    std::mutex m_ObserverMutex;
    IConfigDataObserver* m_pObserver = nullptr;
    std::mutex m_Mutex;
    Msg::CConfigData m_Stored;
    bool m_bReportHeld = false;
    std::vector<std::thread> m_Threads;
};

struct Event {
    std::wstring type;
    int param;
    std::chrono::steady_clock::time_point at;
};

// A listener on the real bus that keeps every configuration change event.
class CEventCollector : public IMessageListenerObserver {
public:
    CEventCollector()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctCONFIG);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tConfigEvents");
        m_Listener.Run();
    }
    ~CEventCollector() override { m_Listener.End(); }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        auto* event = dynamic_cast<Msg::CConfigurationUpdatedEvent*>(message);
        if (event == nullptr)
            return;
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Events.push_back({static_cast<const wchar_t*>(event->type), event->param, std::chrono::steady_clock::now()});
        m_Cond.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, timeout, [&] { return m_Events.size() >= count; });
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Events.clear();
    }

private:
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<Event> m_Events;
};

// The manager over the two fakes most tests start it with: the profile server's, which reports
// from its own thread, and the local data's, which is writable.
class CManagerOverFakes {
protected:
    bool Start()
    {
        manager = Config::CConfigurationManager::Instance();
        EXPECT_TRUE(manager->AddAdaptor(&rdx));
        EXPECT_TRUE(manager->AddAdaptor(&local));
        return manager->Initialize();
    }
    void Stop()
    {
        if (manager != nullptr) {
            manager->Terminate();
            Config::CConfigurationManager::Destroy();
            manager = nullptr;
        }
        rdx.Join();
        local.Join();
    }

    CFakeAdaptor rdx{L"rdx", eRDX, false, false};
    CFakeAdaptor local{L"LocalData", eCONFIG_XML, true, true};
    Config::CConfigurationManager* manager = nullptr;
};

// A configuration manager over private folders with one setting given, for as long as it lives.
class CScopedSetting {
public:
    CScopedSetting(Config::etConfigParameter parameter, const wchar_t* value)
    {
        manager = Config::CConfigurationManager::Instance();
        EXPECT_TRUE(manager->AddAdaptor(&local));
        EXPECT_TRUE(manager->Initialize());
        EXPECT_EQ(manager->SetParameter(parameter, Utils::CStringW(value)), 0);
    }
    ~CScopedSetting()
    {
        manager->Terminate();
        Config::CConfigurationManager::Destroy();
        local.Join();
    }

private:
    CTempHome home;
    CFakeAdaptor local{L"LocalData", eCONFIG_XML, true, true};
    Config::CConfigurationManager* manager = nullptr;
};

} // namespace ConfigTest

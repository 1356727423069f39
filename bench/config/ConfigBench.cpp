// Parameter reads from one and eight threads, and a write together with the change event it
// causes on the bus. Beside them, the pieces a read is made of (the store lock alone, and a read
// under a plain std::mutex of the same text), so the figures show where the time goes.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/SyncLock.h"
#include "message/catalogue/Settings.h"
#include "config/ConfigurationManager.h"
#include "config/MasterTable.h"
#include "config/resource/ResourceManager.h"
#include "bus/MessageListener.h"

namespace {

using Config::CConfigurationManager;

CConfigurationManager* Manager()
{
    static CConfigurationManager* manager = [] {
        char pattern[] = "/tmp/orsavel-config-bench-XXXXXX";
        const char* root = ::mkdtemp(pattern);
        std::string base = root != nullptr ? root : "/tmp";
        ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
        CConfigurationManager* m = CConfigurationManager::Instance();
        m->Initialize();
        m->SetParameter(Config::eSipControllerList, L"10.0.0.1,10.0.0.2;10.0.0.3");
        return m;
    }();
    return manager;
}

void BM_GetIntParameter(benchmark::State& state)
{
    CConfigurationManager* manager = Manager();
    long sum = 0;
    for (auto _ : state)
        sum += manager->GetIntParameter(Config::eDscpForAudio, -1);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetIntParameter)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetStringParameter(benchmark::State& state)
{
    CConfigurationManager* manager = Manager();
    for (auto _ : state) {
        Utils::CStringW value = manager->GetStringParameter(Config::eDateFormat, L"");
        benchmark::DoNotOptimize(value.GetLength());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStringParameter)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetListParameter(benchmark::State& state)
{
    CConfigurationManager* manager = Manager();
    for (auto _ : state) {
        Utils::CArray<Utils::CStringW> items;
        manager->GetParameter(Config::eSipControllerList, items, true);
        benchmark::DoNotOptimize(items.GetSize());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetListParameter)->Threads(1)->Threads(8)->UseRealTime();

// The store lock taken and released, nothing else: the floor of every read.
void BM_StoreLockOnly(benchmark::State& state)
{
    Manager();
    for (auto _ : state) {
        Utils::CSyncAutoLock guard(CConfigurationManager::m_Lock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreLockOnly)->Threads(1)->Threads(8)->UseRealTime();

// The same text read under a plain std::mutex from a std::vector: what a minimal store costs.
void BM_PlainMutexStringRead(benchmark::State& state)
{
    static std::mutex mutex;
    static std::vector<std::wstring> values(579, L"MM/DD/YY");
    for (auto _ : state) {
        std::wstring copy;
        {
            std::lock_guard<std::mutex> guard(mutex);
            copy = values[122];
        }
        benchmark::DoNotOptimize(copy.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainMutexStringRead)->Threads(1)->Threads(8)->UseRealTime();

// The shipped parameter table set up as every start-up does once: its rows as read at build time.
void BM_SetupMasterTable(benchmark::State& state)
{
    Control::ResourceRef resource =
        Control::CResourceManager::Instance()->GetResource(L"res://config/CombinedParameterSpec.txt", false);
    if (resource == nullptr) {
        state.SkipWithError("no parameter table");
        return;
    }
    for (auto _ : state) {
        Config::CMasterTable table;
        if (!table.SetupMasterTable(*resource))
            state.SkipWithError("table refused");
        benchmark::DoNotOptimize(table.GetSize());
    }
}
BENCHMARK(BM_SetupMasterTable)->Unit(benchmark::kMicrosecond);

// The same table read row by row from its text, as any table but the shipped one is: a copy whose
// banner (a line the reader skips) differs in its first character.
void BM_ReadParameterTable(benchmark::State& state)
{
    Control::ResourceRef shipped =
        Control::CResourceManager::Instance()->GetResource(L"res://config/CombinedParameterSpec.txt", false);
    if (shipped == nullptr || shipped->m_nLength < 2) {
        state.SkipWithError("no parameter table");
        return;
    }
    std::vector<unsigned char> bytes(shipped->m_pData, shipped->m_pData + shipped->m_nLength);
    bytes[0] = bytes[0] == '+' ? '-' : '+';
    Control::CResource copy;
    copy.m_pData = bytes.data();
    copy.m_nLength = shipped->m_nLength;
    for (auto _ : state) {
        Config::CMasterTable table;
        if (!table.SetupMasterTable(copy))
            state.SkipWithError("table refused");
        benchmark::DoNotOptimize(table.GetSize());
    }
}
BENCHMARK(BM_ReadParameterTable)->Unit(benchmark::kMicrosecond);

// Receives the change events on the bus and lets the writer wait for each one.
class CEventWaiter : public IMessageListenerObserver {
public:
    CEventWaiter()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctCONFIG);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tBenchEvents");
        m_Listener.Run();
    }
    ~CEventWaiter() override { m_Listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        auto* event = dynamic_cast<Msg::CConfigurationUpdatedEvent*>(message);
        if (event == nullptr || event->param != Config::eUserDisplayName)
            return;
        std::lock_guard<std::mutex> guard(m_Mutex);
        ++m_nCount;
        m_Cond.notify_all();
    }
    void WaitFor(long count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return m_nCount >= count; });
    }
    long Count()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nCount;
    }

private:
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    long m_nCount = 0;
};

// One application write of a parameter announced at once, until its event reached a listener.
void BM_WriteAndNotify(benchmark::State& state)
{
    CConfigurationManager* manager = Manager();
    CEventWaiter waiter;
    long expected = waiter.Count();
    // Counts across runs, so that every write really changes the value.
    static long i = 0;
    for (auto _ : state) {
        manager->SetParameter(Config::eUserDisplayName, Utils::CStringW(static_cast<int>(i++)));
        waiter.WaitFor(++expected);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndNotify)->UseRealTime();

// The write alone, for a parameter whose announcement is batched (queued, timer re-armed).
void BM_WriteBatched(benchmark::State& state)
{
    CConfigurationManager* manager = Manager();
    static long i = 0;
    for (auto _ : state)
        manager->SetParameter(Config::eDateFormat, (i++ % 2) != 0 ? L"DD/MM/YY" : L"MM/DD/YY");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteBatched)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

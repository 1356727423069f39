// Line events from PutEvent to the handler, with one and four listeners, beside a plain
// mutex + condition-variable queue per consumer carrying the same payloads to the same handler.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "external/nqsip/Source/APIs/DataControl.h"
#include "external/nqsip/Source/APIs/EventControl.h"
#include "external/nqsip/Source/Appl/Common/LineAppEvents.h"
#include "external/nqsip/Source/Utilities/Errors.h"

namespace {

// Listeners register for this type and PutEvent sends under it, so both sides must use the same
// number.
constexpr int kLineType = 3002;
// Each iteration queues this many events before it waits, which bounds the backlog to 2,000 per
// consumer.
constexpr int kBatch = 2000;

// An incoming call's payload as a line set writes it, framed values included.
const std::string& Payload()
{
    static const std::string payload = [] {
        NQSIP::CStr text("lineSetName=Line 1&lineNumber=2&attachments=application/sdp:17:312&media=audio:4,video:2"
                         "&mediaRetrieval=1");
        NQSIP::CStr from("displayText[5]Alice&url=sip:alice@example.com&headerParams[14]tag=8f2a1c0d9e&parameters[0]");
        NQSIP::CStr contact("url=sip:alice@192.0.2.10:5060;transport=udp");
        NQSIP::CStr contacts;
        serializeForArrayElement(contacts, contact);
        NQSIP::CStr fromName("from"), contactsName("contacts"), paisName("pais"), empty;
        serializeWithOffset(text, fromName, from);
        text.Append("&to=sip:bob@example.com");
        serializeWithOffset(text, contactsName, contacts);
        serializeWithOffset(text, paisName, empty);
        text.Append("&acceptContactExtendedParameter=&alertInfoParams=&historyInfo=");
        return std::string(text.GetBuf());
    }();
    return payload;
}

// Counts the calls that reach it and lets the producer wait for a target.
class CountingHandler : public CLineAppEventHandler {
public:
    int OnIncomingCall(char*, int, char* data, int dataLength) override
    {
        if (data != nullptr && dataLength > 0)
            m_bytes.fetch_add(dataLength, std::memory_order_relaxed);
        // The count goes up before the target is read, while WaitFor stores the target before it
        // reads the count. With sequentially consistent atomics at least one side sees the other's
        // write, so the last delivery cannot go unnoticed. For a target of 2,000, the 2,000th call
        // gets 1,999 back from fetch_add and notifies.
        if (m_count.fetch_add(1) + 1 >= m_target.load()) {
            // Taking the lock keeps the notification from falling between the waiter's check of
            // the count and its sleep.
            std::lock_guard<std::mutex> guard(m_lock);
            m_done.notify_all();
        }
        return 1;
    }
    void WaitFor(long target)
    {
        m_target.store(target);
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [&] { return m_count.load() >= target; });
    }
    long Count() const { return m_count.load(); }

private:
    std::atomic<long> m_count{0};
    // Far above the counts reached here, so deliveries before the first WaitFor skip the lock.
    std::atomic<long> m_target{1L << 62};
    std::atomic<long> m_bytes{0};
    std::mutex m_lock;
    std::condition_variable m_done;
};

void LineLibraryDelivery(benchmark::State& state)
{
    const int listeners = static_cast<int>(state.range(0));
    std::string check = Payload();
    CIncomingCallEvent parsed;
    // Checked before the services start, so this early return has nothing to stop.
    if (parsed.Parse(check.data()) != 1 || std::string(parsed.from.GetBuf()).find("Alice") == std::string::npos) {
        state.SkipWithError("the payload does not parse");
        return;
    }
    NQSIP::CreateErrorObject();
    DataManagerStart(0);
    EventManagerStart(0);
    CountingHandler handler;
    std::vector<std::unique_ptr<CAppEventListener>> running;
    for (int i = 0; i < listeners; ++i) {
        running.push_back(std::make_unique<CAppEventListener>());
        int types[] = {kLineType};
        running.back()->RegisterEventHandler(kEventOwnerAny, types, 1, &handler);
        running.back()->Start();
    }
    std::string payload = Payload();
    char name[] = "INCOMING_CALL";
    long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            PutEvent(0, name, kLineType, payload.data(), static_cast<int>(payload.size()) + 1);
        // The handler's count is never reset, so the target is cumulative: with four listeners it
        // is 8,000 after the first iteration and 16,000 after the second.
        expected += static_cast<long>(kBatch) * listeners;
        handler.WaitFor(expected);
    }
    // Items are events put, whatever the number of listeners; the counter below multiplies by it.
    // Three iterations with four listeners make 6,000 items and 24,000 deliveries.
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["deliveries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch * listeners, benchmark::Counter::kIsRate);
    // The listeners are destroyed first, while the event and data managers still run.
    running.clear();
    EventManagerStop(0);
    DataManagerStop(0);
}

// One queue per consumer, as the event service keeps one per listener; each gets its own copy.
class PlainQueue {
public:
    void Push(std::string item)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_items.push_back(std::move(item));
        }
        // Notified after the lock is released, so the woken consumer need not wait for it.
        m_ready.notify_one();
    }
    bool Pop(std::string& out)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_ready.wait(lock, [&] { return !m_items.empty() || m_closed; });
        // Empty here means closed, and items queued before Close are still handed out first.
        if (m_items.empty())
            return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    void Close()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::string> m_items;
    bool m_closed = false;
};

void PlainQueueDelivery(benchmark::State& state)
{
    const int consumers = static_cast<int>(state.range(0));
    CountingHandler handler;
    std::vector<std::unique_ptr<PlainQueue>> queues;
    std::vector<std::thread> threads;
    for (int i = 0; i < consumers; ++i) {
        queues.push_back(std::make_unique<PlainQueue>());
        // The thread takes the queue's plain pointer by value: the vector may move its unique_ptrs
        // as it grows, but the queue itself stays put.
        threads.emplace_back([&handler, queue = queues.back().get()] {
            std::string item;
            char name[] = "INCOMING_CALL";
            while (queue->Pop(item))
                handler.ProcessEvent(name, kLineType, item.data(), static_cast<int>(item.size()));
        });
    }
    std::string payload = Payload();
    // The terminator becomes part of the item, so item.size() equals the size() + 1 that the other
    // benchmark passes to PutEvent.
    payload.push_back('\0');
    long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            for (auto& queue : queues)
                queue->Push(payload);
        expected += static_cast<long>(kBatch) * consumers;
        handler.WaitFor(expected);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["deliveries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch * consumers, benchmark::Counter::kIsRate);
    // Without Close the consumers would wait in Pop for good and the joins would never return.
    for (auto& queue : queues)
        queue->Close();
    for (auto& t : threads)
        t.join();
}

} // namespace

// Deliveries run on other threads, so wall-clock time is used; the CPU time of the calling thread
// would miss them.
BENCHMARK(LineLibraryDelivery)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainQueueDelivery)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

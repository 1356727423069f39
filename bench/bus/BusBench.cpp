// Throughput and latency of the bus against a plain mutex + condition-variable queue in the
// same program, and the cost of draining a backlog (which must grow linearly with its size).

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Array.h"
#include "core/Platform.h"
#include "core/Thread.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/MessageQueue.h"
#include "message/BaseMessages.h"

namespace {

// Each throughput iteration posts this many messages and then waits once, so the cost of that wait
// is spread over the whole batch. With 4 consumers one iteration ends after 40000 deliveries.
constexpr int kBatch = 10000;

// Counts deliveries and lets the producer wait for a target count; consumers only touch the
// mutex when the target is reached, so the counting does not dominate what is measured.
class CCounter {
public:
    void Add()
    {
        // fetch_add returns the count before this delivery, hence the + 1. The test is >= and not
        // ==, because several consumers add at once and the count may already have passed the
        // target.
        if (m_nCount.fetch_add(1) + 1 >= m_nTarget.load()) {
            // Taking the mutex closes the gap between the waiter's check of the count and its
            // going to sleep: the notification cannot fall in between and be lost.
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Cond.notify_all();
        }
    }
    // The count is never reset, so the target is a running total over the counter's life. For one
    // consumer the first batch waits for 10000 and the second for 20000.
    void WaitFor(long target)
    {
        m_nTarget.store(target);
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is tested before sleeping, so a target already reached returns at once,
        // and a spurious wake-up goes back to waiting.
        m_Cond.wait(lock, [&] { return m_nCount.load() >= target; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::atomic<long> m_nCount{0};
    std::atomic<long> m_nTarget{1};
};

// Does nothing with the message except count it, which leaves the delivery itself as the measured
// cost. The counter is held by reference and must outlive the observer.
class CCountingObserver : public IMessageListenerObserver {
public:
    explicit CCountingObserver(CCounter& counter) : m_Counter(counter) {}
    void OnMessageReceived(Msg::CBaseMessage*) override { m_Counter.Add(); }

private:
    CCounter& m_Counter;
};

// Listeners on the process bus subscribed to one category.
class CBusConsumers {
public:
    // Each listener has its own observer, but all observers share one counter, so a broadcast post
    // adds count to it. Name, categories and observer are set before Run, so the listener starts
    // fully configured.
    explicit CBusConsumers(int count)
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctMEDIA);
        for (int i = 0; i < count; ++i) {
            m_Observers.push_back(std::make_unique<CCountingObserver>(counter));
            m_Listeners.push_back(std::make_unique<CMessageListener>());
            m_Listeners.back()->SetName(L"tBenchConsumer");
            m_Listeners.back()->SetMessageCategories(categories);
            // The listener gets a raw pointer. It stays valid when m_Observers grows, because the
            // vector moves the unique_ptrs and not the observers they own.
            m_Listeners.back()->SetObserver(m_Observers.back().get());
            m_Listeners.back()->Run();
        }
    }
    ~CBusConsumers()
    {
        // Every listener is ended here, while all observers and the counter still exist.
        for (auto& listener : m_Listeners)
            listener->End();
    }
    // Needs at least one consumer, since front() on an empty vector is undefined.
    int FirstQueueId() const { return m_Listeners.front()->GetQueueId(); }

    // Declared before the observers and listeners, so it is destroyed after them; members go in
    // reverse order, listeners first.
    CCounter counter;

private:
    std::vector<std::unique_ptr<CCountingObserver>> m_Observers;
    std::vector<std::unique_ptr<CMessageListener>> m_Listeners;
};

// The plain baseline: one mutex + condition-variable queue per consumer thread.
class CPlainQueue {
public:
    void Push(std::unique_ptr<Msg::CBaseMessage> message)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Items.push_back(std::move(message));
        }
        // Notified after the lock is released, so the woken thread need not wait for the mutex at
        // once. One wake-up is enough because each queue has a single consumer.
        m_Cond.notify_one();
    }
    // Blocks until there is a message, with no timeout; a consumer leaves its loop only through a
    // stop message.
    std::unique_ptr<Msg::CBaseMessage> Pop()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return !m_Items.empty(); });
        auto message = std::move(m_Items.front());
        m_Items.pop_front();
        return message;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::deque<std::unique_ptr<Msg::CBaseMessage>> m_Items;
};

class CPlainConsumers {
public:
    // The queues are created in one go and the vector never grows afterwards: a queue holds a
    // mutex and cannot be moved, and the threads index into the vector while they run.
    explicit CPlainConsumers(int count) : m_Queues(count)
    {
        for (int i = 0; i < count; ++i)
            m_Threads.emplace_back([this, i] {
                for (;;) {
                    std::unique_ptr<Msg::CBaseMessage> message = m_Queues[i].Pop();
                    // ctINTERNAL serves as the stop signal and returns before the counter is
                    // touched, so stop messages never count as deliveries.
                    if (message->messageCategory == Msg::ctINTERNAL)
                        return;
                    counter.Add();
                }
            });
    }
    ~CPlainConsumers()
    {
        // Each queue gets its own stop message, placed behind whatever is still queued, so a
        // thread works through its backlog before it ends. Joining then keeps the queues alive
        // until no thread uses them.
        for (CPlainQueue& queue : m_Queues) {
            auto stop = std::make_unique<Msg::CBaseMessage>();
            stop->messageCategory = Msg::ctINTERNAL;
            queue.Push(std::move(stop));
        }
        for (std::thread& thread : m_Threads)
            thread.join();
    }
    // Like a broadcast: every consumer gets its own copy.
    void Broadcast(const Msg::CBaseMessage& message)
    {
        for (CPlainQueue& queue : m_Queues)
            queue.Push(std::unique_ptr<Msg::CBaseMessage>(message.Clone()));
    }

    CCounter counter;

private:
    std::vector<CPlainQueue> m_Queues;
    std::vector<std::thread> m_Threads;
};

// The category must match the one CBusConsumers subscribes to; otherwise nothing would be
// delivered and WaitFor would block forever.
Msg::CBaseMessage MediaEvent()
{
    Msg::CBaseMessage message;
    message.messageCategory = Msg::ctMEDIA;
    message.messageType = 571;
    return message;
}

void BM_BusThroughput(benchmark::State& state)
{
    const int consumers = static_cast<int>(state.range(0));
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    long delivered = 0;
    {
        // The inner block ends the listeners before the bus instance is destroyed below.
        CBusConsumers sinks(consumers);
        Msg::CBaseMessage message = MediaEvent();
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i)
                bus->PutMessage(&message, 0);
            // Running total to match the counter: with 4 consumers 40000 after the first
            // iteration, 80000 after the second.
            delivered += static_cast<long>(kBatch) * consumers;
            sinks.counter.WaitFor(delivered);
        }
    }
    // Items are posts, not deliveries, so fan-out does not raise this rate; the deliveries/s
    // counter shows it instead.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.counters["deliveries/s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    CCoreMsgManager::Destroy();
}
// Real time is used because much of the work runs on the consumer threads, which the calling
// thread's CPU time would miss.
BENCHMARK(BM_BusThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainThroughput(benchmark::State& state)
{
    const int consumers = static_cast<int>(state.range(0));
    long delivered = 0;
    {
        CPlainConsumers sinks(consumers);
        Msg::CBaseMessage message = MediaEvent();
        for (auto _ : state) {
            // The producer makes one clone per consumer inside the timed loop, so copying is part
            // of the baseline's cost.
            for (int i = 0; i < kBatch; ++i)
                sinks.Broadcast(message);
            delivered += static_cast<long>(kBatch) * consumers;
            sinks.counter.WaitFor(delivered);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.counters["deliveries/s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// One post to one listener, timed until its observer has run.
void BM_BusLatency(benchmark::State& state)
{
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    {
        CBusConsumers sinks(1);
        Msg::CBaseMessage message = MediaEvent();
        long delivered = 0;
        for (auto _ : state) {
            // Addressed to the one listener's queue. The next post waits until this one is
            // counted, so at most one message is in flight.
            bus->PutMessage(&message, sinks.FirstQueueId());
            sinks.counter.WaitFor(++delivered);
        }
    }
    CCoreMsgManager::Destroy();
}
BENCHMARK(BM_BusLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainLatency(benchmark::State& state)
{
    CPlainConsumers sinks(1);
    Msg::CBaseMessage message = MediaEvent();
    long delivered = 0;
    for (auto _ : state) {
        sinks.Broadcast(message);
        sinks.counter.WaitFor(++delivered);
    }
}
BENCHMARK(BM_PlainLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Draining a backlog of n messages: the time per message must not grow with n.
void BM_QueueDrainBacklog(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Building the backlog is left out of the time; only the drain is measured.
        state.PauseTiming();
        CMessageQueue queue;
        queue.SetId(2);
        queue.SetQInit();
        for (int i = 0; i < n; ++i)
            queue.AddMessage(new Msg::CBaseMessage());
        state.ResumeTiming();
        // Takes exactly as many messages as were added and deletes each one, so the queue is empty
        // when it is destroyed.
        for (int i = 0; i < n; ++i)
            delete queue.GetMessage();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_QueueDrainBacklog)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same drain taken from the front of the core array, as a list of pointers would be: every
// removal moves all later slots, so the time per message grows with the backlog.
void BM_ArrayFrontDrainBacklog(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Utils::CArray<Msg::CBaseMessage*> pending;
        for (int i = 0; i < n; ++i)
            pending.Add(new Msg::CBaseMessage());
        state.ResumeTiming();
        // For 1000 messages the removals move 999 + 998 + ... + 0 = 499500 slots, for 10000 about
        // 50 million: ten times the messages, a hundred times the moves.
        while (pending.GetSize() > 0) {
            // Deleted before RemoveAt, which drops the only pointer to the message.
            delete pending[0];
            pending.RemoveAt(0);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_ArrayFrontDrainBacklog)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Detached threads finish their bookkeeping after their owners saw them end.
    for (int waited = 0; Utils::CThread::GetActiveThreadCount() > 0 && waited < 5000; ++waited)
        CPlatform::DelayThread(1);
    // The wait above gives up after 5000 rounds, so a thread that never finishes cannot hang the
    // program; the exit code is 0 either way.
    return 0;
}

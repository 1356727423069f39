// The bridge's upward channel: messages per second and the latency from PutMessage on a core
// thread to the handler on the main thread, beside a plain queued call of Qt that carries the same
// clone to a main-thread object. BM_BridgeVsQueuedCall runs both in one loop, order swapped each
// round, and reports bridge_per_qt (the bridge's time over the queued call's; goal at most 1.5).
// Arg 0: the main thread drains while the core thread posts; arg 1: a burst, the whole batch
// posted before the main thread looks (the hand-offs pile up, as behind a busy main thread).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Platform.h"
#include "core/Thread.h"
#include "bus/CoreMsgManager.h"
#include "message/BaseMessages.h"
#include "useragent/MainThread.h"
#include "useragent/TorvixService/EventListener/WJEventListener.h"

#ifdef ORSAVEL_HAVE_QT
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 10000;

// A session event that carries the moment it was posted; the clone keeps it.
class CTimedEvent : public Msg::CBaseMessage {
public:
    CTimedEvent()
    {
        messageCategory = Msg::ctSESSION;
        messageType = 43;
    }
    CTimedEvent* Clone() const override { return new CTimedEvent(*this); }
    Clock::time_point sent;
};

// What the handler on the main thread sees.
class CLatencies {
public:
    void Start(int target)
    {
        m_nTarget = target;
        m_nHandled = 0;
        m_Samples.clear();
        m_Samples.reserve(static_cast<size_t>(target));
    }
    // True when the batch is complete.
    bool Handle(const Msg::CBaseMessage* message)
    {
        const auto* timed = static_cast<const CTimedEvent*>(message);
        m_Samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - timed->sent).count());
        return ++m_nHandled >= m_nTarget;
    }
    bool Done() const { return m_nHandled >= m_nTarget; }
    void AppendTo(std::vector<double>& all) const { all.insert(all.end(), m_Samples.begin(), m_Samples.end()); }

private:
    int m_nTarget = 0;
    int m_nHandled = 0;
    std::vector<double> m_Samples;
};

void ReportLatency(benchmark::State& state, std::vector<double>& samples, long handled)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    state.counters["latency_mean_us"] = sum / static_cast<double>(samples.size());
    state.counters["latency_p50_us"] = samples[samples.size() / 2];
    state.counters["latency_p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
}

// A stand-in for the client's run loop: one list of tasks under a lock, drained in order by the
// main thread.
class CBenchMainLoop : public IMainThread {
public:
    void post(MainThreadTask task) override
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Tasks.push_back(std::move(task));
        }
        m_Cond.notify_one();
    }
    PerformId performAfterDelay(double, MainThreadTask) override { return 0; }
    bool cancelPerform(PerformId) override { return false; }
    bool isMainThread() const override { return true; }
    bool runUntil(const std::function<bool()>& done, double) override { return done(); }

    // Runs tasks until done() holds after one of them.
    template <class Done>
    void RunUntil(Done done)
    {
        std::deque<MainThreadTask> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Cond.wait(lock, [&] { return !m_Tasks.empty(); });
                batch.swap(m_Tasks);
            }
            while (!batch.empty()) {
                MainThreadTask task = std::move(batch.front());
                batch.pop_front();
                task();
                if (done()) {
                    std::lock_guard<std::mutex> guard(m_Mutex);
                    for (auto& rest : batch)
                        m_Tasks.push_front(std::move(rest));
                    return;
                }
            }
        }
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::deque<MainThreadTask> m_Tasks;
};

class CSessionSink : public ITorvixServiceHandlers {
public:
    explicit CSessionSink(CLatencies& latencies) : m_Latencies(latencies) {}
    void processRegistrationMessages(Msg::CBaseMessage*) override {}
    void processApplicationMessage(Msg::CBaseMessage*) override {}
    void processNetworkEvents(Msg::CBaseMessage*) override {}
    void processSignalEvents(Msg::CBaseMessage*) override {}
    void processSessionMessages(Msg::CBaseMessage* message) override { m_Latencies.Handle(message); }
    void processConfigurationMessages(Msg::CBaseMessage*) override {}
    void processAudioEvents(Msg::CBaseMessage*) override {}
    void processMediaMessages(Msg::CBaseMessage*) override {}
    void processVoiceMailMessage(Msg::CBaseMessage*) override {}
    void processZTFMessage(Msg::CBaseMessage*) override {}
    void processVideoEvents(Msg::CBaseMessage*) override {}

private:
    CLatencies& m_Latencies;
};

// The bridge: the real bus, the bridge's queue and listener, the stand-in loop.
class CBridgePath {
public:
    CBridgePath() : m_Sink(latencies), m_Listener(&m_Sink, m_Loop)
    {
        m_Listener.Initialize();
        m_Listener.Start();
    }
    ~CBridgePath()
    {
        m_Listener.End();
        CCoreMsgManager::Destroy();
    }
    void RunBatch(bool burst)
    {
        latencies.Start(kBatch);
        std::thread poster([] {
            CCoreMsgManager* bus = CCoreMsgManager::Instance();
            CTimedEvent event;
            for (int i = 0; i < kBatch; ++i) {
                event.sent = Clock::now();
                bus->PutMessage(&event, 0);
            }
        });
        if (burst)
            poster.join();
        m_Loop.RunUntil([this] { return latencies.Done(); });
        if (!burst)
            poster.join();
    }

    CLatencies latencies;

private:
    CBenchMainLoop m_Loop;
    CSessionSink m_Sink;
    WJEventListener m_Listener;
};

void BM_BridgeChannel(benchmark::State& state)
{
    const bool burst = state.range(0) != 0;
    std::vector<double> samples;
    long handled = 0;
    {
        CBridgePath bridge;
        for (auto _ : state) {
            bridge.RunBatch(burst);
            handled += kBatch;
            bridge.latencies.AppendTo(samples);
        }
    }
    state.SetItemsProcessed(handled);
    ReportLatency(state, samples, handled);
}
BENCHMARK(BM_BridgeChannel)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef ORSAVEL_HAVE_QT
// The baseline: the core thread clones the message and queues a call to a main-thread object.
class CQueuedCallPath {
public:
    void RunBatch(bool burst)
    {
        latencies.Start(kBatch);
        QEventLoop loop;
        QObject* receiver = &m_Receiver;
        CLatencies* sink = &latencies;
        std::thread poster([receiver, sink, &loop] {
            CTimedEvent event;
            for (int i = 0; i < kBatch; ++i) {
                event.sent = Clock::now();
                Msg::CBaseMessage* clone = event.Clone();
                QMetaObject::invokeMethod(
                    receiver,
                    [clone, sink, &loop] {
                        std::unique_ptr<Msg::CBaseMessage> owned(clone);
                        if (sink->Handle(owned.get()))
                            loop.quit();
                    },
                    Qt::QueuedConnection);
            }
        });
        if (burst)
            poster.join();
        if (!latencies.Done())
            loop.exec();
        if (!burst)
            poster.join();
    }

    CLatencies latencies;

private:
    QObject m_Receiver;
};

void BM_QtQueuedCall(benchmark::State& state)
{
    const bool burst = state.range(0) != 0;
    std::vector<double> samples;
    long handled = 0;
    CQueuedCallPath qt;
    for (auto _ : state) {
        qt.RunBatch(burst);
        handled += kBatch;
        qt.latencies.AppendTo(samples);
    }
    state.SetItemsProcessed(handled);
    ReportLatency(state, samples, handled);
}
BENCHMARK(BM_QtQueuedCall)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BridgeVsQueuedCall(benchmark::State& state)
{
    const bool burst = state.range(0) != 0;
    double bridgeSeconds = 0;
    double qtSeconds = 0;
    std::vector<double> bridgeSamples;
    std::vector<double> qtSamples;
    long round = 0;
    {
        CBridgePath bridge;
        CQueuedCallPath qt;
        for (auto _ : state) {
            for (int half = 0; half < 2; ++half) {
                const bool bridgeNow = (half == 0) == (round % 2 == 0);
                const auto start = Clock::now();
                if (bridgeNow)
                    bridge.RunBatch(burst);
                else
                    qt.RunBatch(burst);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                (bridgeNow ? bridgeSeconds : qtSeconds) += seconds;
            }
            bridge.latencies.AppendTo(bridgeSamples);
            qt.latencies.AppendTo(qtSamples);
            ++round;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(round) * kBatch * 2);
    if (qtSeconds > 0)
        state.counters["bridge_per_qt"] = bridgeSeconds / qtSeconds;
    if (bridgeSeconds > 0 && qtSeconds > 0) {
        state.counters["bridge_messages/s"] = static_cast<double>(round) * kBatch / bridgeSeconds;
        state.counters["qt_messages/s"] = static_cast<double>(round) * kBatch / qtSeconds;
    }
    auto p = [](std::vector<double>& v, int percent) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() * static_cast<size_t>(percent) / 100];
    };
    state.counters["bridge_p50_us"] = p(bridgeSamples, 50);
    state.counters["qt_p50_us"] = p(qtSamples, 50);
    state.counters["bridge_p99_us"] = p(bridgeSamples, 99);
    state.counters["qt_p99_us"] = p(qtSamples, 99);
}
BENCHMARK(BM_BridgeVsQueuedCall)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
#ifdef ORSAVEL_HAVE_QT
    QCoreApplication application(argc, argv);
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int waited = 0; Utils::CThread::GetActiveThreadCount() > 0 && waited < 5000; ++waited)
        CPlatform::DelayThread(1);
    return 0;
}

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "../support/Skip.h"
#include "core/Thread.h"

using Utils::CStringW;
using Utils::CThread;

namespace {

// Shared state between a test and its thread routine.
struct Probe {
    CThread* thread = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> ignoreStop{false};
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    char osName[32] = {0};
    size_t stackSize = 0;
    cpu_set_t mask{};
};

// Polls the stop request as every core routine does.
void* PollingRoutine(void* arg)
{
    Probe* probe = static_cast<Probe*>(arg);
    pthread_getname_np(pthread_self(), probe->osName, sizeof(probe->osName));
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &probe->stackSize);
        pthread_attr_destroy(&attr);
    }
    sched_getaffinity(0, sizeof probe->mask, &probe->mask);
    probe->runs++;
    probe->entered = true;
    while (probe->ignoreStop ? !probe->release.load() : !probe->thread->IsSignaledForShutdown())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return nullptr;
}

void* QuickRoutine(void* arg)
{
    static_cast<Probe*>(arg)->runs++;
    return nullptr;
}

// Tells the test when the object is really freed.
class TrackedThread : public CThread {
public:
    explicit TrackedThread(std::atomic<bool>* destroyed) : m_destroyed(destroyed) {}
    ~TrackedThread() override { *m_destroyed = true; }

private:
    std::atomic<bool>* m_destroyed;
};

template <class Pred>
bool WaitFor(Pred pred, int ms = 5000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// The counters are process-wide; wait until threads of earlier tests have fully left.
int SettledActiveCount()
{
    int last = -1;
    for (int i = 0; i < 400; ++i) {
        const int now = CThread::GetActiveThreadCount();
        if (now == last)
            return now;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
}

class ThreadTest : public ::testing::Test {
protected:
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope{sink};
};

} // namespace

TEST_F(ThreadTest, EndOnIdleObjectDoesNothing)
{
    CThread thread;
    EXPECT_EQ(0, thread.End(5000));
    EXPECT_FALSE(thread.IsSignaledForShutdown());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(sink.Contains(L"MacOSXEnd(): No action; non-running thread.\n"));
}

TEST_F(ThreadTest, StartsNamedThreadAndEndsItCooperatively)
{
    Probe probe;
    CThread* thread = new CThread;
    probe.thread = thread;
    EXPECT_EQ(0, thread->Start(CStringW(L"tAsyncConnector"), &PollingRoutine, &probe, 90, 50000));
    ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_STREQ("tAsyncConnector", probe.osName);
    // The stored size becomes one and a half times the requested one, and the platform uses about
    // that much (less a page of bookkeeping) instead of its large default.
    EXPECT_EQ(75000, thread->GetStackSize());
    EXPECT_GT(probe.stackSize, 70000u);
    EXPECT_LT(probe.stackSize, 1024u * 1024u);

    EXPECT_EQ(0, thread->End(5000));
    EXPECT_TRUE(thread->IsSignaledForShutdown());
    EXPECT_FALSE(thread->IsRunning());
    thread->Release();

    for (const wchar_t* text : {L"Thread[tAsyncConnector@", L"::Start(): Creating thread.\n",
                                L"Thread created.\n", L"Invoking thread execution routine.\n",
                                L"Return from thread execution routine.\n", L"Thread did end.\n",
                                L"Wait on thread end successful (", L"Executing end with 5000 milliseconds timeout"})
        EXPECT_TRUE(sink.Contains(text)) << text;
}

// A thread object created again and again (each Create ends the one before) asks every time for
// half again the size its Start gave, and its threads all get the same stack; before, each
// creation grew the size by half, and after about 26 the size overflowed.
TEST_F(ThreadTest, EveryCreateAsksForTheSizeItsStartGave)
{
    Probe probe;
    CThread* thread = new CThread;
    probe.thread = thread;
    thread->Start(CStringW(L"tAgain"), &PollingRoutine, &probe, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    const size_t first = probe.stackSize;
    for (int round = 0; round < 40; ++round) {
        probe.entered = false;
        thread->Create();
        ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); })) << "round " << round;
        EXPECT_EQ(thread->GetStackSize(), 75000) << "round " << round;
        EXPECT_EQ(probe.stackSize, first) << "round " << round;
    }
    EXPECT_EQ(probe.runs.load(), 41);
    thread->End(5000);
    thread->Release();
}

// A thread begins on its creator's processor but must not stay tied to it: it runs with the
// creator's whole mask, be that the process's or one the creator narrowed.
TEST_F(ThreadTest, ThreadRunsWithItsCreatorsProcessorMask)
{
    cpu_set_t all;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    // With one processor every mask is the creator's processor alone.
    if (CPU_COUNT(&all) < 2)
        ORSAVEL_SKIP_OPTIONAL() << "needs two processors";
    const auto maskOfAThreadMadeUnder = [](const cpu_set_t& creatorMask) {
        Probe probe;
        std::thread creator([&] {
            ASSERT_EQ(0, sched_setaffinity(0, sizeof creatorMask, &creatorMask));
            CThread* thread = new CThread;
            probe.thread = thread;
            thread->Start(CStringW(L"tMask"), &PollingRoutine, &probe, 90, 50000);
            ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
            thread->End(5000);
            thread->Release();
        });
        creator.join();
        return probe.mask;
    };
    const cpu_set_t whole = maskOfAThreadMadeUnder(all);
    EXPECT_EQ(CPU_COUNT(&all), CPU_COUNT(&whole));
    EXPECT_TRUE(CPU_EQUAL(&all, &whole));

    // A narrowed mask other than the whole one needs a third processor.
    if (CPU_COUNT(&all) < 3)
        ORSAVEL_SKIP_OPTIONAL() << "the narrowed half needs three processors";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    const cpu_set_t narrowed = maskOfAThreadMadeUnder(two);
    EXPECT_EQ(CPU_COUNT(&two), CPU_COUNT(&narrowed));
    EXPECT_TRUE(CPU_EQUAL(&two, &narrowed));
}

// Start does not wait for the thread's first turn, so its owner may end it or let go of it at once:
// the thread holds its own reference from the start, and a stop asked before it ran ends it.
TEST_F(ThreadTest, OwnerMayEndOrReleaseRightAfterStart)
{
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> destroyed{false};
        Probe probe;
        TrackedThread* thread = new TrackedThread(&destroyed);
        probe.thread = thread;
        thread->Start(CStringW(L"tLetGo"), &QuickRoutine, &probe, 90, 50000);
        thread->Release();
        ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
        EXPECT_EQ(1, probe.runs.load());

        Probe stopped;
        CThread* ended = new CThread;
        stopped.thread = ended;
        ended->Start(CStringW(L"tEndAtOnce"), &PollingRoutine, &stopped, 90, 50000);
        EXPECT_EQ(0, ended->End(5000));
        EXPECT_FALSE(ended->IsRunning());
        EXPECT_LE(stopped.runs.load(), 1);
        ended->Release();
    }
}

TEST_F(ThreadTest, PlatformNameIsCutToWhatLinuxKeeps)
{
    struct Case {
        const wchar_t* name;
        const char* expected;
    } cases[] = {
        {L"tSocketReceiverThread", "tSocketReceiver"},
        {L"tTimer", "tTimer"},
        // 14 ASCII bytes and a two-byte character: the character does not fit and is dropped whole.
        {L"abcdefghijklmn\u00e9x", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        char out[16];
        CThread::MakePlatformName(CStringW(c.name), out, sizeof(out));
        EXPECT_STREQ(c.expected, out);
    }

    Probe probe;
    CThread* thread = new CThread;
    probe.thread = thread;
    thread->Start(CStringW(L"tSocketReceiverThread"), &PollingRoutine, &probe, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    EXPECT_STREQ("tSocketReceiver", probe.osName);
    thread->End(5000);
    thread->Release();
}

TEST_F(ThreadTest, NullArgumentSkipsRoutineAndThreadEndsAtOnce)
{
    Probe probe;
    CThread thread;
    thread.Start(CStringW(L"tNoArg"), &QuickRoutine, nullptr, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(0, probe.runs.load());
    EXPECT_EQ(0, thread.End(5000));
    // The embedded object must outlive its thread's reference.
    ASSERT_TRUE(WaitFor([&] { return thread.GetReferenceCount() == 1; }));
}

TEST_F(ThreadTest, MissingRoutineCreatesNoThread)
{
    CThread thread;
    EXPECT_EQ(0, thread.Start(CStringW(L"tNothing"), nullptr, &thread, 90, 50000));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(sink.Contains(L"No StartRoutine to execute; no thread created.\n"));
}

TEST_F(ThreadTest, UnnamedThreadIsReportedAndStillRuns)
{
    Probe probe;
    CThread* thread = new CThread;
    probe.thread = thread;
    thread->Start(CStringW(), &PollingRoutine, &probe, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    EXPECT_TRUE(sink.Contains(L"::Start(): Thread has no name.\n"));
    EXPECT_EQ(0, thread->End(5000));
    thread->Release();
}

TEST_F(ThreadTest, EndTimesOutWithoutKillingAndObjectLivesUntilThreadEnds)
{
    std::atomic<bool> destroyed{false};
    Probe probe;
    probe.ignoreStop = true;
    TrackedThread* thread = new TrackedThread(&destroyed);
    probe.thread = thread;
    thread->Start(CStringW(L"tStubborn"), &PollingRoutine, &probe, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));

    // 1999 ms is one whole second of waiting.
    EXPECT_EQ(CThread::eEndTimedOut, thread->End(1999));
    EXPECT_TRUE(sink.Contains(L"Wait on thread end timed out.\n"));
    EXPECT_TRUE(thread->IsRunning());

    // The owner lets go while the thread still runs: its own reference keeps the object.
    thread->Release();
    EXPECT_FALSE(destroyed.load());
    probe.release = true;
    EXPECT_TRUE(WaitFor([&] { return destroyed.load(); }));
    EXPECT_TRUE(sink.Contains(L"Thread did end.\n"));
}

TEST_F(ThreadTest, SubSecondTimeoutStillEnds)
{
    Probe probe;
    probe.ignoreStop = true;
    CThread* thread = new CThread;
    probe.thread = thread;
    thread->Start(CStringW(L"tShortEnd"), &PollingRoutine, &probe, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    // Must come back rather than wait without limit for a thread that does not stop.
    EXPECT_EQ(CThread::eEndTimedOut, thread->End(500));
    probe.release = true;
    EXPECT_EQ(0, thread->End(5000));
    thread->Release();
}

TEST_F(ThreadTest, RestartEndsTheRunningThreadFirst)
{
    Probe first;
    CThread* thread = new CThread;
    first.thread = thread;
    thread->Start(CStringW(L"tRestart"), &PollingRoutine, &first, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return first.entered.load(); }));

    Probe second;
    second.thread = thread;
    // A name long enough to live on the heap, replaced while the first thread still runs.
    const std::wstring longName = L"tRestart" + std::wstring(80, L'x');
    thread->Start(CStringW(longName.c_str()), &PollingRoutine, &second, 90, 50000);
    EXPECT_TRUE(sink.Contains(L"Ending running thread before new thread creation.\n"));
    ASSERT_TRUE(WaitFor([&] { return second.entered.load(); }));
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_FALSE(thread->IsSignaledForShutdown());
    EXPECT_EQ(0, thread->End(5000));
    thread->Release();
}

TEST_F(ThreadTest, AutoReleasePtrEndsAndFreesItsThread)
{
    std::atomic<bool> destroyed{false};
    Probe probe;
    {
        Utils::CThreadAutoReleasePtr holder(new TrackedThread(&destroyed));
        probe.thread = holder.Get();
        holder->Start(CStringW(L"tHeld"), &PollingRoutine, &probe, 90, 50000);
        ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    }
    EXPECT_TRUE(WaitFor([&] { return destroyed.load(); }));
}

TEST_F(ThreadTest, ManyThreadsStartAndEndUnderLoadWithCorrectCounters)
{
    const int base = SettledActiveCount();
    constexpr int kThreads = 40;
    std::vector<Probe> probes(kThreads);
    std::vector<CThread*> threads;
    for (int i = 0; i < kThreads; ++i) {
        CThread* thread = new CThread;
        probes[i].thread = thread;
        threads.push_back(thread);
        thread->Start(CStringW(L"tLoad"), &PollingRoutine, &probes[i], 90, 50000);
    }
    for (auto& probe : probes)
        ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    EXPECT_EQ(base + kThreads, CThread::GetActiveThreadCount());
    EXPECT_GE(CThread::GetMaximumActiveThreadCount(), base + kThreads);

    // End one: the active count drops by one once it has left.
    EXPECT_EQ(0, threads[0]->End(5000));
    EXPECT_TRUE(WaitFor([&] { return CThread::GetActiveThreadCount() == base + kThreads - 1; }));

    // End the rest from several threads at once, releasing as owners do.
    threads[0]->Release();
    std::vector<std::thread> enders;
    for (int part = 0; part < 4; ++part) {
        enders.emplace_back([&, part] {
            for (int i = 1 + part; i < kThreads; i += 4) {
                EXPECT_EQ(0, threads[i]->End(5000));
                threads[i]->Release();
            }
        });
    }
    for (auto& t : enders)
        t.join();
    EXPECT_TRUE(WaitFor([&] { return CThread::GetActiveThreadCount() == base; }));
    CThread::LogActiveThreadCount();
    EXPECT_TRUE(sink.Contains(L"CThread::LogActiveThreadCount(): Active thread count: "));
}

// Owners embed thread objects and destroy them right after End; the ending thread must not touch
// the object after that (AddressSanitizer reports it when it does).
TEST_F(ThreadTest, EmbeddedObjectDestroyedRightAfterEnd)
{
    for (int i = 0; i < 100; ++i) {
        Probe probe;
        {
            CThread thread;
            probe.thread = &thread;
            thread.Start(CStringW(L"tShortLived"), &PollingRoutine, &probe, 90, 50000);
            ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
            EXPECT_EQ(0, thread.End(5000));
        }
        EXPECT_EQ(1, probe.runs.load());
    }
}

namespace {

// Records the active-thread count at the moment its own thread frees it.
class CountAtRelease : public CThread {
public:
    explicit CountAtRelease(std::atomic<int>* count) : m_count(count) {}
    ~CountAtRelease() override { *m_count = CThread::GetActiveThreadCount(); }

private:
    std::atomic<int>* m_count;
};

// Asks for its own end from inside its routine, as an observer ending its listener does.
struct SelfEnd {
    CThread* thread = nullptr;
    std::atomic<int> result{-1};
    std::atomic<long long> tookMs{-1};
};

void* SelfEndingRoutine(void* arg)
{
    SelfEnd* probe = static_cast<SelfEnd*>(arg);
    const auto begin = std::chrono::steady_clock::now();
    probe->result = probe->thread->End(5000);
    probe->tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    return nullptr;
}

} // namespace

// A program may wait for the count to reach 0 and then tear down what freeing a thread object
// uses: the thread that frees its own object is still counted while it does so.
TEST_F(ThreadTest, ThreadIsCountedUntilItHasFreedItsObject)
{
    const int base = SettledActiveCount();
    std::atomic<int> countInDestructor{-1};
    Probe probe;
    CThread* thread = new CountAtRelease(&countInDestructor);
    probe.thread = thread;
    probe.ignoreStop = true;
    thread->Start(CStringW(L"tLastOut"), &PollingRoutine, &probe, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    thread->Release(); // the thread's own reference is now the last one
    probe.release = true;
    ASSERT_TRUE(WaitFor([&] { return countInDestructor.load() >= 0; }));
    EXPECT_EQ(base + 1, countInDestructor.load());
    EXPECT_TRUE(WaitFor([&] { return CThread::GetActiveThreadCount() == base; }));
}

TEST_F(ThreadTest, EndOnTheThreadItselfReturnsAtOnceAndStopsIt)
{
    SelfEnd probe;
    CThread* thread = new CThread;
    probe.thread = thread;
    thread->Start(CStringW(L"tSelfEnd"), &SelfEndingRoutine, &probe, 90, 50000);
    ASSERT_TRUE(WaitFor([&] { return probe.tookMs.load() >= 0; }));
    EXPECT_EQ(CThread::eEndFailed, probe.result.load());
    EXPECT_LT(probe.tookMs.load(), 1000);
    EXPECT_TRUE(thread->IsSignaledForShutdown());
    EXPECT_TRUE(sink.Contains(L"Called on the thread itself; not waiting.\n"));
    EXPECT_EQ(0, thread->End(5000));
    thread->Release();
}

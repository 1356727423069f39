#include "core/Semaphore.h"
#include "core/SyncEvent.h"
#include "core/SyncLock.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <semaphore.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Interrupting signal: a no-op handler installed without SA_RESTART, so blocking calls see EINTR.
std::atomic<int> g_signalsHandled{0};
void CountSignal(int) { g_signalsHandled.fetch_add(1); }

class InterruptingSignal {
public:
    InterruptingSignal()
    {
        struct sigaction sa {};
        sa.sa_handler = CountSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &m_old);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &m_old, nullptr); }

private:
    struct sigaction m_old {};
};

char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Sends the signal several times, each time once the thread sleeps in the kernel.
void InterruptRepeatedly(pthread_t thread, pid_t tid, const std::atomic<bool>& returned)
{
    const int before = g_signalsHandled.load();
    for (int i = 0; i < 5 && !returned.load(); ++i) {
        for (int wait = 0; wait < 500 && ThreadState(tid) != 'S'; ++wait)
            std::this_thread::sleep_for(2ms);
        pthread_kill(thread, SIGUSR1);
        // Wait for delivery before the next one: two pending signals would merge into one.
        for (int wait = 0; wait < 1000 && g_signalsHandled.load() - before <= i; ++wait)
            std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(g_signalsHandled.load() - before, 5);
}

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

} // namespace

TEST(SyncLock, RecursiveLockingNeedsAsManyUnlocks)
{
    Utils::CSyncLock lock;
    lock.Lock();
    lock.Lock();
    {
        Utils::CSyncAutoLock nested(lock);
    }
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        Utils::CSyncAutoLock guard(lock);
        acquired = true;
    });
    lock.Unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired.load()); // still held once
    lock.Unlock();
    other.join();
    EXPECT_TRUE(acquired.load());

    Utils::CSyncLock withArgument(5);
    Utils::CSyncAutoLock a(withArgument);
    Utils::CSyncAutoLock b(withArgument);
}

// Threads that take the lock nested and meet on it all the time: no update is lost, and a thread
// that does not hold the lock cannot release it for the holder.
TEST(SyncLock, ExcludesUnderContentionAndIgnoresAForeignUnlock)
{
    Utils::CSyncLock lock;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Utils::CSyncAutoLock outer(lock);
                Utils::CSyncAutoLock inner(lock);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);

    lock.Lock();
    std::thread([&] { lock.Unlock(); }).join();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        Utils::CSyncAutoLock guard(lock);
        acquired = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired.load());
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

// A try never waits: it fails while another thread holds the lock, and the holder and a free
// lock succeed, each success needing its unlock.
TEST(SyncLock, TryLockTakesOnlyWhatNeedsNoWait)
{
    Utils::CSyncLock lock;
    ASSERT_TRUE(lock.TryLock());
    ASSERT_TRUE(lock.TryLock());
    bool taken = true;
    std::thread([&] { taken = lock.TryLock(); }).join();
    EXPECT_FALSE(taken);
    lock.Unlock();
    std::thread([&] { taken = lock.TryLock(); }).join();
    EXPECT_FALSE(taken) << "still held once";
    lock.Unlock();
    std::thread([&] {
        taken = lock.TryLock();
        if (taken)
            lock.Unlock();
    }).join();
    EXPECT_TRUE(taken);
    // A failed try leaves a waiter's wake-up alone: the holder's unlock still lets it in.
    lock.Lock();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        Utils::CSyncAutoLock guard(lock);
        acquired = true;
    });
    std::thread([&] { taken = lock.TryLock(); }).join();
    EXPECT_FALSE(taken);
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(SyncEvent, StaysSetUntilResetAndTimesOut)
{
    Utils::CSyncEvent event(true);
    EXPECT_FALSE(event.GetState());
    EXPECT_EQ(event.Wait(-1), 2); // a negative time-out on an unset event expires at once
    event.Set();
    EXPECT_TRUE(event.GetState());
    EXPECT_EQ(event.Wait(5), 0);
    EXPECT_EQ(event.Wait(0), 0); // still set
    event.Reset();
    EXPECT_FALSE(event.GetState());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(1), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(SyncEvent, SetWakesTimedAndUnlimitedWaiters)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    Utils::CSyncEvent event(true);
    std::atomic<int> timed{-1}, unlimited{-1};
    std::thread a([&] { timed = event.Wait(30); });
    std::thread b([&] { unlimited = event.Wait(0); });
    // Each waiter logs under the event's mutex just before it sleeps.
    for (int i = 0; i < 10000; ++i) {
        if (sink.Contains(L"::Wait() Waiting for (30) seconds \n") && sink.Contains(L"::Wait() Wait forever\n"))
            break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(sink.Contains(L"::Wait() Wait forever\n"));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(timed.load(), -1);
    EXPECT_EQ(unlimited.load(), -1);
    event.Set();
    // A waiter released by Set reports it even when the event was reset before the waiter ran.
    event.Reset();
    a.join();
    b.join();
    EXPECT_EQ(timed.load(), 0);
    EXPECT_EQ(unlimited.load(), 0);
    EXPECT_TRUE(sink.Contains(L"::Set() Signal any waiting processes on this condition\n"));
    for (const auto& line : sink.Lines()) {
        if (line.text.find(L"CSyncEvent@") != std::wstring::npos) {
            EXPECT_EQ(line.category, 12);
            EXPECT_EQ(line.level, 6);
        }
    }
}

TEST(SyncEvent, CopyGetsItsOwnStateAndLogsAnError)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    Utils::CSyncEvent original(true);
    original.Set();
    Utils::CSyncEvent copy(original);
    EXPECT_FALSE(copy.GetState());
    EXPECT_TRUE(sink.Contains(L"::CSyncEvent() : Copy Constructor invoked.\n"));
}

TEST(SyncEvent, SignalDoesNotEndAWait)
{
    InterruptingSignal handler;
    for (int seconds : {0, 30}) {
        SCOPED_TRACE(seconds);
        Utils::CSyncEvent event(true);
        std::atomic<bool> returned{false};
        std::atomic<int> result{-1};
        std::atomic<pid_t> tid{0};
        std::thread waiter([&] {
            tid = CurrentTid();
            result = event.Wait(seconds);
            returned = true;
        });
        while (tid.load() == 0)
            std::this_thread::sleep_for(1ms);
        InterruptRepeatedly(waiter.native_handle(), tid.load(), returned);
        EXPECT_FALSE(returned.load());
        event.Set();
        waiter.join();
        EXPECT_EQ(result.load(), 0);
    }
}

TEST(Semaphore, CountsPostsAndWaits)
{
    Utils::CSemaphore sem;
    std::atomic<int> passed{0};
    std::atomic<int> results{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            results += sem.Decrement();
            ++passed;
        });
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passed.load(), 0);
    EXPECT_EQ(sem.Increment(), 3);
    while (passed.load() < 1)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(sem.Increment(), 3);
    EXPECT_EQ(sem.Increment(), 3);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(passed.load(), 3);
    EXPECT_EQ(results.load(), 9);

    EXPECT_TRUE(sem.Destroy());
    EXPECT_EQ(sem.Increment(), 1);
    EXPECT_EQ(sem.Decrement(), 1);
    EXPECT_TRUE(sem.Create());
    EXPECT_EQ(sem.Increment(), 3);
    EXPECT_EQ(sem.Decrement(), 3);
}

// The process-private form counts as the named one does, with several waiters at once, posts
// made before the wait, and bursts of posts while waiters sleep.
TEST(Semaphore, ProcessPrivateFormCountsLikeTheNamedOne)
{
    Utils::CSemaphore sem(Utils::CSemaphore::eProcessPrivate);
    EXPECT_EQ(sem.Increment(), 3);
    EXPECT_EQ(sem.Increment(), 3);
    EXPECT_EQ(sem.Decrement(), 3);
    EXPECT_EQ(sem.Decrement(), 3);

    constexpr int kWaiters = 4;
    constexpr int kEach = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            for (int n = 0; n < kEach; ++n) {
                EXPECT_EQ(sem.Decrement(), 3);
                ++taken;
            }
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(taken.load(), 0);
    for (int n = 0; n < kWaiters * kEach; ++n) {
        EXPECT_EQ(sem.Increment(), 3);
        if (n % 500 == 0)
            std::this_thread::sleep_for(1ms); // let the waiters fall asleep again
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(taken.load(), kWaiters * kEach);

    EXPECT_TRUE(sem.Destroy());
    EXPECT_EQ(sem.Increment(), 1);
    EXPECT_EQ(sem.Decrement(), 1);
    EXPECT_TRUE(sem.Create());
    EXPECT_EQ(sem.Increment(), 3);
    EXPECT_EQ(sem.Decrement(), 3);
}

TEST(Semaphore, SignalDoesNotEndADecrement)
{
    InterruptingSignal handler;
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    Utils::CSemaphore sem;
    std::atomic<bool> returned{false};
    std::atomic<int> result{-1};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = CurrentTid();
        result = sem.Decrement();
        returned = true;
    });
    while (tid.load() == 0)
        std::this_thread::sleep_for(1ms);
    InterruptRepeatedly(waiter.native_handle(), tid.load(), returned);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(sem.Increment(), 3);
    waiter.join();
    EXPECT_EQ(result.load(), 3);
    // Each interruption is logged, and the wait went on.
    EXPECT_TRUE(sink.Contains(L"sem_wait: Interrupted system call\n"));
}

TEST(Semaphore, NamesFollowTheCounterAndAreRemovedAtOnce)
{
    // Pre-create the names this process would use next: a semaphore that opens one of them
    // inherits its count of 7 and removes the name.
    constexpr int kNames = 256;
    const std::string prefix = "sem_" + std::to_string(getpid()) + "_";
    for (int i = 0; i < kNames; ++i) {
        sem_t* s = sem_open((prefix + std::to_string(i)).c_str(), O_CREAT, 0600, 7);
        ASSERT_NE(s, SEM_FAILED);
        sem_close(s);
    }
    std::vector<int> removed;
    {
        Utils::CSemaphore first;
        Utils::CSemaphore second;
        for (int i = 0; i < kNames; ++i) {
            const std::string path = "/dev/shm/sem." + prefix + std::to_string(i);
            if (access(path.c_str(), F_OK) != 0)
                removed.push_back(i);
        }
        EXPECT_EQ(first.Decrement(), 3); // the count of the semaphore it opened by name
        EXPECT_EQ(second.Decrement(), 3);
    }
    for (int i = 0; i < kNames; ++i)
        sem_unlink((prefix + std::to_string(i)).c_str());
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[1], removed[0] + 1);
}

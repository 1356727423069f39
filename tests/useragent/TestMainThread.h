#pragma once
// A main-thread loop for the bridge tests: posted tasks wait in one list until the thread that
// built the loop runs them; delayed performs follow a virtual clock that only Advance moves.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "useragent/MainThread.h"

namespace UserAgentTest {

class CTestMainThread : public IMainThread {
public:
    CTestMainThread() : m_Owner(std::this_thread::get_id()) {}
    // Tasks still queued are destroyed unrun, freeing what they own.
    ~CTestMainThread() override = default;

    void post(MainThreadTask task) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Posted.push_back(std::move(task));
        ++m_nPostedTotal;
        m_Cond.notify_all();
    }
    PerformId performAfterDelay(double seconds, MainThreadTask task) override
    {
        const PerformId id = ++m_nLastId;
        m_Delayed.emplace(id, Delayed{m_dNow + seconds, std::move(task)});
        return id;
    }
    bool cancelPerform(PerformId id) override { return m_Delayed.erase(id) > 0; }
    bool isMainThread() const override { return std::this_thread::get_id() == m_Owner; }
    // Runs what is posted and what falls due; while nothing is ready the virtual clock jumps to the
    // next perform, or to the end of the wait.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds) override
    {
        const double end = m_dNow + std::max(0.0, timeoutSeconds);
        for (;;) {
            const int ran = RunPending();
            if (done())
                return true;
            if (m_dNow >= end)
                return false;
            if (ran > 0)
                continue;
            double next = end;
            for (const auto& [id, delayed] : m_Delayed)
                next = std::min(next, delayed.due);
            Advance(std::max(0.0, next - m_dNow));
        }
    }

    // Runs every task posted so far, in order; returns how many ran.
    int RunPending()
    {
        std::deque<MainThreadTask> batch;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            batch.swap(m_Posted);
        }
        int ran = 0;
        while (!batch.empty()) {
            MainThreadTask task = std::move(batch.front());
            batch.pop_front();
            task();
            ++ran;
        }
        return ran;
    }
    // Runs tasks as they come until `count` have been posted in all and all of them ran, or the
    // time is up; false on time-out.
    bool RunUntilPosted(long count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            RunPending();
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_nPostedTotal >= count && m_Posted.empty())
                return true;
            if (!m_Cond.wait_until(lock, end, [&] { return !m_Posted.empty(); }))
                return false;
        }
    }
    // Runs tasks as they come until the condition holds after a batch, or the time is up; false on
    // time-out. The condition is asked on this thread, between batches.
    template <class Condition>
    bool RunUntil(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            RunPending();
            if (done())
                return true;
            std::unique_lock<std::mutex> lock(m_Mutex);
            // Woken by a post, or every few milliseconds for conditions that other threads change.
            m_Cond.wait_for(lock, std::chrono::milliseconds(5), [&] { return !m_Posted.empty(); });
            if (std::chrono::steady_clock::now() >= end) {
                lock.unlock();
                RunPending();
                return done();
            }
        }
    }
    // Moves the virtual clock and runs the performs that fall due, earliest first.
    void Advance(double seconds)
    {
        const double target = m_dNow + seconds;
        for (;;) {
            auto next = std::min_element(m_Delayed.begin(), m_Delayed.end(), [](const auto& a, const auto& b) {
                return a.second.due < b.second.due || (a.second.due == b.second.due && a.first < b.first);
            });
            if (next == m_Delayed.end() || next->second.due > target)
                break;
            m_dNow = next->second.due;
            MainThreadTask task = std::move(next->second.task);
            m_Delayed.erase(next);
            task();
        }
        m_dNow = target;
    }
    // Waits, running nothing, until this many tasks are queued; false on time-out.
    bool WaitQueued(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, timeout, [&] { return m_Posted.size() >= count; });
    }
    size_t QueuedCount()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Posted.size();
    }

private:
    struct Delayed {
        double due;
        MainThreadTask task;
    };
    std::thread::id m_Owner;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::deque<MainThreadTask> m_Posted;
    long m_nPostedTotal = 0;
    std::map<PerformId, Delayed> m_Delayed;
    PerformId m_nLastId = 0;
    double m_dNow = 0;
};

} // namespace UserAgentTest

#include "Client/platform/RunLoop.h"

#include "Client/platform/SpinBriefly.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace Client {

double SteadyClock::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

RunLoop::RunLoop() : m_pClock(&m_Steady), m_Main(std::this_thread::get_id()) {}

RunLoop::RunLoop(VirtualClock& clock) : m_pClock(&clock), m_pVirtual(&clock), m_Main(std::this_thread::get_id()) {}

RunLoop::~RunLoop()
{
    // A thread that posted a task that has run may still be waking the loop: wait until it is out.
    while (m_Posting.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    // Tasks never run are freed here, with what they hold.
    std::deque<MainThreadTask> left;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        left.swap(m_Tasks);
    }
}

void RunLoop::post(MainThreadTask task)
{
    if (!task)
        return;
    m_Posting.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Tasks.push_back(std::move(task));
        ++m_Posts;
    }
    m_Posted.notify_all();
    if (m_Wake)
        m_Wake();
    // The last touch of the loop.
    m_Posting.fetch_sub(1, std::memory_order_release);
}

bool RunLoop::isMainThread() const { return std::this_thread::get_id() == m_Main; }

PerformId RunLoop::performAfterDelay(double seconds, MainThreadTask task)
{
    auto shared = std::make_shared<MainThreadTask>(std::move(task));
    return scheduleTimer(seconds, false, [shared] { (*shared)(); });
}

bool RunLoop::cancelPerform(PerformId id) { return invalidateTimer(id); }

RunLoop::TimerId RunLoop::scheduleTimer(double interval, bool repeats, std::function<void()> fire)
{
    if (interval < 0)
        interval = 0;
    // A repeating timer of no interval would keep the loop busy for ever.
    if (repeats && interval < 0.001)
        interval = 0.001;
    TimerId id = m_NextId++;
    m_Timers[id] = Timer{m_pClock->now() + interval, interval, repeats,
                         std::make_shared<std::function<void()>>(std::move(fire))};
    return id;
}

bool RunLoop::invalidateTimer(TimerId id) { return m_Timers.erase(id) > 0; }

std::optional<double> RunLoop::nextDeadline() const
{
    std::optional<double> best;
    for (const auto& [id, timer] : m_Timers)
        if (!best || timer.deadline < *best)
            best = timer.deadline;
    return best;
}

size_t RunLoop::pendingTaskCount() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Tasks.size();
}

bool RunLoop::RunOneTask()
{
    MainThreadTask task;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Tasks.empty())
            return false;
        task = std::move(m_Tasks.front());
        m_Tasks.pop_front();
    }
    task();
    return true;
}

size_t RunLoop::FireDueTimers()
{
    const double now = m_pClock->now();
    std::vector<std::pair<double, TimerId>> due;
    for (const auto& [id, timer] : m_Timers)
        if (timer.deadline <= now)
            due.emplace_back(timer.deadline, id);
    std::sort(due.begin(), due.end());
    size_t fired = 0;
    for (const auto& [deadline, id] : due) {
        auto it = m_Timers.find(id);
        if (it == m_Timers.end())
            continue; // invalidated by an earlier timer of this round
        auto fire = it->second.fire;
        if (it->second.repeats) {
            double next = it->second.deadline + it->second.interval;
            it->second.deadline = next > now ? next : now + it->second.interval;
        } else {
            m_Timers.erase(it);
        }
        (*fire)();
        ++fired;
    }
    return fired;
}

size_t RunLoop::runPending()
{
    size_t count;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        count = m_Tasks.size();
    }
    // One at a time, so that a nested wait inside a task goes on with the next task in order.
    size_t ran = 0;
    while (ran < count && RunOneTask())
        ++ran;
    return ran + FireDueTimers();
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    const double end = m_pClock->now() + std::max(0.0, timeoutSeconds);
    for (;;) {
        runPending();
        if (done())
            return true;
        if (m_pClock->now() >= end)
            return false;
        const uint64_t posts = m_Posts.load();
        if (pendingTaskCount() > 0)
            continue;
        std::optional<double> next = nextDeadline();
        double until = next ? std::min(*next, end) : end;
        if (m_pVirtual) {
            m_pVirtual->advanceTo(until);
            continue;
        }
        double wait = until - m_pClock->now();
        if (wait <= 0)
            continue;
        // A worker's tasks mostly come close together: a short look first spares a sleep.
        const auto spin = std::min(std::chrono::microseconds(50),
                                   std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(wait)));
        if (SpinBriefly([&] { return m_Posts.load() != posts; }, spin))
            continue;
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Posted.wait_for(lock, std::chrono::duration<double>(wait), [this] { return !m_Tasks.empty(); });
    }
}

} // namespace Client

/*
 * Runs posted tasks, timers and descriptor callbacks on one thread and sleeps between them. A
 * posting thread queues under m_Lock, raises m_Posts and wakes whichever wait is in use: the
 * condition variable or, during a poll, the eventfd. runUntil repeats one cycle: run what is
 * pending, test done, run the prepare hooks, then wait no longer than the next timer or its own
 * end. Timers, watches and hooks have no lock and belong to the main thread.
 */
#include "Client/platform/RunLoop.h"

#include "Client/platform/SpinBriefly.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace Client {

double SteadyClock::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

RunLoop::RunLoop() : m_pClock(&m_Steady), m_Main(std::this_thread::get_id())
{
    m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RunLoop::RunLoop(VirtualClock& clock) : m_pClock(&clock), m_pVirtual(&clock), m_Main(std::this_thread::get_id())
{
    m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RunLoop::~RunLoop()
{
    // A thread that posted a task that has run may still be waking the loop: wait until it is out.
    while (m_Posting.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    // Tasks never run are freed here, with what they hold.
    std::deque<MainThreadTask> left;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Swapped out so that the tasks are destroyed with the lock released: freeing what they
        // hold runs code from outside the loop.
        left.swap(m_Tasks);
    }
    if (m_WakeFd >= 0)
        ::close(m_WakeFd);
}

void RunLoop::post(MainThreadTask task)
{
    // Empty tasks are dropped here, which lets RunOneTask call what it takes without a test.
    if (!task)
        return;
    // Raised before the task is queued: once the lock is released the task may run and lead to the
    // loop's destruction while this thread is still notifying.
    m_Posting.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Tasks.push_back(std::move(task));
        ++m_Posts;
    }
    m_Posted.notify_all();
    // A nested wait on descriptors hears the post through its own descriptor.
    if (m_Polling.load() && m_WakeFd >= 0) {
        // An eventfd adds up its writes, so several posts during one poll are cleared by a single
        // read.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_WakeFd, &one, sizeof one);
    }
    if (m_Wake)
        m_Wake();
    // The last touch of the loop.
    m_Posting.fetch_sub(1, std::memory_order_release);
}

bool RunLoop::isMainThread() const { return std::this_thread::get_id() == m_Main; }

PerformId RunLoop::performAfterDelay(double seconds, MainThreadTask task)
{
    // std::function needs a callable that can be copied; sharing the task spares it that demand.
    auto shared = std::make_shared<MainThreadTask>(std::move(task));
    return scheduleTimer(seconds, false, [shared] { (*shared)(); });
}

// A perform is a one-shot timer, erased just before it runs, so cancelling from then on returns
// false.
bool RunLoop::cancelPerform(PerformId id) { return invalidateTimer(id); }

RunLoop::TimerId RunLoop::scheduleTimer(double interval, bool repeats, std::function<void()> fire)
{
    if (interval < 0)
        interval = 0;
    // A repeating timer of no interval would keep the loop busy for ever.
    if (repeats && interval < 0.001)
        interval = 0.001;
    // Timers, watches and prepare hooks draw from this one counter, which starts at 1; 0 is never
    // handed out.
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
    // Called with the lock released, so the task can post or start a nested wait.
    task();
    return true;
}

size_t RunLoop::FireDueTimers()
{
    // One reading serves the whole round. A timer that a callback schedules is not in `due`, so
    // even with no delay it waits for the next round.
    const double now = m_pClock->now();
    std::vector<std::pair<double, TimerId>> due;
    for (const auto& [id, timer] : m_Timers)
        if (timer.deadline <= now)
            due.emplace_back(timer.deadline, id);
    // Earliest deadline first; equal deadlines go by id, the order of scheduling.
    std::sort(due.begin(), due.end());
    size_t fired = 0;
    for (const auto& [deadline, id] : due) {
        auto it = m_Timers.find(id);
        if (it == m_Timers.end())
            continue; // invalidated by an earlier timer of this round
        // The copy keeps the callable alive when the timer is erased below or invalidates itself
        // while running.
        auto fire = it->second.fire;
        // Moved on or erased before the callback runs, so a nested wait inside it cannot fire the
        // same deadline again.
        if (it->second.repeats) {
            double next = it->second.deadline + it->second.interval;
            // With deadline 10 and interval 1, firing at 10.3 gives 11; firing at 13.5 finds 11
            // already past and gives 14.5.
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
        // Fixes the size of the round: tasks that keep posting tasks cannot hold off the timers
        // for ever.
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
    // A zero or negative timeout still gets one round of work and one test of done.
    const double end = m_pClock->now() + std::max(0.0, timeoutSeconds);
    for (;;) {
        runPending();
        if (done())
            return true;
        if (m_pClock->now() >= end)
            return false;
        // Read before the queue is looked at: a post that arrives after that look changes m_Posts,
        // and the waits below compare against this value.
        const uint64_t posts = m_Posts.load();
        if (pendingTaskCount() > 0)
            continue;
        // The sources say what they wait for (their next timer among it) before the wait is chosen.
        prepare();
        std::optional<double> next = nextDeadline();
        double until = next ? std::min(*next, end) : end;
        if (m_pVirtual) {
            if (!m_Watches.empty() && WaitOnDescriptors(0.0, posts))
                continue;
            // From 1000 with a timer at 1002 and the end at 1005, time jumps to 1002, the next
            // round fires the timer, then time jumps to 1005 and the wait ends.
            m_pVirtual->advanceTo(until);
            continue;
        }
        double wait = until - m_pClock->now();
        if (wait <= 0)
            continue;
        // With watches the wait is a poll, which a post interrupts through the eventfd instead of
        // the condition variable.
        if (!m_Watches.empty()) {
            WaitOnDescriptors(m_pVirtual ? 0.0 : wait, posts);
            continue;
        }
        // A worker's tasks mostly come close together: a short look first spares a sleep.
        const auto spin = std::min(std::chrono::microseconds(50),
                                   std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(wait)));
        if (SpinBriefly([&] { return m_Posts.load() != posts; }, spin))
            continue;
        std::unique_lock<std::mutex> lock(m_Lock);
        // Testing the queue under the lock catches a task posted between the spin and this wait,
        // whose notification has already gone by.
        m_Posted.wait_for(lock, std::chrono::duration<double>(wait), [this] { return !m_Tasks.empty(); });
    }
}

RunLoop::WatchId RunLoop::watchDescriptor(int fd, short events, std::function<void()> ready)
{
    const WatchId id = m_NextId++;
    m_Watches[id] = Watch{fd, events, std::make_shared<std::function<void()>>(std::move(ready))};
    // Told after the map has changed, so a driver that calls watches() from here reads the new
    // list.
    if (m_WatchChanged)
        m_WatchChanged();
    return id;
}

void RunLoop::setWatchEvents(WatchId id, short events)
{
    auto it = m_Watches.find(id);
    // Setting the events a watch already has does not disturb the driver, so a prepare hook may
    // repeat it before each wait.
    if (it == m_Watches.end() || it->second.events == events)
        return;
    it->second.events = events;
    if (m_WatchChanged)
        m_WatchChanged();
}

bool RunLoop::unwatchDescriptor(WatchId id)
{
    if (m_Watches.erase(id) == 0)
        return false;
    if (m_WatchChanged)
        m_WatchChanged();
    return true;
}

std::vector<RunLoop::WatchInfo> RunLoop::watches() const
{
    std::vector<WatchInfo> all;
    for (const auto& [id, watch] : m_Watches)
        all.push_back({id, watch.fd, watch.events});
    return all;
}

void RunLoop::descriptorReady(WatchId id)
{
    auto it = m_Watches.find(id);
    if (it == m_Watches.end())
        return;
    // Kept alive by the copy: the callback may unwatch itself.
    auto ready = it->second.ready;
    (*ready)();
}

RunLoop::PrepareId RunLoop::addPrepare(std::function<void()> prepare)
{
    const PrepareId id = m_NextId++;
    m_Prepares[id] = std::make_shared<std::function<void()>>(std::move(prepare));
    return id;
}

bool RunLoop::removePrepare(PrepareId id) { return m_Prepares.erase(id) > 0; }

void RunLoop::prepare()
{
    // Hooks may add or remove hooks while they run; a hook removed during the round still runs in
    // it.
    std::vector<std::shared_ptr<std::function<void()>>> hooks;
    for (const auto& [id, hook] : m_Prepares)
        hooks.push_back(hook);
    for (const auto& hook : hooks)
        (*hook)();
}

bool RunLoop::WaitOnDescriptors(double seconds, uint64_t posts)
{
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (const auto& [id, watch] : m_Watches) {
        fds.push_back({watch.fd, watch.events, 0});
        ids.push_back(id);
    }
    // The wake descriptor goes last and has no entry in `ids`, hence the shorter loop below.
    fds.push_back({m_WakeFd, POLLIN, 0});
    // Must come before m_Posts is compared. post raises m_Posts and then reads m_Polling, so
    // either the new count is seen here and the poll does not block, or the poster sees the flag
    // and writes to the eventfd.
    m_Polling.store(true);
    int timeout = 0;
    // Part milliseconds are rounded up, so 0.4 ms polls for 1 and not 0, which would spin. The cap
    // is one hour; runUntil simply waits again.
    if (m_Posts.load() == posts && seconds > 0)
        timeout = int(std::min(seconds * 1000.0 + 0.999, 3600000.0));
    const int n = ::poll(fds.data(), fds.size(), timeout);
    m_Polling.store(false);
    if (fds.back().revents != 0) {
        uint64_t count;
        // Without this read the descriptor would stay readable and end each later poll at once.
        [[maybe_unused]] ssize_t r = ::read(m_WakeFd, &count, sizeof count);
    }
    if (n <= 0)
        return false;
    bool any = false;
    for (size_t i = 0; i + 1 < fds.size(); ++i)
        if (fds[i].revents != 0) {
            // Goes by id, so a watch removed by an earlier callback of this round is skipped.
            descriptorReady(ids[i]);
            any = true;
        }
    return any;
}

} // namespace Client

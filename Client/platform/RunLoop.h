#pragma once
// The interface's main loop: tasks posted from any thread, one-shot and repeating timers, delayed
// performs that can be cancelled, descriptors it waits on, and a bounded nested wait. It keeps time
// through a clock that tests replace with a virtual one, so timers fire without real waiting. Qt's
// loop (or the headless one) drives it through runPending, nextDeadline, prepare, the descriptor
// watches and the wake handler.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "useragent/MainThread.h"

namespace Client {

class IClock {
public:
    virtual ~IClock() = default;
    // Seconds on a monotonic scale.
    virtual double now() const = 0;
};

class SteadyClock final : public IClock {
public:
    double now() const override;
};

// Time that moves only when told; main thread only.
class VirtualClock final : public IClock {
public:
    double now() const override { return m_Now; }
    void advance(double seconds) { m_Now += seconds; }
    void advanceTo(double when)
    {
        if (when > m_Now)
            m_Now = when;
    }

private:
    double m_Now = 1000.0;
};

class RunLoop final : public IMainThread {
public:
    using TimerId = uint64_t;

    // The thread that constructs the loop is its main thread.
    RunLoop();
    explicit RunLoop(VirtualClock& clock);
    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void post(MainThreadTask task) override;
    PerformId performAfterDelay(double seconds, MainThreadTask task) override;
    bool cancelPerform(PerformId id) override;
    bool isMainThread() const override;

    // Main thread. A repeating timer fires every interval until invalidated; one that fell behind
    // fires once and then keeps its rhythm from now, never in a burst.
    TimerId scheduleTimer(double interval, bool repeats, std::function<void()> fire);
    bool invalidateTimer(TimerId id);

    // Main thread: runs the tasks posted before the call (in posting order) and every timer that is
    // due; returns how many ran.
    size_t runPending();
    // Main thread: the bounded nested wait. Runs tasks and timers until done() holds or the timeout
    // has passed; true when done. With a virtual clock, time jumps to the next timer while nothing
    // else is ready, and to the end of the wait when no timer comes before it.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds) override;
    // The earliest timer or perform deadline on the loop's clock.
    std::optional<double> nextDeadline() const;
    double now() const { return m_pClock->now(); }
    size_t pendingTaskCount() const;

    // Called on the posting thread after a task was queued, outside the loop's lock: a driving
    // event loop uses it to wake up. Set before other threads post.
    void setWakeHandler(std::function<void()> wake) { m_Wake = std::move(wake); }

    // Main thread. A descriptor the loop waits on: `ready` runs on the main thread when it is
    // ready for what `events` asks (POLLIN, POLLOUT; 0 waits for nothing).
    using WatchId = uint64_t;
    WatchId watchDescriptor(int fd, short events, std::function<void()> ready);
    void setWatchEvents(WatchId id, short events);
    bool unwatchDescriptor(WatchId id);
    struct WatchInfo {
        WatchId id;
        int fd;
        short events;
    };
    std::vector<WatchInfo> watches() const;
    // A driver calls it when a watched descriptor is ready.
    void descriptorReady(WatchId id);
    // Called (main thread) whenever the watches change: a driver follows them.
    void setWatchHandler(std::function<void()> changed) { m_WatchChanged = std::move(changed); }

    // Main thread. Run just before the loop waits: a source says there what it waits for next
    // (its descriptor's events, its next timer), after whatever ran since.
    using PrepareId = uint64_t;
    PrepareId addPrepare(std::function<void()> prepare);
    bool removePrepare(PrepareId id);
    void prepare();

private:
    struct Timer {
        double deadline = 0;
        double interval = 0;
        bool repeats = false;
        std::shared_ptr<std::function<void()>> fire;
    };

    bool RunOneTask();
    size_t FireDueTimers();

    SteadyClock m_Steady;
    IClock* m_pClock;
    VirtualClock* m_pVirtual = nullptr;
    std::thread::id m_Main;

    mutable std::mutex m_Lock; // guards m_Tasks only
    std::condition_variable m_Posted;
    std::deque<MainThreadTask> m_Tasks;
    // Counts posts, so that a wait can look for a new task without the lock.
    std::atomic<uint64_t> m_Posts{0};
    // Posts still inside post(): their task may already have run, and the loop must outlive them.
    std::atomic<int> m_Posting{0};
    std::function<void()> m_Wake;

    std::map<uint64_t, Timer> m_Timers; // timers and performs; main thread only
    uint64_t m_NextId = 1;

    struct Watch {
        int fd = -1;
        short events = 0;
        std::shared_ptr<std::function<void()>> ready;
    };
    std::map<WatchId, Watch> m_Watches; // main thread only
    std::function<void()> m_WatchChanged;
    std::map<PrepareId, std::shared_ptr<std::function<void()>>> m_Prepares; // main thread only
    // A nested wait that polls descriptors is woken through this by a post.
    int m_WakeFd = -1;
    std::atomic<bool> m_Polling{false};
    // Polls the watches (and the wake descriptor) up to `seconds`; true when one was ready.
    bool WaitOnDescriptors(double seconds, uint64_t posts);
};

} // namespace Client

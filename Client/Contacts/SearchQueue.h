#pragma once
// A serial worker thread for search bodies, one process-wide for each kind of search, and the
// hand-off by which a body runs a step on the main thread and waits for it. The wait ends too when
// the body's executor is torn down or the queue stops, so quitting never hangs; the main thread
// never waits for a worker.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "useragent/MainThread.h"

namespace Client {

class SearchQueue;

// What a search body shares with its executor; it lives while either holds it.
class SearchShared : public std::enable_shared_from_this<SearchShared> {
public:
    virtual ~SearchShared() = default;

    // Set on the main thread when the executor goes; from then on no step runs on the main thread.
    std::atomic<bool> tornDown{false};
    std::mutex handoffLock;
    std::condition_variable handoffDone;
};

class SearchQueue {
public:
    // The queue of the directory searches and the one of the address book searches.
    static SearchQueue& ldapSearchQueue();
    static SearchQueue& addressBookSearchQueue();

    explicit SearchQueue(std::string label);
    // Stops after the running body; bodies still queued are dropped.
    ~SearchQueue();
    SearchQueue(const SearchQueue&) = delete;
    SearchQueue& operator=(const SearchQueue&) = delete;

    // A step handed to the main thread, for the worker to wait for.
    struct Handoff {
        // Set under the shared part's handoffLock (ran first); read without it while spinning.
        std::atomic<bool> done{false};
        std::atomic<bool> ran{false};
    };

    void async(std::function<void()> body);
    // On the worker: runs step on the main thread and waits until it has run. False, with the step
    // not run, when the executor was torn down or the queue is stopping.
    bool runOnMain(IMainThread& main, const std::shared_ptr<SearchShared>& shared, std::function<void()> step);
    // On the worker, the same in two halves, so that the worker can read on while the main thread
    // runs the step. Steps run on the main thread in the order they were posted. postToMain gives
    // null, with the step not posted, when the executor was torn down or the queue is stopping.
    std::shared_ptr<Handoff> postToMain(IMainThread& main, const std::shared_ptr<SearchShared>& shared,
                                        std::function<void()> step);
    bool waitFor(const std::shared_ptr<SearchShared>& shared, const std::shared_ptr<Handoff>& handoff);
    // Whether the main thread is through with a posted step (without waiting).
    static bool isDone(const Handoff& handoff);
    // Wakes a body that waits for the main thread (after the executor was torn down).
    static void tearDown(SearchShared& shared);

    bool stopping() const { return m_bStop.load(); }
    const std::string& label() const { return m_Label; }

private:
    void Run();

    std::string m_Label;
    std::mutex m_Lock;
    std::condition_variable m_Queued;
    std::deque<std::function<void()>> m_Bodies;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

} // namespace Client

#pragma once
// The thread that writes the stores' files (recent calls, favourites, preferred numbers, the
// address book), so that the window's thread never waits for the disk. Jobs run one at a time in the order they were
// queued, so a read queued after a change sees it; a job's reply runs on the main thread after
// the job. The worker's end runs every job still queued, so a change queued at quit is written
// before the program ends. A job is destroyed on the worker as soon as it has run: what it holds
// is let go of there, before the worker counts as idle.
//
// Without a main thread the worker has no thread: jobs and their replies run at once on the
// caller's thread (tools and tests that want the stores as they were). So they do in a child
// forked from the process, which has no copy of the thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "useragent/MainThread.h"

namespace Client {

class StoreWorker {
public:
    StoreWorker() = default;
    explicit StoreWorker(IMainThread& main);
    // finish().
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    // Any thread: runs the job on the worker after every job queued before it.
    void run(std::function<void()> job);
    // The same, and then the reply on the main thread with the job's result. A reply whose main
    // thread has gone is dropped unrun with the loop.
    template <class Job, class Reply>
    void run(Job job, Reply reply)
    {
        run(m_pMain, std::move(job), std::move(reply));
    }
    // The reply on that main thread instead (the caller's loop; the worker's own when null).
    template <class Job, class Reply>
    void run(IMainThread* main, Job job, Reply reply)
    {
        using Result = std::invoke_result_t<Job&>;
        if (main == nullptr)
            main = m_pMain;
        if (main == nullptr || !IsRunning()) {
            if constexpr (std::is_void_v<Result>) {
                job();
                reply();
            } else {
                reply(job());
            }
            return;
        }
        run([main, job = std::move(job), reply = std::move(reply)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                job();
                main->post(std::move(reply));
            } else {
                main->post([result = std::make_shared<Result>(job()), reply = std::move(reply)]() mutable {
                    reply(std::move(*result));
                });
            }
        });
    }

    // Any thread but the worker: waits until every job queued before the call has run (their
    // replies may still wait on the main thread); false when the time ran out first.
    bool waitUntilIdle(double timeoutSeconds = 30);

    // A mark behind every job queued so far, for a reader of the files on another thread: its
    // wait ends once they have run. It outlives the worker, whose end runs what is queued.
    class Fence {
    public:
        // Any thread but the worker; false when the time ran out first.
        bool wait(double timeoutSeconds);

    private:
        friend class StoreWorker;
        void Pass();
        std::mutex m_Lock;
        std::condition_variable m_Passed;
        bool m_bPassed = false;
    };
    // Any thread.
    std::shared_ptr<Fence> fence();
    // Runs what is still queued and ends the thread; later jobs run at once on the caller's thread.
    // Not on the worker.
    void finish();
    // Whether the caller is the worker's thread.
    bool isWorkerThread() const;
    // Jobs queued or running.
    size_t pendingCount() const;

private:
    bool IsRunning() const;
    bool InForkedChild() const;
    void Loop();

    IMainThread* m_pMain = nullptr;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<std::function<void()>> m_Jobs;
    // Counts the jobs queued and those done, so that a wait knows when its own are through.
    uint64_t m_nQueued = 0;
    uint64_t m_nDone = 0;
    bool m_bStop = false;
    // Set by the thread as it ends, with nothing left queued: later jobs run on their caller's thread.
    bool m_bEnded = true;
    std::thread m_Thread;
    std::thread::id m_WorkerId;
    int m_nProcess = 0;
};

} // namespace Client

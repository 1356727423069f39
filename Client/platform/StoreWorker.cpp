/*
 * Runs queued jobs one at a time on a single thread. Callers append under the lock; Loop takes
 * jobs from the front, runs them unlocked and counts them done, and waiters compare the two counts
 * or wait on a fence. Finishing sets a stop flag and joins the thread once the queue is empty.
 * With no running thread, or in a forked child, jobs run on the caller's thread.
 */
#include "Client/platform/StoreWorker.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>

namespace Client {

StoreWorker::StoreWorker(IMainThread& main) : m_pMain(&main), m_nProcess(int(::getpid()))
{
    // Loop's first step takes this lock, so no job can run before m_WorkerId is set.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bEnded = false;
    m_Thread = std::thread([this] { Loop(); });
    m_WorkerId = m_Thread.get_id();
    pthread_setname_np(m_Thread.native_handle(), "tStoreWorker");
}

StoreWorker::~StoreWorker() { finish(); }

bool StoreWorker::InForkedChild() const { return m_nProcess != 0 && m_nProcess != int(::getpid()); }

bool StoreWorker::IsRunning() const
{
    // The lock may have been held by the thread the fork left behind.
    if (InForkedChild())
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    return !m_bEnded;
}

void StoreWorker::run(std::function<void()> job)
{
    if (!InForkedChild()) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_bEnded) {
            m_Jobs.push_back(std::move(job));
            ++m_nQueued;
            m_Changed.notify_all();
            return;
        }
    }
    // The lock is already released here, so the job may itself call run.
    job();
}

void StoreWorker::Loop()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Changed.wait(lock, [this] { return m_bStop || !m_Jobs.empty(); });
        if (m_Jobs.empty()) {
            // Stopped, and nothing left to write.
            m_bEnded = true;
            m_Changed.notify_all();
            return;
        }
        std::function<void()> job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        // Unlocked, so that other threads, and the job itself, can queue more while it runs.
        lock.unlock();
        job();
        // What the job held goes here, before a waiter hears that it is done.
        job = nullptr;
        lock.lock();
        ++m_nDone;
        m_Changed.notify_all();
    }
}

bool StoreWorker::waitUntilIdle(double timeoutSeconds)
{
    if (InForkedChild())
        return true;
    std::unique_lock<std::mutex> lock(m_Lock);
    // With 5 jobs queued and 3 done, the wait ends at 5 done; a sixth queued meanwhile does not
    // prolong it. Jobs finish in queue order, so the count alone is enough.
    const uint64_t target = m_nQueued;
    return m_Changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                              [&] { return m_nDone >= target; });
}

std::shared_ptr<StoreWorker::Fence> StoreWorker::fence()
{
    auto mark = std::make_shared<Fence>();
    // The job shares ownership of the mark, so it lives until passed even if the caller drops its
    // own pointer.
    run([mark] { mark->Pass(); });
    return mark;
}

void StoreWorker::Fence::Pass()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bPassed = true;
    }
    m_Passed.notify_all();
}

bool StoreWorker::Fence::wait(double timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Passed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return m_bPassed; });
}

void StoreWorker::finish()
{
    if (InForkedChild())
        return;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // True for a worker that never had a thread and for one already joined, so finishing again
        // does nothing.
        if (!m_Thread.joinable())
            return;
        m_bStop = true;
        m_Changed.notify_all();
    }
    // The thread takes every job still queued, those queued meanwhile too, before it ends.
    m_Thread.join();
}

bool StoreWorker::isWorkerThread() const { return std::this_thread::get_id() == m_WorkerId; }

size_t StoreWorker::pendingCount() const
{
    if (InForkedChild())
        return 0;
    std::lock_guard<std::mutex> lock(m_Lock);
    // A running job still counts: it has left the queue, but m_nDone rises only after it returns.
    return size_t(m_nQueued - m_nDone);
}

} // namespace Client

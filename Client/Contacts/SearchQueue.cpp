#include "Client/Contacts/SearchQueue.h"

#include <pthread.h>

#include <chrono>

#include "Client/platform/SpinBriefly.h"

namespace Client {

SearchQueue& SearchQueue::ldapSearchQueue()
{
    static SearchQueue queue("com.kelvane.orsavel.ldapSearchQueue");
    return queue;
}

SearchQueue& SearchQueue::addressBookSearchQueue()
{
    static SearchQueue queue("com.kelvane.orsavel.AddressbookSearchQueue");
    return queue;
}

SearchQueue::SearchQueue(std::string label) : m_Label(std::move(label))
{
    m_Thread = std::thread([this] { Run(); });
    // Thread names are at most 15 characters: the label's last part.
    const std::string name = m_Label.substr(m_Label.rfind('.') + 1).substr(0, 15);
    pthread_setname_np(m_Thread.native_handle(), name.c_str());
}

SearchQueue::~SearchQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bStop = true;
        m_Bodies.clear();
    }
    m_Queued.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

void SearchQueue::async(std::function<void()> body)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bStop)
            return;
        m_Bodies.push_back(std::move(body));
    }
    m_Queued.notify_one();
}

void SearchQueue::Run()
{
    for (;;) {
        std::function<void()> body;
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Queued.wait(lock, [this] { return m_bStop || !m_Bodies.empty(); });
            if (m_bStop)
                return;
            body = std::move(m_Bodies.front());
            m_Bodies.pop_front();
        }
        body();
    }
}

bool SearchQueue::runOnMain(IMainThread& main, const std::shared_ptr<SearchShared>& shared, std::function<void()> step)
{
    return waitFor(shared, postToMain(main, shared, std::move(step)));
}

std::shared_ptr<SearchQueue::Handoff> SearchQueue::postToMain(IMainThread& main, const std::shared_ptr<SearchShared>& shared,
                                                              std::function<void()> step)
{
    if (shared->tornDown || m_bStop)
        return nullptr;
    auto handoff = std::make_shared<Handoff>();
    main.post([shared, handoff, step = std::move(step)]() mutable {
        // tornDown is written on this thread, so this check and the executor's end cannot cross.
        const bool run = !shared->tornDown;
        if (run)
            step();
        {
            std::lock_guard<std::mutex> lock(shared->handoffLock);
            handoff->ran = run;
            handoff->done = true;
        }
        // Outside the lock, so the woken worker does not block on it at once; this task still holds
        // the shared part, so the variable lives.
        shared->handoffDone.notify_all();
    });
    return handoff;
}

bool SearchQueue::waitFor(const std::shared_ptr<SearchShared>& shared, const std::shared_ptr<Handoff>& handoff)
{
    if (!handoff)
        return false;
    // A step is mostly short: a moment of looking costs less than sleeping and being woken.
    SpinBriefly([&] { return handoff->done.load() || shared->tornDown.load(); });
    std::unique_lock<std::mutex> lock(shared->handoffLock);
    // The queue's stop is not announced on this variable: look at it now and then.
    while (!handoff->done && !shared->tornDown && !m_bStop)
        shared->handoffDone.wait_for(lock, std::chrono::milliseconds(200));
    return handoff->ran;
}

bool SearchQueue::isDone(const Handoff& handoff) { return handoff.done.load(); }

void SearchQueue::tearDown(SearchShared& shared)
{
    std::lock_guard<std::mutex> lock(shared.handoffLock);
    shared.tornDown = true;
    shared.handoffDone.notify_all();
}

} // namespace Client

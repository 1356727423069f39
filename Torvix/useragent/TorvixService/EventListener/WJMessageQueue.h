#pragma once
// The bridge's bus queue and its hand-off to the main thread. Every clone the bus adds waits in
// the receiver's list, on the posting thread and without a lock of the bus, and one hand-off at a
// time takes the list on the main thread, a slice of time at each turn of the loop, so that the
// window answers between slices however fast the core posts. A call whose end comes before the
// main thread has taken its offer never reaches the window: both go, with what else waits of the
// call, so that a flood of calls offered and cancelled costs the window nothing. In a burst of calls
// (more offers in a second than calls ever come, a flood) an offer waits a little before the window
// takes it, so that only the calls still ringing then are shown; any other call is shown at once.
// Each offer's wait starts when it comes, so the waits of a burst run side by side: what comes
// behind them waits for one wait at most, never for one after the other.
//
// There is no bound of its own: the bus's queue limit does not apply. A clone is freed after its
// handler returns, when its call is dropped, or with the receiver.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bus/MessageListener.h"
#include "bus/MessageQueue.h"
#include "message/BaseMessages.h"
#include "useragent/MainThread.h"

// Shared by the queue and the hand-off in flight. Detached by the listener when it ends, so a
// hand-off that runs later reaches no observer.
class WJMessageReceiver : public std::enable_shared_from_this<WJMessageReceiver> {
public:
    // The longest the main thread spends on the list at one turn of its loop.
    static constexpr double kSliceSeconds = 0.01;
    // The offers within a second that make a burst, and how long an offer of a burst waits.
    static constexpr int kBurstOffers = 8;
    static constexpr double kBurstHoldSeconds = 0.3;

    WJMessageReceiver(IMessageListenerObserver* observer, IMainThread& mainThread)
        : m_pObserver(observer), m_MainThread(mainThread)
    {
    }

    // Any thread: keeps the message (owned from here on) for the main thread.
    void add(std::unique_ptr<Msg::CBaseMessage> message);
    // Main thread: hands over what waits, until the list is empty or the slice is used up.
    void drain();
    void detach() { m_pObserver.store(nullptr); }
    IMessageListenerObserver* observer() const { return m_pObserver.load(); }
    // Messages waiting for the main thread.
    size_t pendingCount() const;

private:
    // kBurst: its wait is yet to be started on the main thread; kHolding: started.
    enum class Hold { kNone, kBurst, kHolding, kReleased };
    struct Pending {
        std::unique_ptr<Msg::CBaseMessage> message;
        int connection; // the call it is about, or -1
        Hold hold = Hold::kNone;
        uint64_t serial = 0;
    };
    // Main thread: the held offer of that serial may go to the window now, if it still waits.
    void release(uint64_t serial);
    // Main thread: starts the wait of every offer of a burst that came since the last start.
    void startHolds();

    std::atomic<IMessageListenerObserver*> m_pObserver;
    IMainThread& m_MainThread;
    mutable std::mutex m_Lock;
    std::deque<Pending> m_Pending;
    // Calls whose offer waits in the list, with how many offers of each.
    std::unordered_map<int, int> m_OffersWaiting;
    bool m_bHandOffPosted = false;
    // The offers of a burst whose wait is still to be started, oldest first, and whether a start
    // is posted.
    std::vector<uint64_t> m_HoldsToStart;
    bool m_bStartPosted = false;
    // When the last offers came, on the posting threads' clock, oldest first.
    std::deque<std::chrono::steady_clock::time_point> m_RecentOffers;
    uint64_t m_nSerial = 0;
};

class WJMessageQueue : public CMessageQueue {
public:
    WJMessageQueue(IMessageListenerObserver* observer, IMainThread& mainThread);
    ~WJMessageQueue() override;

    // Any posting thread: false (logged) for null; otherwise kept for the main thread, true.
    bool AddMessage(Msg::CBaseMessage* message) override;

    const std::shared_ptr<WJMessageReceiver>& receiver() const { return m_pReceiver; }

private:
    const std::shared_ptr<WJMessageReceiver> m_pReceiver;
};

#pragma once
// Shared helpers of the line library's tests: the services started per test, a virtual clock
// for the event service's tick, and waiting with a limit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "external/nqsip/Source/APIs/DataControl.h"
#include "external/nqsip/Source/APIs/EventControl.h"
#include "external/nqsip/Source/Managers/DataManager.h"
#include "external/nqsip/Source/Managers/EventManager.h"
#include "external/nqsip/Source/Utilities/Errors.h"

namespace nqsiptest {

// Polls until the condition holds or the limit passes; the result of the last test.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A tick source that lets the timer thread pass only when the test says so; its clock moves
// only with the ticks and the advances the test makes.
class VirtualClock : public IEventTickSource {
public:
    bool WaitTick(int64_t) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_parked;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_granted > 0 || m_advances > 0 || m_woken; });
        bool tick = false;
        if (m_granted > 0) {
            --m_granted;
            tick = true;
        } else if (m_advances > 0) {
            --m_advances;
        }
        --m_parked;
        ++m_passes;
        m_changed.notify_all();
        return tick;
    }
    void Nudge() override {}
    int64_t NowMs() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_nowMs;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_woken = true;
        m_changed.notify_all();
    }
    // Until the timer thread sleeps between passes.
    bool WaitUntilParked()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_parked > 0 && m_granted == 0; });
    }
    // Lets one 500 ms tick pass and waits until the pass after it is done.
    bool Tick()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const long before = m_passes;
        m_nowMs += 500;
        ++m_granted;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_passes > before && m_parked > 0 && m_granted == 0; });
    }
    // Moves the clock on by the milliseconds, within a tick, and waits until the pass that looks
    // at the deadlines then is done.
    bool Advance(int64_t milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const long before = m_passes;
        m_nowMs += milliseconds;
        ++m_advances;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_passes > before && m_parked > 0 && m_advances == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_granted = 0;
    int m_advances = 0;
    int64_t m_nowMs = 0;
    int m_parked = 0;
    long m_passes = 0;
    bool m_woken = false;
};

// The data-tuple store and the event service, started for client 0.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
    }
    void TearDown() override
    {
        if (CEventManager::GetMgrInstance() != nullptr) {
            EXPECT_EQ(EventManagerStop(0), NQSIP::kSuccess);
        }
        if (CDataManager::GetMgrInstance() != nullptr) {
            EXPECT_EQ(DataManagerStop(0), NQSIP::kSuccess);
        }
        CEventManager::SetTickSource(nullptr);
    }

    static int Pending(void* queue)
    {
        auto service = CEventManager::Slot().Use();
        int count = -1;
        service->PeekEvents(queue, &count);
        return count;
    }
};

} // namespace nqsiptest

#pragma once
// The sleep controller's locks on Linux: a logind "idle" inhibitor (system bus) while audio calls
// are shown, and the screen saver's Inhibit (session bus) while a video call is. Each is asked for
// without waiting: the answer (at most two seconds away) is handled on the thread that pumps the
// bus, the window's; a missing service or no answer is a refused lock. Main thread only.

#include <map>
#include <memory>

#include "Client/platform/BusCalls.h"
#include "Client/platform/SessionBus.h"
#include "Client/platform/SystemSleepController.h"

namespace Client {

class DBusPowerAssertions final : public IPowerAssertions {
public:
    static constexpr uint64_t kCallTimeoutUsec = 2'000'000;

    // Either bus may be null; both must outlive this object, and be pumped for the answers.
    DBusPowerAssertions(SessionBus* systemBus, SessionBus* sessionBus);
    ~DBusPowerAssertions() override;
    DBusPowerAssertions(const DBusPowerAssertions&) = delete;
    DBusPowerAssertions& operator=(const DBusPowerAssertions&) = delete;

    std::optional<uint64_t> create(bool preventDisplaySleep) override;
    bool release(uint64_t handle, bool preventDisplaySleep) override;
    std::optional<bool> granted(uint64_t handle) const override;

    // Locks asked for whose answer has not come yet.
    size_t pending() const;

private:
    struct Lock {
        bool answered = false;
        bool granted = false;
        int fd = -1;          // the idle inhibitor: held while our copy of the descriptor is open
        uint32_t cookie = 0;  // the screen saver's
    };
    void Answered(uint64_t handle, bool display, sd_bus_message* reply);
    void UnInhibit(uint32_t cookie);

    SessionBus* m_pSystem;
    SessionBus* m_pSession;
    std::unique_ptr<BusRequests> m_pSystemRequests, m_pSessionRequests;
    std::map<uint64_t, Lock> m_Locks;
    uint64_t m_nNext = 1;
};

} // namespace Client

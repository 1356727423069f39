#pragma once
// The sleep controller's locks on Linux: a logind "idle" inhibitor (system bus) while audio calls
// are shown, and the screen saver's Inhibit (session bus) while a video call is. Each call waits at
// most two seconds for its answer; a missing service is a refused lock.

#include "Client/platform/SessionBus.h"
#include "Client/platform/SystemSleepController.h"

namespace Client {

class DBusPowerAssertions final : public IPowerAssertions {
public:
    // Either bus may be null; both must outlive this object.
    DBusPowerAssertions(SessionBus* systemBus, SessionBus* sessionBus) : m_pSystem(systemBus), m_pSession(sessionBus) {}
    std::optional<uint64_t> create(bool preventDisplaySleep) override;
    bool release(uint64_t handle, bool preventDisplaySleep) override;

private:
    SessionBus* m_pSystem;
    SessionBus* m_pSession;
};

} // namespace Client

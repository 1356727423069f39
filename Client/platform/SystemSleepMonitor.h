#pragma once
// Sleep and wake as logind announces them on the system bus: PrepareForSleep(true) before the
// system sleeps, PrepareForSleep(false) after it wakes, posted as kSystemWillSleep and
// kSystemDidWake on the notification centre given (the interface's "workspace" centre). A delay
// lock (an Inhibit "sleep" in "delay" mode, its descriptor held), taken at start and again after
// each wake, holds the sleep back while a listener that asked for it during kSystemWillSleep
// finishes; without such a listener it is let go at once. logind bounds the delay itself
// (InhibitDelayMaxSec, 5 s unless configured). Main thread only; the bus is pumped from the run loop.

#include <string>

#include "Client/platform/Notifications.h"
#include "Client/platform/SessionBus.h"

struct sd_bus_slot;

namespace Client {

inline constexpr const char* kSystemWillSleep = Note::SystemWillSleep::name;
inline constexpr const char* kSystemDidWake = Note::SystemDidWake::name;

// The object of kSystemWillSleep: lets a listener keep the system awake until it is done.
class SleepDelay {
public:
    virtual ~SleepDelay() = default;
    // During kSystemWillSleep: the delay lock stays until releaseSleep.
    virtual void holdSleep() = 0;
    // The system may sleep now.
    virtual void releaseSleep() = 0;
};

class SystemSleepMonitor final : public SleepDelay {
public:
    static constexpr const char* kWho = "Orsavel";
    static constexpr const char* kWhy = "Signing out before the system sleeps";

    // The bus and the centre must outlive the monitor.
    SystemSleepMonitor(SessionBus& systemBus, NotificationCenter& workspace);
    ~SystemSleepMonitor() override;
    SystemSleepMonitor(const SystemSleepMonitor&) = delete;
    SystemSleepMonitor& operator=(const SystemSleepMonitor&) = delete;

    // Listens for logind's announcements and takes the first delay lock; false when the signal
    // cannot be subscribed to (a missing logind only leaves the lock untaken).
    bool start();
    bool hasDelayLock() const { return m_Fd >= 0; }

    void holdSleep() override { m_Held = true; }
    void releaseSleep() override;

private:
    struct Callbacks; // the bus's handlers, in the source
    friend struct Callbacks;
    void TakeDelayLock();
    void CloseLock();

    SessionBus& m_Bus;
    NotificationCenter& m_Center;
    sd_bus_slot* m_pSignal = nullptr;
    sd_bus_slot* m_pInhibitCall = nullptr;
    int m_Fd = -1;
    bool m_Held = false;
};

} // namespace Client

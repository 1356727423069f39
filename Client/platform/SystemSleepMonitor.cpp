/*
 * Holds a logind delay lock so that the program gets time to act before the machine sleeps, and
 * turns logind's sleep signal into notifications. Starting subscribes to the signal and requests
 * the lock, whose reply delivers a descriptor kept in m_Fd. Before sleep the lock is closed at
 * once unless m_Held was set during the notification; then it stays until releaseSleep. On waking
 * a new lock is requested. The callbacks run from the bus's dispatch, so the bus must be pumped.
 */
#include "Client/platform/SystemSleepMonitor.h"

#include <cerrno>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
} // namespace

struct SystemSleepMonitor::Callbacks {
    static int OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnInhibitReply(sd_bus_message* reply, void* self, sd_bus_error* error);
};

SystemSleepMonitor::SystemSleepMonitor(SessionBus& systemBus, NotificationCenter& workspace)
    : m_Bus(systemBus), m_Center(workspace)
{
}

SystemSleepMonitor::~SystemSleepMonitor()
{
    // Dropping the slots first disconnects both callbacks, which carry a pointer to this object.
    // Unref accepts null.
    sd_bus_slot_unref(m_pInhibitCall);
    sd_bus_slot_unref(m_pSignal);
    CloseLock();
}

bool SystemSleepMonitor::start()
{
    if (m_pSignal)
        return true;
    // Only logind's own announcements count: the sender is the name's owner.
    int r = sd_bus_match_signal(m_Bus.handle(), &m_pSignal, kLogind, kLogindPath, kLogindManager, "PrepareForSleep",
                                &Callbacks::OnPrepareForSleep, this);
    if (r < 0) {
        WJCoreLogger::logErrorInMethod("SystemSleepMonitor::start", "Cannot listen for sleep announcements: %d\n", r);
        m_pSignal = nullptr;
        return false;
    }
    TakeDelayLock();
    return true;
}

void SystemSleepMonitor::TakeDelayLock()
{
    // An open descriptor or a pending request each means there is nothing to ask for, so at most
    // one lock is in play.
    if (m_Fd >= 0 || m_pInhibitCall)
        return;
    // Asynchronous: this also runs from the bus's own dispatch, which a blocking call would re-enter.
    int r = sd_bus_call_method_async(m_Bus.handle(), &m_pInhibitCall, kLogind, kLogindPath, kLogindManager, "Inhibit",
                                     &Callbacks::OnInhibitReply, this, "ssss", "sleep", kWho, kWhy, "delay");
    if (r < 0) {
        m_pInhibitCall = nullptr;
        WJCoreLogger::logWarnInMethod("SystemSleepMonitor::takeDelayLock", "Sleep delay lock not asked for: %d\n", r);
    }
}

int SystemSleepMonitor::Callbacks::OnInhibitReply(sd_bus_message* reply, void* data, sd_bus_error*)
{
    auto* self = static_cast<SystemSleepMonitor*>(data);
    // The unref returns null, so this also clears the pending mark. Done before any early return,
    // it lets a later TakeDelayLock ask again after a refusal.
    self->m_pInhibitCall = sd_bus_slot_unref(self->m_pInhibitCall);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    int fd = -1;
    if (error || sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
        WJCoreLogger::logWarnInMethod("SystemSleepMonitor::inhibitReply", "Sleep delay lock refused: %s\n",
                                      error && error->message ? error->message : "no descriptor");
        return 0;
    }
    // The message owns its descriptor; the lock lasts while our own copy is open.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The copy is numbered 3 or higher, clear of the standard streams, and is close-on-exec, so a
    // program started from here cannot inherit it and prolong the lock.
    if (own < 0)
        return 0;
    self->CloseLock();
    self->m_Fd = own;
    WJCoreLogger::logTraceInMethod("SystemSleepMonitor::inhibitReply", "Sleep delay lock taken\n");
    return 0;
}

int SystemSleepMonitor::Callbacks::OnPrepareForSleep(sd_bus_message* message, void* data, sd_bus_error*)
{
    auto* self = static_cast<SystemSleepMonitor*>(data);
    // An int, because sd-bus stores a D-Bus boolean as an int; a bool would be too small for the
    // write.
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0)
        return 0;
    if (sleeping) {
        // Cleared before posting, so a hold left from an earlier sleep cannot delay this one.
        self->m_Held = false;
        Note::SystemWillSleep::post(self->m_Center, {.object = static_cast<SleepDelay*>(self)});
        // With no hold requested, logind need not wait out its delay limit.
        if (!self->m_Held)
            self->releaseSleep();
    } else {
        // A lock still held from before the sleep is no longer of use.
        self->m_Held = false;
        // Closing must come before the new request: TakeDelayLock does nothing while m_Fd is open.
        self->CloseLock();
        self->TakeDelayLock();
        Note::SystemDidWake::post(self->m_Center);
    }
    return 0;
}

void SystemSleepMonitor::releaseSleep()
{
    m_Held = false;
    if (m_Fd >= 0)
        WJCoreLogger::logTraceInMethod("SystemSleepMonitor::releaseSleep", "Sleep delay lock released\n");
    // Harmless when no lock is open, so this may be called late or twice.
    CloseLock();
}

void SystemSleepMonitor::CloseLock()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    // Closing the descriptor is what gives up the lock. The reset to -1 keeps a second call from
    // closing a number the system has since reused.
    m_Fd = -1;
}

} // namespace Client

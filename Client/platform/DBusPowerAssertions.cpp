/*
 * Asks logind or the screen saver over D-Bus to hold off idling, and keeps one entry per request
 * in m_Locks. create hands out a handle before any answer exists; Answered later fills in the
 * entry, and granted reports how far it got. release may come before the answer, in which case the
 * missing entry tells Answered to give the late grant back. The idle lock is a file descriptor,
 * the display lock a cookie.
 */
#include "Client/platform/DBusPowerAssertions.h"

#include <cerrno>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {
// The same string serves as bus name and as interface name in both Inhibit and UnInhibit.
constexpr const char* kSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";
} // namespace

DBusPowerAssertions::DBusPowerAssertions(SessionBus* systemBus, SessionBus* sessionBus)
    : m_pSystem(systemBus), m_pSession(sessionBus),
      m_pSystemRequests(std::make_unique<BusRequests>(systemBus ? systemBus->handle() : nullptr)),
      m_pSessionRequests(std::make_unique<BusRequests>(sessionBus ? sessionBus->handle() : nullptr))
{
}

// The requests go first because their callbacks write to m_Locks, which is declared after them and
// would otherwise be destroyed before them. Closing a descriptor is what ends its idle inhibitor.
DBusPowerAssertions::~DBusPowerAssertions()
{
    // Answers still to come are dropped with the requests (their descriptors with the replies).
    m_pSystemRequests.reset();
    m_pSessionRequests.reset();
    for (auto& [handle, lock] : m_Locks)
        if (lock.fd >= 0)
            ::close(lock.fd);
}

std::optional<uint64_t> DBusPowerAssertions::create(bool preventDisplaySleep)
{
    SessionBus* bus = preventDisplaySleep ? m_pSession : m_pSystem;
    sd_bus_message* m = nullptr;
    int r = -1;
    if (bus && !preventDisplaySleep) {
        r = sd_bus_message_new_method_call(bus->handle(), &m, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
        // The arguments are what to inhibit, who asks, why, and the mode.
        if (r >= 0)
            r = sd_bus_message_append(m, "ssss", "idle", "Orsavel", "Audio call is present", "block");
    } else if (bus) {
        r = sd_bus_message_new_method_call(bus->handle(), &m, kSaver, kSaverPath, kSaver, "Inhibit");
        if (r >= 0)
            r = sd_bus_message_append(m, "ss", "Orsavel", "Video call is present");
    }
    // r starts at -1, so a missing bus ends here too, with m still null, which the unref accepts.
    if (r < 0) {
        sd_bus_message_unref(m);
        WJCoreLogger::logErrorInMethod("DBusPowerAssertions::create", "%s.Inhibit failed: no bus\n",
                                       preventDisplaySleep ? kSaver : "org.freedesktop.login1.Manager");
        return std::nullopt;
    }
    // Handles count up from 1 and are not reused, so a late answer to a released request cannot be
    // taken for a newer lock.
    const uint64_t handle = m_nNext++;
    // The entry must exist before the request is sent: Answered takes a handle without an entry as
    // already released.
    m_Locks[handle] = Lock{};
    BusRequests& requests = preventDisplaySleep ? *m_pSessionRequests : *m_pSystemRequests;
    requests.send(
        m, [this, handle, preventDisplaySleep](sd_bus_message* reply) { Answered(handle, preventDisplaySleep, reply); },
        kCallTimeoutUsec);
    return handle;
}

void DBusPowerAssertions::Answered(uint64_t handle, bool display, sd_bus_message* reply)
{
    int fd = -1;
    uint32_t cookie = 0;
    // A null reply means no answer. The descriptor read with "h" still belongs to the message, so
    // it is neither closed here nor kept as it is.
    const bool ok = reply && (display ? sd_bus_message_read(reply, "u", &cookie) > 0
                                      : sd_bus_message_read(reply, "h", &fd) > 0 && fd >= 0);
    auto it = m_Locks.find(handle);
    if (!ok) {
        WJCoreLogger::logErrorInMethod("DBusPowerAssertions::create", "%s.Inhibit failed: no answer\n",
                                       display ? kSaver : "org.freedesktop.login1.Manager");
        // A refused lock keeps its entry, answered but not granted, until the caller releases it.
        if (it != m_Locks.end())
            it->second.answered = true;
        return;
    }
    if (it == m_Locks.end()) {
        // Released before the answer came: the reply's descriptor goes with the reply, at once;
        // the screen saver's inhibition is let go of.
        if (display)
            UnInhibit(cookie);
        return;
    }
    Lock& lock = it->second;
    lock.answered = true;
    if (display) {
        lock.cookie = cookie;
        lock.granted = true;
        return;
    }
    // The lock lasts while we hold our own copy of the descriptor.
    lock.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The copy is numbered 3 or higher, clear of the standard streams. If copying fails, fd is -1
    // and the lock counts as refused.
    lock.granted = lock.fd >= 0;
}

void DBusPowerAssertions::UnInhibit(uint32_t cookie)
{
    sd_bus_message* m = nullptr;
    // The unref returns null, so m is afterwards either a complete message or null, never a
    // half-filled one.
    if (m_pSession &&
        sd_bus_message_new_method_call(m_pSession->handle(), &m, kSaver, kSaverPath, kSaver, "UnInhibit") >= 0 &&
        sd_bus_message_append(m, "u", cookie) < 0)
        m = sd_bus_message_unref(m);
    m_pSessionRequests->send(
        m,
        [](sd_bus_message* reply) {
            if (!reply)
                WJCoreLogger::logErrorInMethod("DBusPowerAssertions::release", "%s.UnInhibit failed: no answer\n",
                                               kSaver);
        },
        kCallTimeoutUsec);
}

// Gives a lock back; false for an unknown handle or a failed close. preventDisplaySleep must be
// the value given to create, since the entry does not record its kind: it decides between closing
// fd and sending the cookie.
bool DBusPowerAssertions::release(uint64_t handle, bool preventDisplaySleep)
{
    auto it = m_Locks.find(handle);
    if (it == m_Locks.end())
        return false;
    // Copied because the entry is erased before its fields are used.
    const Lock lock = it->second;
    m_Locks.erase(it);
    if (!lock.granted)
        return true; // refused, or its answer is still to come (handled as it comes)
    // On Linux the descriptor is gone even when close reports EINTR, so that counts as released.
    if (!preventDisplaySleep)
        return ::close(lock.fd) == 0 || errno == EINTR;
    UnInhibit(lock.cookie);
    return true;
}

// Empty while the answer is awaited, then the outcome. An unknown or released handle gives false,
// not empty.
std::optional<bool> DBusPowerAssertions::granted(uint64_t handle) const
{
    auto it = m_Locks.find(handle);
    if (it == m_Locks.end())
        return false;
    if (!it->second.answered)
        return std::nullopt;
    return it->second.granted;
}

size_t DBusPowerAssertions::pending() const
{
    // Both request objects are made even for a null bus, so neither needs a check.
    return m_pSystemRequests->pending() + m_pSessionRequests->pending();
}

} // namespace Client

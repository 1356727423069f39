/*
 * Wraps one sd-bus connection and lets a run loop drive it. Attaching registers a descriptor watch
 * and a prepare hook; the hook copies the events and deadline sd-bus wants into the loop, and a
 * ready descriptor or an expired timer leads back to pump, which dispatches messages. Detaching
 * undoes these registrations and may be repeated. The destructor detaches before it closes the
 * connection, because the loop's callbacks capture this object.
 */
#include "Client/platform/SessionBus.h"

#include <systemd/sd-bus.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "useragent/WJCoreLogger.h"

namespace Client {

std::unique_ptr<SessionBus> SessionBus::open(Kind kind)
{
    sd_bus* bus = nullptr;
    int r = kind == Kind::User ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
    if (r < 0) {
        WJCoreLogger::logErrorInMethod("SessionBus::open", "Could not reach the %s bus: %d\n",
                                       kind == Kind::User ? "session" : "system", r);
        return nullptr;
    }
    return std::unique_ptr<SessionBus>(new SessionBus(bus));
}

std::unique_ptr<SessionBus> SessionBus::openAddress(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    // The settings must precede sd_bus_start, which fixes them. The chain stops at the first
    // failure, and the one unref below then drops the half-made connection.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        WJCoreLogger::logErrorInMethod("SessionBus::openAddress", "Could not reach the bus at %s\n", address.c_str());
        sd_bus_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<SessionBus>(new SessionBus(bus));
}

SessionBus::~SessionBus()
{
    detach();
    sd_bus_flush_close_unref(m_pBus);
}

int SessionBus::pump()
{
    int handled = 0;
    // Bounded: a flood of messages cannot keep the main thread here for ever.
    for (int i = 0; i < 256; ++i) {
        // Positive means progress was made and there may be more; zero means nothing is left and
        // negative is an error, and both end the loop.
        int r = sd_bus_process(m_pBus, nullptr);
        if (r <= 0)
            break;
        ++handled;
    }
    return handled;
}

void SessionBus::attach(RunLoop& loop)
{
    detach();
    const int fd = sd_bus_get_fd(m_pBus);
    if (fd < 0) {
        WJCoreLogger::logErrorInMethod("SessionBus::attach", "No descriptor to wait on: %d\n", fd);
        return;
    }
    m_pLoop = &loop;
    // POLLIN is only the starting value; Prepare replaces it with what sd-bus asks for.
    m_Watch = loop.watchDescriptor(fd, POLLIN, [this] {
        pump();
        // A connection that broke has nothing more to say; its descriptor would stay ready.
        if (!sd_bus_is_open(m_pBus))
            detach();
    });
    m_Prepare = loop.addPrepare([this] { Prepare(); });
    Prepare();
}

void SessionBus::Prepare()
{
    if (!m_pLoop)
        return;
    const int events = sd_bus_get_events(m_pBus);
    m_pLoop->setWatchEvents(m_Watch, events > 0 ? static_cast<short>(events) : 0);
    uint64_t due = UINT64_MAX;
    // The deadline is an absolute time, not a delay, and UINT64_MAX stands for none.
    if (sd_bus_get_timeout(m_pBus, &due) < 0)
        due = UINT64_MAX;
    // An unchanged deadline keeps its running timer, so the loop does not cancel and rearm one on
    // each pass.
    if (due == m_TimerDue && (m_Timer != 0 || due == UINT64_MAX))
        return;
    if (m_Timer != 0)
        m_pLoop->invalidateTimer(m_Timer);
    m_Timer = 0;
    m_TimerDue = due;
    if (due == UINT64_MAX)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    // With due at 5250000 and now at 5000000 the delay is 0.25 s. A deadline already past gives 0;
    // the comparison keeps the unsigned subtraction from wrapping.
    const double delay = due > nowUs ? double(due - nowUs) / 1e6 : 0.0;
    m_Timer = m_pLoop->scheduleTimer(delay, false, [this] {
        // The one-shot timer is spent. Forgetting it before pumping lets Prepare arm a new one
        // even for the same deadline.
        m_Timer = 0;
        m_TimerDue = UINT64_MAX;
        pump();
    });
}

void SessionBus::detach()
{
    if (m_pLoop) {
        m_pLoop->unwatchDescriptor(m_Watch);
        m_pLoop->removePrepare(m_Prepare);
        if (m_Timer != 0)
            m_pLoop->invalidateTimer(m_Timer);
    }
    m_pLoop = nullptr;
    m_Watch = m_Prepare = m_Timer = 0;
    m_TimerDue = UINT64_MAX;
}

bool SessionBus::requestName(const std::string& name)
{
    // Without flags the request is refused, not queued, when the name has an owner.
    int r = sd_bus_request_name(m_pBus, name.c_str(), 0);
    if (r < 0)
        WJCoreLogger::logWarnInMethod("SessionBus::requestName", "Bus name %s not taken: %d\n", name.c_str(), r);
    return r >= 0;
}

bool SessionBus::isFromThisUser(sd_bus_message* m)
{
    sd_bus_creds* creds = nullptr;
    uid_t uid = uid_t(-1);
    int r = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &creds);
    if (r >= 0)
        r = sd_bus_creds_get_euid(creds, &uid);
    sd_bus_creds_unref(creds);
    return r >= 0 && uid == ::geteuid();
}

} // namespace Client

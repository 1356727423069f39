#include "Client/platform/DBusPowerAssertions.h"

#include <cerrno>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

constexpr uint64_t kCallTimeoutUsec = 2'000'000;

// One method call with a bounded wait; the reply (or null) is the caller's to unref.
sd_bus_message* Call(SessionBus* bus, const char* dest, const char* path, const char* iface, const char* member,
                     const char* types, const char* a, const char* b, const char* c, const char* d, uint32_t u)
{
    if (!bus)
        return nullptr;
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus->handle(), &m, dest, path, iface, member);
    if (r >= 0) {
        std::string t(types);
        if (t == "ssss")
            r = sd_bus_message_append(m, "ssss", a, b, c, d);
        else if (t == "ss")
            r = sd_bus_message_append(m, "ss", a, b);
        else if (t == "u")
            r = sd_bus_message_append(m, "u", u);
    }
    if (r >= 0)
        r = sd_bus_call(bus->handle(), m, kCallTimeoutUsec, &err, &reply);
    if (r < 0)
        WJCoreLogger::logErrorInMethod("DBusPowerAssertions::call", "%s.%s failed: %s\n", iface, member,
                                       err.message ? err.message : "no answer");
    sd_bus_error_free(&err);
    sd_bus_message_unref(m);
    return r < 0 ? nullptr : reply;
}

} // namespace

std::optional<uint64_t> DBusPowerAssertions::create(bool preventDisplaySleep)
{
    std::optional<uint64_t> handle;
    if (!preventDisplaySleep) {
        sd_bus_message* reply = Call(m_pSystem, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", "ssss", "idle", "Orsavel",
                                     "Audio call is present", "block", 0);
        int fd = -1;
        if (reply && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
            // The lock lasts while we hold our own copy of the descriptor.
            int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (own >= 0)
                handle = uint64_t(own);
        }
        sd_bus_message_unref(reply);
    } else {
        sd_bus_message* reply = Call(m_pSession, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver", "Inhibit", "ss", "Orsavel",
                                     "Video call is present", nullptr, nullptr, 0);
        uint32_t cookie = 0;
        if (reply && sd_bus_message_read(reply, "u", &cookie) >= 0)
            handle = cookie;
        sd_bus_message_unref(reply);
    }
    return handle;
}

bool DBusPowerAssertions::release(uint64_t handle, bool preventDisplaySleep)
{
    if (!preventDisplaySleep)
        return ::close(int(handle)) == 0 || errno == EINTR;
    sd_bus_message* reply = Call(m_pSession, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.ScreenSaver", "UnInhibit", "u", nullptr, nullptr, nullptr, nullptr,
                                 uint32_t(handle));
    bool ok = reply != nullptr;
    sd_bus_message_unref(reply);
    return ok;
}

} // namespace Client

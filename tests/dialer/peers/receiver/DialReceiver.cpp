// The application as the dial helper meets it: the application's own dial service on the session
// bus, its object registered before its name is taken, recording each request it takes. Lines of
// its record (ORSAVEL_TEST_RECORD), each written whole:
//   started <pid> session-leader=<0|1> arguments=<argc> null-streams=<0|1>
//   other-name                 ORSAVEL_TEST_OTHER_NAME was taken first
//   serving                    the application's name is taken
//   dial <number>|<name>       a request the service took
//   helper-ended               the helper's name lost its owner (everything it sent came before)
// ORSAVEL_TEST_GATE names a FIFO from which one byte is read before the name is taken.

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Client/platform/DialService.h"

using namespace Client;

namespace {

std::atomic<bool> g_Stop{false};
int g_Record = -1;

void Record(const std::string& line)
{
    std::string text = line + "\n";
    if (::write(g_Record, text.data(), text.size()) != ssize_t(text.size()))
        std::_Exit(4);
}

bool IsDevNull(int fd)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

int OnHelperOwner(sd_bus_message* m, void*, sd_bus_error*)
{
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && newOwner[0] == '\0')
        Record("helper-ended");
    return 0;
}

} // namespace

int main(int argc, char**)
{
    const char* record = std::getenv("ORSAVEL_TEST_RECORD");
    if (record == nullptr)
        return 2;
    g_Record = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_Record < 0)
        return 2;
    bool nullStreams = IsDevNull(0) && IsDevNull(1) && IsDevNull(2);
    Record("started " + std::to_string(::getpid()) + " session-leader=" + (::getsid(0) == ::getpid() ? "1" : "0") +
           " arguments=" + std::to_string(argc) + " null-streams=" + (nullStreams ? "1" : "0"));
    std::signal(SIGTERM, [](int) { g_Stop = true; });

    auto bus = SessionBus::open(SessionBus::Kind::User);
    if (!bus)
        return 3;
    sd_bus_slot* watch = nullptr;
    if (sd_bus_add_match(bus->handle(), &watch,
                         "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                         "arg0='com.kelvane.Orsavel.Dialer'",
                         &OnHelperOwner, nullptr) < 0)
        return 3;
    if (const char* other = std::getenv("ORSAVEL_TEST_OTHER_NAME")) {
        if (!bus->requestName(other))
            return 3;
        Record("other-name");
    }
    DialService service(*bus, [](const std::string& number, const std::string& name) {
        Record("dial " + number + "|" + name);
    });
    if (!service.ok())
        return 3;
    if (const char* gate = std::getenv("ORSAVEL_TEST_GATE")) {
        int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
        char byte;
        if (fd < 0 || ::read(fd, &byte, 1) != 1)
            return 3;
        ::close(fd);
    }
    if (!bus->requestName(DialService::kBusName))
        return 3;
    Record("serving");
    while (!g_Stop) {
        bus->pump();
        sd_bus_wait(bus->handle(), 1'000'000);
    }
    sd_bus_slot_unref(watch);
    return 0;
}

// From starting orsavel-dial with a tel: link to its Dial at the application, with the application
// running, beside busctl calling the same method with the same number and name on the same bus, in
// the same run; process start included on both sides. The bench is the application: it owns the
// application's name on a private session bus and serves Dial(PhoneNumber, FullName). The helper
// looks the name up in an address book of 1,000 persons. Both run in one loop with the order
// swapped every round; `helper_per_busctl` is the helper's time over busctl's (the goal is 2 or
// less).

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABPerson.h"
#include "PrivateBus.h"
#include "SpawnWithEnvironment.h"


using namespace Client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPersons = 1000;
constexpr const char* kNumber = "+1 555 0500";
constexpr const char* kLink = "tel:+1%20555%200500";
constexpr const char* kName = "Person 500";

struct Application {
    PrivateBus daemon;
    std::string data;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int dials = 0;
    std::string lastNumber, lastName;

    Application()
    {
        data = (daemon.dir() / "data").string();
        auto book = ABAddressBook::open(data + "/orsavel/addressbook.sqlite", ABAddressBook::Access::ReadWrite);
        for (int i = 0; i < kPersons; ++i) {
            auto person = ABPerson::make();
            person->setValue(std::string("Person"), kABFirstNameProperty);
            person->setValue(std::to_string(i), kABLastNameProperty);
            ABMultiValue phones;
            phones.addValue("+1 555 " + std::to_string(i).insert(0, 4 - std::to_string(i).size(), '0'), kABPhoneWorkLabel);
            person->setValue(phones, kABPhoneProperty);
            book->addRecord(person);
        }
        book->save();
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Dial", "ss", "", &Application::OnDial, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, daemon.address().c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
            sd_bus_add_object_vtable(bus, &slot, "/com/kelvane/Orsavel", "com.kelvane.Orsavel", vtable, this) < 0 ||
            sd_bus_request_name(bus, "com.kelvane.Orsavel", 0) < 0) {
            sd_bus_unref(bus);
            bus = nullptr;
        }
    }
    ~Application()
    {
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    static int OnDial(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<Application*>(userdata);
        const char *number = nullptr, *name = nullptr;
        if (sd_bus_message_read(m, "ss", &number, &name) >= 0) {
            ++self->dials;
            self->lastNumber = number;
            self->lastName = name;
        }
        return sd_bus_reply_method_return(m, "");
    }

    // Starts the program and serves the bus until its Dial has arrived (the time returned) and it
    // has ended; a negative time when it did not dial or failed.
    double Run(const std::vector<std::string>& argv)
    {
        const Environment env{{"DBUS_SESSION_BUS_ADDRESS", daemon.address()},
                              {"XDG_DATA_HOME", data},
                              {"ORSAVEL_DIAL_APPLICATION", std::string("/nonexistent")}};
        const int before = dials;
        const auto start = Clock::now();
        pid_t pid = SpawnWithEnvironment(argv, env, "/dev/null", "/dev/null");
        if (pid < 0)
            return -1;
        double seconds = -1;
        int status = 0;
        const auto bound = start + std::chrono::seconds(30);
        while (Clock::now() < bound) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            if (seconds < 0 && dials > before)
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
            sd_bus_wait(bus, 10'000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
};

void BM_HelperVsBusctl(benchmark::State& state)
{
    Application app;
    if (app.bus == nullptr) {
        state.SkipWithError("no private session bus");
        return;
    }
    const std::vector<std::string> helper{ORSAVEL_DIAL_PATH, kLink};
    const std::vector<std::string> busctl{"/usr/bin/busctl", "--address=" + app.daemon.address(), "call",
                                          "com.kelvane.Orsavel", "/com/kelvane/Orsavel", "com.kelvane.Orsavel",
                                          "Dial", "ss", kNumber, kName};
    double mine = 0, theirs = 0;
    bool helperFirst = true;
    for (auto _ : state) {
        double first = app.Run(helperFirst ? helper : busctl);
        double second = app.Run(helperFirst ? busctl : helper);
        double h = helperFirst ? first : second, b = helperFirst ? second : first;
        if (h < 0 || b < 0 || app.lastNumber != kNumber || app.lastName != kName) {
            state.SkipWithError("a program did not dial the number with its name");
            return;
        }
        mine += h;
        theirs += b;
        helperFirst = !helperFirst;
    }
    state.counters["helper_ms"] = benchmark::Counter(mine * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["busctl_ms"] = benchmark::Counter(theirs * 1e3, benchmark::Counter::kAvgIterations);
    if (theirs > 0)
        state.counters["helper_per_busctl"] = mine / theirs;
}
BENCHMARK(BM_HelperVsBusctl)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

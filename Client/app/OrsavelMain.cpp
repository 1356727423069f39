// The program. For now it serves the dial requests of the user's other programs on the session bus;
// "orsavel --dial TEXT" hands TEXT to an instance that is already running and exits. The windows and
// the login come with the application shell.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Client/platform/CallServiceInteractor.h"
#include "Client/platform/DialService.h"

using namespace Client;

namespace {

std::atomic<bool> g_Stop{false};

void OnSignal(int) { g_Stop = true; }

// "callto:" links carry the number itself; "sip:" addresses are dialled whole.
std::string NumberOf(std::string text)
{
    for (const char* scheme : {"callto://", "callto:"})
        if (text.rfind(scheme, 0) == 0)
            return text.substr(std::strlen(scheme));
    return text;
}

// Until the registration machine and the user agent are part of the program: no login happens, so
// a request waits, and every request taken is printed.
struct NotYetLoggedIn final : ICallServiceBackend {
    bool isNetworkAvailable() override { return true; }
    bool isConnected() override { return false; }
    bool hasValidAccount() override { return false; }
    void placeAudioCall(const std::string&, const std::string&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    // A peer that closes its socket must not end the program: the directory library writes
    // without MSG_NOSIGNAL, and its guards leave SIGPIPE ignored for that reason.
    std::signal(SIGPIPE, SIG_IGN);
    std::string dial;
    bool wantsDial = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dial") == 0) {
            wantsDial = true;
            if (i + 1 < argc)
                dial = NumberOf(argv[++i]);
        }
    }
    if (wantsDial && !dial.empty() && !DialService::isAcceptableNumber(dial)) {
        std::fprintf(stderr, "orsavel: not a phone number\n");
        return 2;
    }
    RunLoop loop; // outlives the bus, which pumps on it
    auto bus = SessionBus::open(SessionBus::Kind::User);
    if (!bus) {
        std::fprintf(stderr, "orsavel: the session bus cannot be reached\n");
        return 1;
    }
    NotificationCenter center;
    NotYetLoggedIn backend;
    CallServiceInteractor interactor(center, backend);
    // The object stands before the name is taken: a Dial sent the moment the name appears finds it.
    DialService service(*bus, [&](const std::string& number, const std::string& name) {
        std::printf("dial request: %s\n", number.c_str());
        std::fflush(stdout);
        interactor.placeCallForPhoneNumber(number, name);
    });
    if (!service.ok())
        return 1;
    if (!bus->requestName(DialService::kBusName)) {
        if (!wantsDial || dial.empty())
            return 0; // already running
        std::string error;
        if (!DialService::forwardDial(*bus, dial, dial, &error)) {
            std::fprintf(stderr, "orsavel: the running instance refused the call: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    bus->attach(loop);
    std::printf("serving\n");
    std::fflush(stdout);
    if (!dial.empty())
        interactor.placeCallForPhoneNumber(dial, dial);
    while (!g_Stop)
        loop.runUntil([] { return g_Stop.load(); }, 0.2);
    return 0;
}

#pragma once
// A case that needs a routed address (the program signs in only with a network available) runs
// again in a network namespace of its own: loopback, and a link with an address and the default
// route, as the program drivers make theirs (tests/client/support/desktop_session.py), so that it
// runs on a machine whose only network is loopback. As root the namespace is a plain one
// (`unshare -n`), otherwise inside a user namespace (`unshare -rn`).
//
//     TEST(Suite, Case)
//     {
//         if (!peertest::RoutedNetworkHere())
//             return; // run in its namespace, whose result is this case's
//         ...
//     }

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "CaseInChild.h"

namespace peertest {

inline constexpr const char* kRoutedNamespaceVariable = "ORSAVEL_ROUTED_NAMESPACE";
inline constexpr const char* kRoutedLink = "orsavel0";
inline constexpr const char* kRoutedAddress = "10.95.0.1";

// Whether the machine's own network has a default route (the case may run in place).
inline bool HasDefaultRoute()
{
    std::istringstream routes(ReadFile("/proc/net/route"));
    std::string line;
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string device, destination;
        fields >> device >> destination;
        if (destination == "00000000")
            return true;
    }
    return false;
}

// Whether this run is the inner one: made so by RoutedNetworkHere, or told to run in place.
inline bool InRoutedNamespace() { return std::getenv(kRoutedNamespaceVariable) != nullptr; }

// True when the caller is to go on with its case in this process: in the inner run, once its link
// carries its address (up and running: the kernel reports the carrier of a link just brought up a
// moment later), or in place where no namespace can be made but the machine has a default route.
// False when the case has run in its namespace, its result (passed, failed with the inner run's
// output, or skipped with its reason) made this case's, or was skipped here: the caller returns.
inline bool RoutedNetworkHere()
{
    if (InRoutedNamespace()) {
        auto running = [] {
            ifaddrs* list = nullptr;
            if (::getifaddrs(&list) != 0)
                return false;
            bool found = false;
            for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
                found = i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
                        std::string(i->ifa_name) == kRoutedLink &&
                        (i->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
            }
            ::freeifaddrs(list);
            return found;
        };
        if (std::string(std::getenv(kRoutedNamespaceVariable)) == "1") {
            for (int i = 0; i < 1000 && !running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    const std::string unshare = ::geteuid() == 0 ? "-n" : "-rn";
    {
        Process probe;
        if (!probe.Start({"/usr/bin/unshare", unshare, "/bin/true"}, "/dev/null") || probe.Wait(30000) != 0) {
            if (HasDefaultRoute()) {
                ::setenv(kRoutedNamespaceVariable, "in place", 1);
                return true;
            }
            [&] {
                GTEST_SKIP() << "no network namespace may be made here (unshare " << unshare
                             << ") and this machine has no routed address: the program does not sign in";
            }();
            return false;
        }
    }
    // The link: a dummy where the kernel has the driver, else a veth pair whose far end is up.
    const std::string link = kRoutedLink;
    const std::string script =
        "fail() { echo \"no routed network namespace: $1\"; exit " + std::to_string(kLauncherFailed) + "; }; "
        "ip link set lo up || fail 'loopback not up'; "
        "ip link add " + link + " type dummy 2>/dev/null || "
        "{ ip link add " + link + " type veth peer name " + link + "p && ip link set " + link + "p up; } || "
        "fail 'neither a dummy nor a veth link'; "
        "{ ip addr add " + std::string(kRoutedAddress) + "/24 dev " + link + " && ip link set " + link +
        " up && ip route add default dev " + link + "; } || fail 'no address or route on the link'; "
        "exec \"$0\" \"$1\"";
    RunCaseInChild({"/usr/bin/unshare", unshare, "/bin/sh", "-c", script}, {std::string(kRoutedNamespaceVariable) + "=1"});
    return false;
}

} // namespace peertest

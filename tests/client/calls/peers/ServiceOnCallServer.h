#pragma once
// The interface's side of the peer tests that drive the real service: the core and the service over
// it against Kamailio (CoreOnCallServer), the delegate posting to a notification centre, and a
// record of the notifications heard, with the latest call they carried. alice is logged in.

#include <algorithm>
#include <chrono>
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../../useragent/peers/CoreOnCallServer.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "useragent/Calls/WJCall.h"

namespace peertest {

struct ServiceOnCallServer {
    CoreOnCallServer core;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::ContactCallParty parties;
    std::unique_ptr<Client::WJUserAgentDelegate> delegate;
    // The latest call of a notification heard.
    WJCallRef lastCall;
    std::vector<std::string> heard;
    std::vector<Client::ObserverToken> observers;
    // Runs the main thread (and whatever else the test needs run) for up to the bound.
    std::function<bool(const std::function<bool()>&, double)> runUntil = [this](const std::function<bool()>& done,
                                                                              double seconds) {
        return loop.runUntil(done, seconds);
    };

    // Run after Kamailio has started and before the core does (core settings such as video).
    std::function<void()> beforeAgent;

    // Kamailio with the configuration and users, the service started with the notifications
    // recorded, alice logged in unless `logIn` is false; false with core.missing or core.failure set.
    bool Start(const std::string& homePrefix, const std::string& configFile,
               const std::vector<std::pair<std::string, std::string>>& users, const std::vector<std::string>& names,
               bool logIn = true)
    {
        if (!core.StartServer(homePrefix, configFile, users))
            return false;
        if (beforeAgent)
            beforeAgent();
        for (const std::string& name : names)
            observers.emplace_back(center, center.addObserver(name, [this, name](const Client::Notification& n) {
                heard.push_back(name);
                if (const auto* call = std::any_cast<WJCallRef>(&n.object))
                    lastCall = *call;
            }));
        delegate = std::make_unique<Client::WJUserAgentDelegate>(center, parties);
        if (!core.StartAgent(loop, delegate.get(), [this] { return Heard("kUserAgentDidInitialize", 0, 60); }))
            return false;
        if (!logIn)
            return true;
        const size_t from = heard.size();
        return core.LogInAlice([this, from] { return Heard("kLoginSuccess", from, 30); });
    }
    // Runs the main thread in short turns, and `alsoRun` between them (Qt's events, say), until the
    // condition holds, which may change without anything posted to the loop (a file, a peer's log);
    // false after the bound.
    bool Poll(const std::function<bool()>& done, double seconds = 20, const std::function<void()>& alsoRun = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            loop.runUntil([] { return false; }, 0.005);
            if (alsoRun)
                alsoRun();
        }
        return true;
    }
    // True once the notification has come again since `from`.
    bool Heard(const std::string& name, size_t from, double seconds = 20)
    {
        return runUntil(
            [&] { return std::find(heard.begin() + long(std::min(from, heard.size())), heard.end(), name) != heard.end(); },
            seconds);
    }
    void Stop(bool keepHome)
    {
        core.Stop([this] { loop.runPending(); }, keepHome);
        observers.clear();
    }
};

} // namespace peertest

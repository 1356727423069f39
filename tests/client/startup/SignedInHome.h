#pragma once
// The home the program's start tests and benchmarks begin from, as the set-up window leaves it:
// the service took alice's account at the test's Kamailio and stored it, and the licence is
// accepted in the home's user defaults.

#include <string>

#include "../../useragent/peers/CoreOnCallServer.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/Eula.h"
#include "Client/platform/NotificationCenter.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/UserDefaults.h"
#include "Client/platform/WJUserAgentDelegate.h"

namespace peertest {

// False with the reason in `failure`.
inline bool StoreSignedInHome(CoreOnCallServer& core, std::string& failure)
{
    {
        Client::RunLoop loop;
        Client::NotificationCenter center;
        Client::ContactCallParty parties;
        Client::WJUserAgentDelegate delegate(center, parties);
        bool initialized = false;
        Client::ObserverToken token(center, center.addObserver("kUserAgentDidInitialize",
                                                               [&](const Client::Notification&) { initialized = true; }));
        if (!core.StartAgent(loop, &delegate, [&] { return loop.runUntil([&] { return initialized; }, 60); })) {
            failure = "the service did not start: " + core.failure;
            return false;
        }
        if (!core.SelectAlice(0)) {
            failure = "the account was not stored: " + core.failure;
            return false;
        }
        core.agent->terminate();
        loop.runPending();
        core.agent.reset();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    }
    Client::UserDefaults defaults(core.home + "/XDG_CONFIG_HOME/orsavel/userdefaults.xml");
    defaults.setObject(Client::Eula::kEulaInfo,
                       Client::DefaultsValue::Dictionary{{Client::kOrsavelVersion, Client::DefaultsValue(true)}});
    if (!defaults.synchronize()) {
        failure = "the licence was not stored";
        return false;
    }
    return true;
}

} // namespace peertest

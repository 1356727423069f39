#pragma once
// The home that the program's start tests begin from: alice's account stored at the test's
// Kamailio as the set-up window stores it, and the licence accepted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../../useragent/peers/CoreOnCallServer.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/Eula.h"
#include "Client/platform/NotificationCenter.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/UserDefaults.h"
#include "Client/platform/WJUserAgentDelegate.h"

namespace startuptest {

// The program these tests start: the build's own, or another build of it (a ThreadSanitizer one)
// named by ORSAVEL_PROGRAM_UNDER_TEST.
inline std::string Program()
{
    const char* other = std::getenv("ORSAVEL_PROGRAM_UNDER_TEST");
    return other != nullptr && *other != 0 ? other : ORSAVEL_APP_PATH;
}

// The set-up window's work in the server's home: the service takes alice's account and stores
// it; the licence is accepted in the home's user defaults.
inline void StoreAccount(peertest::CoreOnCallServer& core)
{
    {
        Client::RunLoop loop;
        Client::NotificationCenter center;
        Client::ContactCallParty parties;
        Client::WJUserAgentDelegate delegate(center, parties);
        bool initialized = false;
        Client::ObserverToken token(center, center.addObserver("kUserAgentDidInitialize",
                                                               [&](const Client::Notification&) { initialized = true; }));
        ASSERT_TRUE(core.StartAgent(loop, &delegate, [&] { return loop.runUntil([&] { return initialized; }, 60); }))
            << core.failure;
        ASSERT_TRUE(core.SelectAlice(0));
        core.agent->terminate();
        loop.runPending();
        core.agent.reset();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    }
    Client::UserDefaults defaults(core.home + "/XDG_CONFIG_HOME/orsavel/userdefaults.xml");
    defaults.setObject(Client::Eula::kEulaInfo,
                       Client::DefaultsValue::Dictionary{{Client::kOrsavelVersion, Client::DefaultsValue(true)}});
    ASSERT_TRUE(defaults.synchronize());
}

} // namespace startuptest

// Bridged line appearances through the whole core: a line logged in at Kamailio on 127.0.0.1 learns
// of bob's appearance, subscribes to its own dialog state (Kamailio hands the SUBSCRIBE to sipp,
// the call server's dialog notifier), and shows bob's call as a remote session that rings, is
// answered by bob, held, resumed and ended; at logoff it unsubscribes (Expires 0).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../MsmTestSupport.h"
#include "MsmLineOnKamailio.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"

namespace {

using msmpeer::Configuration;

class MsmBridgedLinePeerTest : public msmpeer::MsmLineOnKamailio {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed() || !adaptorpeer::Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        notifier.timeout = "60s";
        ASSERT_TRUE(notifier.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/dialog-notifier.xml"}))
            << notifier.Log();
        kamailioConfig = "dialog-kamailio.cfg";
        kamailio.markers = {{"@DIALOGPORT@", std::to_string(notifier.port)}};
        msmpeer::MsmLineOnKamailio::SetUp();
    }

    // The remote-session events in the order they came, as short texts.
    std::vector<std::string> RemoteEvents()
    {
        std::vector<std::string> out;
        world->collector.WaitUntil([&](const auto& messages) {
            for (const auto& message : messages) {
                const Msg::CBaseMessage* m = message.get();
                if (auto* e = dynamic_cast<const Msg::CIncomingSessionEvent*>(m); e != nullptr && e->remoteSession) {
                    out.push_back("incoming line " + std::to_string(e->lineAppearanceId) + " " +
                                  RuntimeTest::Narrow(e->lineAppearanceOwner) + " ring " + std::to_string(e->ringMode));
                    remoteId = e->connectionId;
                } else if (remoteId < 0) {
                    continue;
                } else if (auto* x = dynamic_cast<const Msg::CEstablishedEvent*>(m); x && x->connectionId == remoteId) {
                    out.push_back("established");
                } else if (auto* u = dynamic_cast<const Msg::CSessionUpdatedEvent*>(m);
                           u && u->connectionId == remoteId) {
                    out.push_back(std::string("updated") + (u->remoteSession ? " remote" : ""));
                } else if (auto* h = dynamic_cast<const Msg::CHeldEvent*>(m); h && h->connectionId == remoteId) {
                    out.push_back("held");
                } else if (auto* n = dynamic_cast<const Msg::CUnheldEvent*>(m); n && n->connectionId == remoteId) {
                    out.push_back("unheld");
                } else if (auto* d = dynamic_cast<const Msg::CSessionEndedEvent*>(m); d && d->connectionId == remoteId) {
                    out.push_back(std::string("ended") + (d->missed ? " missed" : ""));
                }
            }
            return true;
        });
        return out;
    }

    adaptorpeer::Sipp notifier;
    int remoteId = -1;
};

TEST_F(MsmBridgedLinePeerTest, BridgedCallRingsIsAnsweredHeldAndEnds)
{
    Configuration().SetParameter(Config::eOutboundSubscriptionRequestDuration, 120);
    // The profile download reports bob's appearance, then ends: the line subscribes.
    Msg::CCapabilitiesUpdatedEvent caps;
    Msg::CLineAppearance appearance;
    appearance.id = 1;
    appearance.owner = L"bob@127.0.0.1";
    appearance.label = L"Bob";
    appearance.location = 2;
    caps.lineAppearance.Add(appearance);
    world->Post(caps);
    Msg::CRemoteDataDownloadEndedEvent ended;
    ended.type = L"EndpointInfo";
    ended.statusCode = 0;
    world->Post(ended);

    const std::vector<std::string> expected = {
        "incoming line 1 bob@127.0.0.1 ring 1", "established", "updated remote", "held", "unheld", "ended",
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RemoteEvents().size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(RemoteEvents(), expected) << notifier.Log() << kamailio.Log();

    // Logoff unsubscribes with Expires 0 (the scenario checks it).
    world->Logoff();
    EXPECT_TRUE(world->WaitFor("LogoffResponse(0)", std::chrono::seconds(20)));
    EXPECT_EQ(notifier.Wait(20000), 0) << notifier.Log() << kamailio.Log();
}

} // namespace

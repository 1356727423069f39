// Bridged line appearances through the whole core: a line logged in at Kamailio on 127.0.0.1 learns
// of bob's appearance, subscribes to its own dialog state (Kamailio hands the SUBSCRIBE to sipp,
// the call server's dialog notifier), and shows bob's call as a remote session that rings, is
// answered by bob, held, resumed and ended; at logoff it unsubscribes (Expires 0). A bridged call
// is also taken over here against carol's sipp: picked up while it rings (INVITE with Replaces) and
// joined while bob talks (INVITE with Join).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../MsmTestSupport.h"
#include "BridgedAppearance.h"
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
        ASSERT_TRUE(notifier.Start({"-sf", NotifierScenario()})) << notifier.Log();
        kamailioConfig = "dialog-kamailio.cfg";
        kamailio.markers = {{"@DIALOGPORT@", std::to_string(notifier.port)}};
        msmpeer::MsmLineOnKamailio::SetUp();
    }

    virtual std::string NotifierScenario() { return std::string(ORSAVEL_TEST_DIR) + "/dialog-notifier.xml"; }

    void LearnBobsAppearance() { msmpeer::LearnBobsAppearance(*world); }
    template <class T, class Test>
    bool Seen(Test test, std::chrono::seconds limit = std::chrono::seconds(15))
    {
        return world->collector.WaitUntil(
            [&](const auto& messages) {
                for (const auto& message : messages)
                    if (auto* m = dynamic_cast<const T*>(message.get()); m != nullptr && test(*m))
                        return true;
                return false;
            },
            limit);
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
    LearnBobsAppearance();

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

// Carol's call rings on bob's line and is picked up here: an INVITE that replaces its dialog goes to
// carol (a sipp of its own), the call keeps the bridged call's connection id, and carol's hang-up
// ends it.
class MsmBridgedPickUpPeerTest : public MsmBridgedLinePeerTest {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed() || !adaptorpeer::Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        carol.timeout = "60s";
        ASSERT_TRUE(carol.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/" + CarolScenario()})) << carol.Log();
        MsmBridgedLinePeerTest::SetUp();
    }
    void TearDown() override
    {
        MsmBridgedLinePeerTest::TearDown();
        if (!m_sScenario.empty())
            std::remove(m_sScenario.c_str());
    }
    std::string NotifierScenario() override
    {
        m_sScenario = msmpeer::WriteCarolsDialogNotifier(ORSAVEL_TEST_DIR, carol.port, Ringing());
        return m_sScenario;
    }

    // The pick-up takes a ringing call; the barge joins one that bob answered.
    virtual bool Ringing() const { return true; }
    virtual std::string CarolScenario() const { return "carol-picked-up.xml"; }

    adaptorpeer::Sipp carol;

private:
    std::string m_sScenario;
};

TEST_F(MsmBridgedPickUpPeerTest, RingingBridgedCallPickedUpHere)
{
    LearnBobsAppearance();
    int id = -1;
    ASSERT_TRUE(Seen<Msg::CIncomingSessionEvent>([&](const Msg::CIncomingSessionEvent& e) {
        id = e.connectionId;
        return e.remoteSession;
    })) << notifier.Log() << kamailio.Log();

    Msg::CAcceptSessionRequest accept;
    accept.connectionId = id;
    accept.sourceQueueId = world->collector.QueueId();
    accept.requestId = 4711;
    world->Post(accept);
    ASSERT_TRUE(Seen<Msg::CAcceptSessionResponse>([&](const Msg::CAcceptSessionResponse& r) {
        return r.connectionId == id && r.statusCode == 0;
    })) << carol.Log();
    EXPECT_TRUE(Seen<Msg::CEstablishedEvent>([&](const Msg::CEstablishedEvent& e) { return e.connectionId == id; }))
        << carol.Log() << kamailio.Log();
    EXPECT_TRUE(Seen<Msg::CSessionEndedEvent>([&](const Msg::CSessionEndedEvent& e) { return e.connectionId == id; }))
        << carol.Log();
    EXPECT_EQ(carol.Wait(20000), 0) << carol.Log();

    world->Logoff();
    EXPECT_TRUE(world->WaitFor("LogoffResponse(0)", std::chrono::seconds(20)));
    EXPECT_EQ(notifier.Wait(20000), 0) << notifier.Log();
}

// Bob's call with carol is going on; this device barges in: an INVITE that joins its dialog goes to
// carol, the new call keeps the bridged call's connection id, and carol's hang-up ends it.
class MsmBridgedBargePeerTest : public MsmBridgedPickUpPeerTest {
protected:
    bool Ringing() const override { return false; }
    std::string CarolScenario() const override { return "carol-joined.xml"; }
};

TEST_F(MsmBridgedBargePeerTest, AnsweredBridgedCallJoinedHere)
{
    LearnBobsAppearance();
    int id = -1;
    ASSERT_TRUE(Seen<Msg::CSessionCreatedEvent>([&](const Msg::CSessionCreatedEvent& e) {
        id = e.connectionId;
        return e.remoteSession && e.lineAppearanceId == 1;
    })) << notifier.Log() << kamailio.Log();

    Msg::CJoinSessionRequest join;
    join.connectionId = id;
    join.sourceQueueId = world->collector.QueueId();
    join.requestId = 4712;
    world->Post(join);
    ASSERT_TRUE(Seen<Msg::CJoinSessionResponse>([&](const Msg::CJoinSessionResponse& r) {
        return r.connectionId == id && r.statusCode == 0;
    })) << carol.Log();
    EXPECT_TRUE(Seen<Msg::CEstablishedEvent>([&](const Msg::CEstablishedEvent& e) { return e.connectionId == id; }))
        << carol.Log() << kamailio.Log();
    EXPECT_TRUE(Seen<Msg::CSessionEndedEvent>([&](const Msg::CSessionEndedEvent& e) { return e.connectionId == id; }))
        << carol.Log();
    EXPECT_EQ(carol.Wait(20000), 0) << carol.Log();

    world->Logoff();
    EXPECT_TRUE(world->WaitFor("LogoffResponse(0)", std::chrono::seconds(20)));
    EXPECT_EQ(notifier.Wait(20000), 0) << notifier.Log();
}

} // namespace

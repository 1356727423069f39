// Synchronous delivery by name, and observers that change the list while a notification is out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/platform/NotificationCenter.h"

using namespace Client;

// The tests let lambdas append to a log and compare it right after post, which works because the
// observers have run by the time post returns. The object and the userInfo values travel as
// std::any, so any_cast must name the exact type posted, here std::string and int. An observer
// added under the empty name also hears kCallEnded.
TEST(NotificationCenter, DeliversByNameInOrderWithObjectAndUserInfo)
{
    NotificationCenter center;
    std::vector<std::string> log;
    center.addObserver("kCallEnded", [&](const Notification& n) {
        log.push_back("first:" + std::any_cast<std::string>(n.object) + ":" +
                      std::to_string(std::any_cast<int>(n.userInfo.at("kWJCallIdKey"))));
    });
    center.addObserver("kCallEnded", [&](const Notification&) { log.push_back("second"); });
    center.addObserver("kCallIncoming", [&](const Notification&) { log.push_back("other"); });
    center.addObserver("", [&](const Notification& n) { log.push_back("all:" + n.name); });
    center.post("kCallEnded", std::string("call"), {{"kWJCallIdKey", 4}});
    EXPECT_EQ(log, std::vector<std::string>({"first:call:4", "second", "all:kCallEnded"}));
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalledAndAddedOneWaitsForTheNext)
{
    NotificationCenter center;
    std::vector<std::string> log;
    // Captured by reference, since the id is known only after the first observer has been added;
    // the lambda reads it at delivery.
    NotificationCenter::ObserverId second = 0;
    center.addObserver("n", [&](const Notification&) {
        log.push_back("first");
        center.removeObserver(second);
        center.addObserver("n", [&](const Notification&) { log.push_back("added"); });
    });
    second = center.addObserver("n", [&](const Notification&) { log.push_back("second"); });
    center.post("n");
    EXPECT_EQ(log, std::vector<std::string>({"first"}));
    {
        // The token removes its observer when the block ends, so the last post must not log
        // "token".
        ObserverToken token(center, center.addObserver("n", [&](const Notification&) { log.push_back("token"); }));
        log.clear();
        center.post("n");
        EXPECT_EQ(log, std::vector<std::string>({"first", "added", "token"}));
    }
    log.clear();
    center.post("n");
    EXPECT_EQ(std::count(log.begin(), log.end(), "token"), 0);
}

// The finder makes each service on first request and keeps it; a service that needs another asks
// for it; the locator forwards.

#include <gtest/gtest.h>

#include <filesystem>

#include "Client/platform/ServiceLocator.h"

using namespace Client;

namespace {

TEST(ServiceLocator, ServicesMadeOnFirstRequestAndKept)
{
    char tmpl[] = "/tmp/orsavel-locator-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    int backends = 0;
    struct Backend final : ICallServiceBackend {
        bool isNetworkAvailable() override { return true; }
        bool isConnected() override { return true; }
        bool hasValidAccount() override { return true; }
        void placeAudioCall(const std::string& n, const std::string&) override { placed = n; }
        std::string placed;
    };
    Backend* made = nullptr;
    ServiceFinder::Setup setup;
    setup.defaultsPath = (dir / "orsavel" / "userdefaults.xml").string();
    setup.resourceDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
    setup.language = "de";
    setup.callBackend = [&](ServiceFinder&) {
        ++backends;
        auto b = std::make_unique<Backend>();
        made = b.get();
        return b;
    };
    ServiceLocator locator(std::make_unique<ServiceFinder>(setup));
    EXPECT_EQ(backends, 0);
    CallServiceInteractor& calls = locator.callServiceInteractor();
    EXPECT_EQ(&calls, &locator.callServiceInteractor());
    EXPECT_EQ(backends, 1);
    calls.placeCallForPhoneNumber("4001", "Ann");
    EXPECT_EQ(made->placed, "4001");
    // The interactor observes the locator's notification centre.
    EXPECT_GE(locator.notificationCenter().observerCount(), 3u);

    // The location store reads and writes the located user defaults.
    locator.locationGateway().update(LoginLocation("5551234", "Home", 0, kNoLoginLocationId));
    EXPECT_EQ(&locator.userPreferences(), &locator.userPreferences());
    EXPECT_EQ(locator.userPreferences().arrayForKey(kLoginTelecommuterNumberList).size(), 1u);
    EXPECT_EQ(locator.localizer().localizedString("Today", Localizer::kMainTable), "Heute");
    EXPECT_EQ(locator.userAgent(), nullptr);
    std::filesystem::remove_all(dir);
}

} // namespace

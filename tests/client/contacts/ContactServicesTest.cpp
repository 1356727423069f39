// The locator's two contact stores: made on the first request, kept, and gone with the finder;
// the preferred-number store's changes reach the notification centre through its delegate.

#include <gtest/gtest.h>

#include "ContactsTestSupport.h"
#include "Client/Contacts/WJPreferredContactNumberGatwayDelegate.h"

using namespace Client;

namespace {

TEST(ContactServices, StoresMadeOnFirstRequestAndKept)
{
    ContactsTest::Surroundings s;
    EXPECT_FALSE(std::filesystem::exists(s.favoritesPath)) << "nothing before the first request";
    FavoritesGateway* favorites = s.finder->favoritesGateway();
    ASSERT_NE(favorites, nullptr);
    EXPECT_EQ(s.finder->favoritesGateway(), favorites);
    EXPECT_TRUE(std::filesystem::exists(s.favoritesPath));
    ServiceLocator locator(std::move(s.finder));
    EXPECT_EQ(locator.favoritesGateway(), favorites);
    PreferredContactNumberGatway* preferred = locator.preferredContactNumberGatway();
    ASSERT_NE(preferred, nullptr);
    EXPECT_NE(preferred->delegate(), nullptr);
    ContactsTest::Recorder heard(locator.notificationCenter(), {kPreferredContactNumberChanged});
    auto ann = ABPerson::make();
    preferred->removeValue(ann);
    EXPECT_EQ(heard.seen, std::vector<std::string>{kPreferredContactNumberChanged});
    EXPECT_EQ(locator.mainWindowUndoManager(), &s.undo);
    s.relay.reset();

    ServiceLocator none(std::make_unique<ServiceFinder>(ServiceFinder::Setup{}));
    EXPECT_EQ(none.favoritesGateway(), nullptr);
    EXPECT_EQ(none.preferredContactNumberGatway(), nullptr);
    EXPECT_EQ(none.mainWindowUndoManager(), nullptr);
}

} // namespace

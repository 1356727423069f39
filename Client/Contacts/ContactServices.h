#pragma once
// The contact stores as the service locator makes them on first request: the favourites store on
// the standard path, the preferred-number store with the delegate that announces its changes, and
// the directory settings over the user defaults. At start-up (the finder's openStores) the store
// worker makes the favourites' and preferred numbers' files and reads the favourites, which the
// favourites store is then made from.

#include <memory>
#include <vector>

#include "Client/ClientUpgrade.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

class ContactServices {
public:
    // Fills the two factories of the set-up and its openStores; empty paths take the standard ones.
    static void addTo(ServiceFinder::Setup& setup, std::string favoritesPath = {}, std::string preferredNumbersPath = {});
    // The start-up migrations of this layer for ClientUpgrade, in their order: the recent calls'
    // (standard paths; checked and run on the finder's store worker, before the recent calls'
    // store opens there), then the directory settings' (into the finder's user defaults).
    static std::vector<std::unique_ptr<Migrator>> migrators(ServiceFinder& finder);
};

} // namespace Client

#pragma once
// The contact stores as the service locator makes them on first request: the favourites store on
// the standard path, and the preferred-number store with the delegate that announces its changes.

#include "Client/platform/ServiceLocator.h"

namespace Client {

class ContactServices {
public:
    // Fills the two factories of the set-up; empty paths take the standard ones.
    static void addTo(ServiceFinder::Setup& setup, std::string favoritesPath = {}, std::string preferredNumbersPath = {});
};

} // namespace Client

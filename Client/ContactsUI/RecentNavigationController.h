#pragma once
// The recents tab: its navigation stack, the recent-calls list at the root. Main thread only.

#include "Client/ContactsUI/RecentListController.h"

namespace Client {

// The recents tab's stack, whose root is the list.
class RecentNavigationController final : public WJNavigationController {
public:
    RecentNavigationController(ContactScreensEnvironment environment, View::ISlideContainer& container);
    RecentListController& list() const;
};

} // namespace Client

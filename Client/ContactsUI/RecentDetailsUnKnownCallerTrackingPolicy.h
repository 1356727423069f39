#pragma once
// The unknown caller's hover policy: its two contact buttons show while the pointer is over the part
// (or the keyboard is in it), and never without the address book. Main thread only.

#include "Client/Contacts/BaseTrackingPolicy.h"

namespace Client {

class RecentDetailsUnKnownCallerTrackingPolicy final : public BaseTrackingPolicy {
public:
    View::IButton* createNewContactButton = nullptr;
    View::IButton* addToExistingContactButton = nullptr;

    void showButtons() override;
    void hideButtons() override;
};

} // namespace Client

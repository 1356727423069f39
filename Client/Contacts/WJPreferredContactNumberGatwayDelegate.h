#pragma once
// The preferred-number store's delegate: every change becomes "kPreferredContactNumberChanged" on
// the notification centre, with the person as object.

#include "Client/Contacts/PreferredContactNumberGatwayDelegate.h"
#include "Client/platform/NotificationCenter.h"

namespace Client {

inline constexpr const char* kPreferredContactNumberChanged = "kPreferredContactNumberChanged";

class WJPreferredContactNumberGatwayDelegate final : public PreferredContactNumberGatwayDelegate {
public:
    explicit WJPreferredContactNumberGatwayDelegate(NotificationCenter& center) : m_Center(center) {}
    void preferredContactNumberChanged(const ABPersonRef& person) override
    {
        m_Center.post(kPreferredContactNumberChanged, person);
    }

private:
    NotificationCenter& m_Center;
};

} // namespace Client

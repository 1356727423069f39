#pragma once
// The preferred-number store's delegate: every change becomes "kPreferredContactNumberChanged" on
// the notification centre, with the person as object.

#include "Client/Contacts/PreferredContactNumberGatwayDelegate.h"
#include "Client/platform/Notifications.h"

namespace Client {

inline constexpr const char* kPreferredContactNumberChanged = Note::PreferredContactNumberChanged::name;

class WJPreferredContactNumberGatwayDelegate final : public PreferredContactNumberGatwayDelegate {
public:
    explicit WJPreferredContactNumberGatwayDelegate(NotificationCenter& center) : m_Center(center) {}
    void preferredContactNumberChanged(const ABPersonRef& person) override
    {
        Note::PreferredContactNumberChanged::post(m_Center, {.object = person});
    }

private:
    NotificationCenter& m_Center;
};

} // namespace Client

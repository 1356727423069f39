#pragma once
// The user-profile side of a data adaptor, and the callbacks through which a portal source of
// user modes would push the user's modes and addresses.

#include "core/Array.h"
#include "config/ConfigTypes.h"
#include "message/catalogue/Settings.h"

class IUserProfileDataAdaptor {
public:
    virtual ~IUserProfileDataAdaptor() = default;
    virtual eReturnCode GetUserModes(Utils::CArray<Msg::CUserMode>& modes, int start, int count) = 0;
};

namespace Control {

class IBQPUserModeObserver {
public:
    virtual ~IBQPUserModeObserver() = default;
    virtual void UserModeListEvent(Utils::CArray<Msg::CUserMode>&) {}
    virtual void UserModeUpdatedEvent(Msg::CUserMode&) {}
    virtual void UserModeActivatedEvent(Msg::CUserMode&) {}
    virtual void UserAddressListEvent(Msg::CUserAddress&) {}
    virtual void UserAddressAddedEvent(Msg::CUserAddress&) {}
    virtual void UserAddressUpdatedEvent(Msg::CUserAddress&) {}
    virtual void UserAddressDeletedEvent(Msg::CUserAddress&) {}
    virtual void UserDeviceSettingsListEvent() {}
};

} // namespace Control

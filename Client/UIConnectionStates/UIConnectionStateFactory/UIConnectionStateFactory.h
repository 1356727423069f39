#pragma once
// The interface state that belongs to a registration state: a fresh object per change of state.

#include <memory>

#include "Client/UIConnectionStates/UIConnectionState.h"

namespace Client {

class UIConnectionStateFactory {
public:
    // Null for a state that has no interface state (the strip then stays as it is).
    static std::unique_ptr<UIConnectionState> getUIConnectionStateUsing(RegistrationState* registrationState,
                                                                        const UIStateServices& services);
};

} // namespace Client

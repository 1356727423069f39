/*
 * Picks the interface state's class from the table row of the registration state.
 */
#include "Client/UIConnectionStates/UIConnectionStateFactory/UIConnectionStateFactory.h"

#include "Client/UIConnectionStates/UIConnectionStateTable.h"

namespace Client {

std::unique_ptr<UIConnectionState> UIConnectionStateFactory::getUIConnectionStateUsing(
    RegistrationState* registrationState, const UIStateServices& services)
{
    if (!registrationState)
        return nullptr;
    const UIStates::Row* row = UIStates::rowFor(registrationState->stateId());
    if (!row)
        return nullptr;
    // Only this state needs a class of its own, for its countdown timer. The row is passed by
    // reference, which holds because the table is static.
    if (registrationState->stateId() == RegistrationStateId::ServerSelection)
        return std::make_unique<ServerSelectionUIState>(*row, registrationState, services);
    return std::make_unique<BaseConnectionUIState>(*row, registrationState, services);
}

} // namespace Client

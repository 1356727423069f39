/*
 * Fills in the factories through which the service finder builds the registration state machine
 * and the licence record when it needs them.
 */
#include "Client/ShellServices.h"

#include "Client/Eula.h"
#include "Client/RegistrationStateMachine.h"

namespace Client {

void addShellServices(ServiceFinder::Setup& setup, ShellServiceEnvironment environment)
{
    // Captures the environment by value because the factory runs after this function has returned;
    // the loop and workspace it points to must still exist then.
    setup.stateMachine = [environment](ServiceFinder& finder) -> std::unique_ptr<StateMachine> {
        RegistrationStateMachine::Environment e;
        e.center = &finder.notificationCenter();
        e.workspace = environment.workspace;
        e.loop = environment.loop;
        return std::make_unique<RegistrationStateMachine>(finder.userAgent(), std::move(e));
    };
    setup.eula = [](ServiceFinder& finder) -> std::unique_ptr<IEula> {
        return std::make_unique<Eula>(finder.userPreferences());
    };
}

} // namespace Client

#pragma once
// The application shell's services for the service finder: the registration state machine, made with
// the finder's user agent and notification centre, and the licence record over its user defaults.

#include "Client/platform/RunLoop.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

struct ShellServiceEnvironment {
    RunLoop* loop = nullptr;
    NotificationCenter* workspace = nullptr; // sleep and wake (SystemSleepMonitor); none: not followed
};

// Sets the finder's stateMachine and eula factories.
void addShellServices(ServiceFinder::Setup& setup, ShellServiceEnvironment environment);

} // namespace Client

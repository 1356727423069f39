#pragma once
// What the presence subsystems share: their ids and the callbacks to the presence manager.

namespace Control {

enum etPresenceSubsystem : int {
    ePresenceSubsystemList = 0,
    ePresenceSubsystemPerContact = 1,
    ePresenceSubsystemWatcherInfo = 2,
    ePresenceSubsystemPublisher = 3,
};

// Lifecycle news of a presence subsystem to the presence manager; no presence data travels here.
class IPresenceSubsystemObserver {
public:
    virtual ~IPresenceSubsystemObserver() = default;
    virtual void OnSubsystemShutdown(etPresenceSubsystem subsystem) = 0;
};

// The log category of the presence manager, its subscribers and its publisher.
constexpr int kPresenceLogCategory = 40;

} // namespace Control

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
    // The subsystem may be deleted after this returns; the caller touches nothing of itself then.
    virtual void OnSubsystemShutdown(etPresenceSubsystem subsystem) = 0;
    // The user is his own buddy: the user's own presence is to be broadcast.
    virtual void OnLocalPresenceUpdated() = 0;
    // The server refuses presence lists: watch the buddies one by one instead.
    virtual void OnListSubscriptionNotSupported() = 0;
    virtual ~IPresenceSubsystemObserver() = default;
};

// The log category of the presence manager, its subscribers and its publisher.
constexpr int kPresenceLogCategory = 40;

} // namespace Control

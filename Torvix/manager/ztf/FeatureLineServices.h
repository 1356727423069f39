#pragma once
// What a line's feature manager sees of its neighbours on the same line: the presence manager,
// the session manager and the process-wide session list. They live in libraries that depend on
// this one, so the feature manager holds them through these interfaces, which they implement.

namespace Control {

// The line's presence manager. The feature manager only needs to know that there is one;
// presence updates travel over the bus.
class IFeaturePresence {
public:
    virtual ~IFeaturePresence() = default;
};

// The line's session manager; feature invocations that start calls will reach it through here.
class IFeatureSessionManager {
public:
    virtual ~IFeatureSessionManager() = default;
};

// The process-wide registry of sessions.
class IFeatureSessionList {
public:
    virtual ~IFeatureSessionList() = default;
    virtual bool HasCallSessions() const = 0;
};

} // namespace Control

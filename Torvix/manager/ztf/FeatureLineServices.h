#pragma once
// What a line's feature manager sees of its neighbours on the same line: the presence manager,
// the session manager and the process-wide session list. The signalling control hands them in
// through these interfaces, which its own types implement; the sessions themselves are the
// session library's.

namespace Control {

class CBaseSession;
class CCallSession;

// The line's presence manager. The feature manager only needs to know that there is one;
// presence updates travel over the bus.
class IFeaturePresence {
public:
    virtual ~IFeaturePresence() = default;
};

// The line's session manager.
class IFeatureSessionManager {
public:
    virtual ~IFeatureSessionManager() = default;
    // A session's properties changed (a feature state that applies to the call).
    virtual void SessionUpdated(const CBaseSession&) {}
};

// The process-wide registry of sessions.
class IFeatureSessionList {
public:
    virtual ~IFeatureSessionList() = default;
    virtual bool HasCallSessions() const = 0;
    // The outgoing call still ringing at the far end; null when none.
    virtual CCallSession* GetRingingOutgoingCallSession() { return nullptr; }
    virtual CCallSession* GetActiveCallSession(bool) { return nullptr; }
    virtual bool HasActiveCallSession() { return false; }
};

} // namespace Control

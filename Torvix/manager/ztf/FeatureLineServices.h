#pragma once
// What a line's feature manager sees of its neighbours on the same line: the presence manager,
// the session manager and the process-wide session list. The signalling control hands them in
// through these interfaces, which its own types implement; the sessions themselves are the
// session library's.

#include "core/StringW.h"
#include "manager/session/StartCallSession.h"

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
    // Starts a call session for a feature as the session manager's own StartCallSession does;
    // a line without a working session manager refuses with 1.
    virtual int StartCallSession ORSAVEL_START_CALL_SESSION_PARAMETERS
    {
        [](const auto&...) {} ORSAVEL_START_CALL_SESSION_ARGUMENTS;
        return 1;
    }
    // A call session that the core started by itself, announced to the user interface.
    virtual void CallSessionAutoCreated(CCallSession&) {}
    // Ends a call session and reports it ended; 0 when ended.
    virtual int EndCallSession(int /*sessionId*/) { return 1; }
};

// The process-wide registry of sessions.
class IFeatureSessionList {
public:
    virtual ~IFeatureSessionList() = default;
    virtual bool HasCallSessions() const = 0;
    // The outgoing call still ringing (or starting) at the far end; null when none.
    virtual CCallSession* GetRingingOutgoingCallSession() { return nullptr; }
    virtual CCallSession* GetActiveCallSession(bool) { return nullptr; }
    virtual bool HasActiveCallSession() { return false; }
    // The first call session that carries a session property of that name; null when none.
    virtual CCallSession* FindCallSessionWithProperty(const Utils::CStringW&) { return nullptr; }
    // The first inactive or failed call session that failed for that reason; null when none.
    virtual CCallSession* GetFailedCallSession(int) { return nullptr; }
    // The conference id of the active conference; -1 when there is none.
    virtual int GetActiveConferenceId() { return -1; }
};

} // namespace Control

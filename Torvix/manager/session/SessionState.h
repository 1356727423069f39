#pragma once
// The states of sessions and conferences, the wrapper that changes and logs them, the session
// kinds, and the process-wide session id generator.

#include "core/StringW.h"

enum etSessionState : int {
#define SESSION_STATE(value, name, text) name = value,
#include "manager/session/SessionStates.def"
};

namespace Control {

// Log category of sessions and their managers ("SESSION").
inline constexpr int kSessionLogCategory = 47;

// What GetSessionType answers.
enum etSessionKind : int {
    eSK_UNSET = -1,
    eSK_INCOMING_CALL = 0,
    eSK_OUTGOING_CALL = 1,
    eSK_OTHER_CALL = 2,
    eSK_INCOMING_IM = 3,
    eSK_OUTGOING_IM = 4,
};

inline constexpr int kSessionStateCount = 24;

class CSessionState {
public:
    CSessionState() = default;
    CSessionState(const CSessionState&) = default;
    CSessionState& operator=(const CSessionState&) = default;

    // Every transition is accepted and logged, a change to the same state included.
    etSessionState SetState(const etSessionState& next);
    bool SetState(etSessionState& current, const etSessionState& next);
    CSessionState& operator=(const etSessionState& next);
    bool operator==(const etSessionState& state) const { return m_eState == state; }
    bool operator!=(const etSessionState& state) const { return m_eState != state; }
    etSessionState GetState() const { return m_eState; }

    // "unknown" for a value outside the 24 states.
    static const wchar_t* GetetSessionStateString(etSessionState state);
    const wchar_t* GetetSessionStateString() const { return GetetSessionStateString(m_eState); }

private:
    etSessionState m_eState = eSS_INACTIVE;
};

// Session ids come from one process-wide generator: they start at 1 and an id is never handed out
// again while a session, conference or remote session still holds it (the counter may wrap).
int GenerateSessionID();
// One more holder of an id (a copied session, or an id taken outside the generator); false when
// the id was held already.
bool HoldSessionID(int id);
void ReleaseSessionID(int id);
bool IsSessionIDHeld(int id);

} // namespace Control

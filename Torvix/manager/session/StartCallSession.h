#pragma once
// The one declaration of the call a signalling line places (the session manager's StartCallSession),
// spelled out wherever it is declared, defined or forwarded: the session manager, the signalling
// control's line and the feature manager's view of that line.
// The far end's address and the Request-URI are copies: the session manager takes an access code
// off them.
//   remoteURL, remoteDisplayName: the far end; nConferenceID: a server conference to join, or -1;
//   nLineAppearanceID, lineAppearanceOwner: the appearance (-1 and empty: the next free one);
//   ppSession: the new session (set on success); requestURI: the Request-URI where it differs;
//   mediaType: 1 audio only; bIgnoreLineAppearance: no user interface shows the call;
//   bEmergency: an emergency call; nObservingSessionId: the line that observes it, or -1;
//   pLinkedSession: the call it is linked to; bReserveLine: reserve the appearance first;
//   bSignalOption: passed to the signalling as the second start.

#include "core/StringW.h"

namespace Control {
class CCallSession;
}

#define ORSAVEL_START_CALL_SESSION_PARAMETERS                                                                  \
    (Utils::CStringW remoteURL, const Utils::CStringW& remoteDisplayName, int nConferenceID,                      \
     int nLineAppearanceID, const Utils::CStringW& lineAppearanceOwner, ::Control::CCallSession** ppSession,     \
     Utils::CStringW requestURI, int mediaType, bool bIgnoreLineAppearance, bool bEmergency,                     \
     int nObservingSessionId, ::Control::CCallSession* pLinkedSession, bool bReserveLine, bool bSignalOption)
#define ORSAVEL_START_CALL_SESSION_ARGUMENTS                                                                    \
    (remoteURL, remoteDisplayName, nConferenceID, nLineAppearanceID, lineAppearanceOwner, ppSession, requestURI,  \
     mediaType, bIgnoreLineAppearance, bEmergency, nObservingSessionId, pLinkedSession, bReserveLine, bSignalOption)

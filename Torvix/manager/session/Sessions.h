#pragma once
// The kinds of session that the session list holds: the call session, the instant-message session
// and the conference base, each in its own file.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/session/BaseSession.h"
#include "manager/session/CallSession.h"
#include "manager/session/IMSession.h"
#include "manager/session/ConferenceBase.h"

namespace Msg {
class CSessionEndedEvent;
}


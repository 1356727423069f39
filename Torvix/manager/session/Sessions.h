#pragma once
// The kinds of session that the session list holds, as far as the list and the session manager
// ask them: the call session, the instant-message session and (in its own file) the conference base. The call
// flows fill these classes in; what is here are the queries and steps the manager relies on, with
// the answers of a session that has done nothing yet.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/session/BaseSession.h"
#include "manager/session/CallSession.h"
#include "manager/session/ConferenceBase.h"

namespace Msg {
class CSessionEndedEvent;
}

namespace Control {

class CIMSession : public CBaseSession {
public:
    using CBaseSession::CBaseSession;
};

} // namespace Control

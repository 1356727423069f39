#pragma once
// What shared control trusts of the paired device: which incoming shared-control dialog it accepts,
// and how a local message is written for the peer.

#include "core/StringW.h"

namespace Msg {
class CBaseMessage;
class CSignalSCIncomingSessionEvent;
} // namespace Msg

namespace Control::SharedControl {

// An incoming shared-control dialog is taken only from the paired device: it came through the
// configured proxy (the line library's check of resolved address and port), and its Contact is the
// one the registration recorded for the device (kept with ";transport=tls" appended). Anything
// else is refused, and no session is made for it.
bool AcceptsIncomingSession(const Msg::CSignalSCIncomingSessionEvent& event, const Utils::CStringW& peerContact);

// The XML text that goes to the peer: every secret field is masked, so no password or key leaves
// the device by reflection.
Utils::CStringW SerializeForPeer(Msg::CBaseMessage& message);

} // namespace Control::SharedControl

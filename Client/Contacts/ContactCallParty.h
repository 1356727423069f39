#pragma once
// What the user-agent delegate needs of a call: its id from the bridge's call model, and the far
// party's name from the address book before the call is shown. Main thread only.

#include "Client/platform/WJUserAgentDelegate.h"

namespace Client {

class ContactCallParty final : public ICallPartyAccess {
public:
    int callId(const WJCallRef& call) const override { return call ? call->callId() : -1; }
    void localizeRemoteAddress(const WJCallRef& call) override;
};

} // namespace Client

#pragma once
// An ended call of the user agent as a recent call, not yet stored: the name and number to show
// and to call back, the direction, audio or video, and the call's start and end. Main thread only.

#include "Client/Contacts/Recents/UCRecentCall.h"
#include "useragent/Calls/WJCall.h"

namespace Client {

class RecentTranslator {
public:
    // A call without a far party gives a record without name and address.
    UCRecentCall translate(const WJCall& call) const;
    // How the ended call went, from what the bridge kept of it (UCRecentCall::Outcome).
    static int OutcomeOf(const WJCall& call);

private:
    static std::string DisplayNameForRecent(const AddressOfRecord& remote, bool answered);
    static std::string AddressForRecent(const AddressOfRecord& remote);
};

} // namespace Client

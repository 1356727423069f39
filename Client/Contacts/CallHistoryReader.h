#pragma once
// Reads the older call history file (the call-history records as the core wrote them) into a
// record. False, with the core's error line, when the file does not open or is beyond the bound; a
// file without any element leaves the record empty and still counts as read.

#include "core/StringW.h"
#include "message/catalogue/Directory.h"

namespace Client {

class CallHistoryReader {
public:
    // A larger file is not read (it is no history this application wrote).
    static constexpr long kMaxFileBytes = 64L * 1024 * 1024;

    bool Read(Utils::CStringW path, Msg::CCallHistoryInformation& information);
};

} // namespace Client

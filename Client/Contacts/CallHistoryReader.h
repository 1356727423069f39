#pragma once
// Reads the older call history file (the call-history records as the core wrote them) into a
// record. False, with the core's error line, when the file does not open; a file without any
// element leaves the record empty and still counts as read.

#include "core/StringW.h"
#include "message/catalogue/Directory.h"

namespace Client {

class CallHistoryReader {
public:
    bool Read(Utils::CStringW path, Msg::CCallHistoryInformation& information);
};

} // namespace Client

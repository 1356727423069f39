#include "com/kelvane/sip/headers/HeaderKit.h"

#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {

bool paramNumber(SubStr const& aValue, unsigned long aMax, unsigned long& aOut) {
    return aValue.ToUIntegerChecked(aMax, aOut);
}

Header* nextListHeader(Header* aCurrent) {
    _Message* msg = static_cast<_Message*>(aCurrent->getMessage());
    return msg ? msg->createListHeader(aCurrent->getType()) : nullptr;
}

namespace {
// Set while a list is being read: the elements' own Parse then leaves the ',' to the
// loop below, so a long list is read in a loop rather than by recursion.
thread_local int tListDepth = 0;
} // namespace

int parseListTail(Header* aCurrent, Parser& aParser) {
    if (tListDepth > 0) return 1;
    ++tListDepth;
    int result = 1;
    for (;;) {
        aParser.ScanWhitespace();
        if (!aParser.ScanChar(',')) break;
        aParser.ScanWhitespace();
        Header* next = nextListHeader(aCurrent);
        if (!next) {
            result = -1;
            break;
        }
        result = next->Parse(aParser);
        if (result <= 0) break;
        aCurrent = next;
    }
    --tListDepth;
    return result;
}

} // namespace com::kelvane::sip

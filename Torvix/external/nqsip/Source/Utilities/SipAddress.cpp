#include "external/nqsip/Source/Utilities/SipAddress.h"

bool ValidateSentByHeader(const char* sentBy) {
    if (!sentBy) return false;
    for (const char* p = sentBy; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == ':' || c == '-' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

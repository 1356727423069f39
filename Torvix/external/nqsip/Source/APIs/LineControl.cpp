#include "external/nqsip/Source/APIs/LineControl.h"

#include "external/nqsip/Source/Utilities/Errors.h"

// No line manager runs in this build yet: like every line function without one, the general
// failure.
extern "C" uint32_t LineDeny(const char*, int, int, const char*, int) { return NQSIP::kFailure; }

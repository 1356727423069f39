// Must not compile: LineMakeCall defined by hand without its last parameter (the telecommuter's
// keepMediaProxy), which its row in LineFunctions.def declares. The test that builds this file
// expects the refusal.
#include "external/nqsip/Source/APIs/LineControl.h"

extern "C" uint32_t LineMakeCall(char*, int, char*, sLMMediaConn*, int, sLMSessionAttr*, int, int, char*, char*,
                                 char**, int, int, bool, bool, int, bool)
{
    return 0;
}

#include "external/nqsip/Source/APIs/LineControl.h"

#include "external/nqsip/Source/Utilities/Errors.h"

// Bodies follow with the line manager; until then every function answers the general failure.
extern "C" {
char* LineManagerVersion(char* buffer) { return buffer; }
uint32_t LineManagerStart(char*, int, char*, int, sLMNetworkInterface*, int, int) { return NQSIP::kFailure; }
uint32_t LineManagerStop(int) { return NQSIP::kFailure; }
uint32_t SetDNSServer(char*) { return NQSIP::kFailure; }
uint32_t InputNetworkBuffer(char*, int, sLMTranspAddr*) { return NQSIP::kFailure; }
bool LineUseQuadZeroesForHold(bool) { return false; }
uint32_t InitializeRegLineSet(char*, int, int, int, int, unsigned long) { return NQSIP::kFailure; }
uint32_t InitializeLineSet(char*, char*, int, char*, int, int, int, int, unsigned long) { return NQSIP::kFailure; }
uint32_t SetDefaultLineSet(char*, int) { return NQSIP::kFailure; }
void ClearDefaultLineSet() {}
uint32_t RegisterUser(char*, char*, char*, char*, int, int, sLMContact*, sLMSessionAttr*, int, int)
{
    return NQSIP::kFailure;
}
uint32_t DestroyRegLineSet(int) { return NQSIP::kFailure; }
uint32_t DestroyLineSet(char*, int) { return NQSIP::kFailure; }
uint32_t LineDeny(const char*, int, int, const char*, int) { return NQSIP::kFailure; }
uint32_t LineCreateConference(char*, int, int, sLMMediaConn*, int) { return 0; }
uint32_t LineDropConferenceParty(char*, int, int, int) { return NQSIP::kFailure; }
uint32_t LineEndConference(char*, int, int) { return NQSIP::kFailure; }
#define LM_LINE_FN(function, member, params, args, name, client, line, call, result)                             \
    uint32_t function params { return NQSIP::kFailure; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "external/nqsip/Source/APIs/LineFunctions.def"
#pragma GCC diagnostic pop
#undef LM_LINE_FN
}

uint32_t LineSubscribe(char*, int, char*, char*, int, sLMPreferenceHeaderData*, int, int) { return NQSIP::kFailure; }

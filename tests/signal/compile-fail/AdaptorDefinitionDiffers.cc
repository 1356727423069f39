// Must not compile: the adaptor defines StartCallSession with its conference flag and its line to
// use swapped, which its row in SignalOperations.def does not declare. The test that builds this file
// expects the refusal.
#include "adaptor/signal/nqsip/NqSipAdaptor.h"

int CNQSIPAdaptor::StartCallSession(Utils::CStringW, unsigned int, int, const CMediaConnectionList&, int, bool, bool,
                                    bool, bool, bool)
{
    return 0;
}

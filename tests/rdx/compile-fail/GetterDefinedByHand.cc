// Must not compile: a getter that RDXMessages.decl generates, written again by hand with another
// parameter than the declared field's. The test that builds this file expects the refusal.
#include "adaptor/data/rdx/RDXDataAdaptor.h"

eReturnCode RDX::CRDXDataAdaptor::GetLineReservationTimer(long& timer)
{
    timer = 0;
    return eRC_SUCCESS;
}

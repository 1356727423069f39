// A profile server that accepts the configuration read a found feature set starts, and never
// answers it: a login only has to see that the read could start.
#pragma once

#include "config/ConfigDataAdaptor.h"

namespace TestSupport {

class CProfileServerStandIn : public IConfigDataAdaptor {
public:
    CProfileServerStandIn() : IConfigDataAdaptor(L"profile server stand-in", eRDX, false, false, false)
    {
        m_bAdaptorInitialized = true;
    }
    eReturnCode StartConfigDataRead() override { return eRC_SUCCESS; }
    eReturnCode StartConfigDataWrite(const Msg::CConfigData&) override { return eRC_SUCCESS; }
    void RegisterConfigDataObserver(IConfigDataObserver*) override {}
    void UnregisterConfigDataObserver(IConfigDataObserver*) override {}
};

} // namespace TestSupport

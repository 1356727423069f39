// A signalling manager of a benchmark's core pointed at the Kamailio on 127.0.0.1.
#pragma once

#include "manager/msm/MasterSignalingManager.h"

namespace benchsupport {

// The signalling manager's controller list: the Kamailio on 127.0.0.1 at `port`, over UDP.
inline void UseKamailioController(Control::CMasterSignalingManager& msm, int port)
{
    msm.SetControllerListSource([port](Utils::CArray<Config::CSipConfigParameter>& list) {
        Config::CSipConfigParameter record;
        record.SetProxyServer(L"127.0.0.1");
        record.SetTransportPort(port);
        record.SetTransportType(eTransportUDP);
        list.Add(record);
    });
}

} // namespace benchsupport

// The signalling plumbing of a benchmark's core on 127.0.0.1: a fixed loopback network, the SIP
// adaptor, socket events and the transport manager.
#pragma once

#include <memory>

#include "FixedNetworkAdaptor.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "bus/SocketConnectionEventPoster.h"
#include "manager/network/NetworkManager.h"

namespace benchsupport {

inline void StartLoopbackSignalling()
{
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(
        std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
    CNQSIPAdaptor::Install();
    CSocketConnectionEventPoster::Install();
    Utils::CTransportManager::Instance()->SetSocketFactory(SecurityUtils::CSocketFactory::Instance());
    Utils::CTransportManager::Instance()->Initialize();
}

} // namespace benchsupport

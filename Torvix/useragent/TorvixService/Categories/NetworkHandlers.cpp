// The network and signalling handler groups: the connection to the SIP server made and lost, and
// the server's feature set discovered.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "bus/MessageDispatch.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"
#include "useragent/StringExtensions.h"
#include "useragent/TorvixService/TorvixService.h"
#include "useragent/WJCoreLogger.h"

struct TorvixService::CNetworkRows
    : Bus::CDispatch<TorvixService, Bus::On<Msg::CSocketConnectionEvent, &TorvixService::processSocketConnectionEvent>> {
};

// Deliver and Handles both work from this one table, so a row added here changes what
// processSignalEvents hands out and what SignalRowsTake answers together.
struct TorvixService::CSignalRows
    : Bus::CDispatch<TorvixService, Bus::On<Msg::CSignalNetworkErrorEvent, &TorvixService::processSignalNetworkErrorEvent>,
                     Bus::On<Msg::CSignalFastResponseEvent, &TorvixService::processSignalFastResponseEvent>,
                     Bus::On<Msg::CFeatureSetDiscovered, &TorvixService::processFeatureSetDiscovered>> {};

void TorvixService::processNetworkEvents(Msg::CBaseMessage* message)
{
    CNetworkRows::Deliver(*this, message, Bus::kSilent);
}

void TorvixService::processSignalEvents(Msg::CBaseMessage* message)
{
    CSignalRows::Deliver(*this, message, Bus::kSilent);
}

bool TorvixService::NetworkRowsTake(int category, int type) { return CNetworkRows::Handles(category, type); }
bool TorvixService::SignalRowsTake(int category, int type) { return CSignalRows::Handles(category, type); }

// Asks the system which local address the socket is bound to and returns it as text without the
// port. The result is empty when getsockname fails or the family is neither IPv4 nor IPv6.
std::string TorvixService::GetLocalInterfaceFromConnectedSocket(int socket)
{
    // Large enough for either address family, which is not known until getsockname has filled it
    // in.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::perror("getsockname");
        return {};
    }
    // Sized for the longest IPv6 text, which also covers IPv4. The zero fill makes an unknown
    // family come back as an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    else if (local.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text);
    return text;
}

void TorvixService::processSocketConnectionEvent(Msg::CSocketConnectionEvent* event)
{
    constexpr const char* kTag = "-[TorvixService(Network) processNetworkEvents:]";
    // Type 0 is a connection made, 2 and 3 are one lost or timed out, and other types are dropped.
    switch (static_cast<int>(event->eventType)) {
    case 0: {
        WJCoreLogger::logTraceInMethod(kTag, "%s", "CALLED.");
        const std::string local = GetLocalInterfaceFromConnectedSocket(event->socketHandle);
        // The callback carries the local address, so without one the connection is not reported at
        // all.
        if (local.empty())
            return;
        WJCoreLogger::logTraceInMethod(kTag, "connectionEstablishedToSIPServer with local network %s\n", local.c_str());
        Report().connectionEstablishedToSIPServer(this, local);
        return;
    }
    case 2:
    case 3:
        WJCoreLogger::logTraceInMethod(kTag, "%s", "Socket connection to Server is lost or timed out. \n");
        // Cleared before the callback, so a delegate reacting to the loss does not find the lost
        // server's features.
        ClearFeatureCatalog();
        Report().connectionLostToSIPServer(this, std::string());
        return;
    default:
        return;
    }
}

// The shared path for a lost server: both signal handlers below use it with a name, and the
// registration status handler with an empty string. The catalogue goes first, as in the socket
// case.
void TorvixService::ConnectionLostToServer(const std::string& server)
{
    ClearFeatureCatalog();
    Report().connectionLostToSIPServer(this, server);
}

void TorvixService::processSignalNetworkErrorEvent(Msg::CSignalNetworkErrorEvent* event)
{
    ConnectionLostToServer(networkText(event->remoteAddress));
}

// A fast response is treated as a lost connection too, with the line set's name standing where the
// network error gives the remote address.
void TorvixService::processSignalFastResponseEvent(Msg::CSignalFastResponseEvent* event)
{
    ConnectionLostToServer(networkText(event->lineSetName));
}

void TorvixService::processFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event)
{
    if (event->featureSetFound)
        Report().featuresAvailable(this);
    else
        Report().featuresUnAvailable(this);
}

#pragma once
// The signalling operations through which the managers of one SIP controller drive SIP. Integer
// results are return codes (0 success) except the line ids, where -1 is the failure.

#include "adaptor/signalapi/ISignalAdaptor.h"
#include "core/Address.h"
#include "core/StringW.h"
#include "core/media/MediaTypes.h"
#include "core/net/DnsUtils.h"
#include "message/API.h"

namespace Msg {
class CBaseMessage;
class CSignalRegisterResponseEvent;
} // namespace Msg

class ISignalInterface {
public:
    // The adaptor kind: only the SIP adaptor over the line library exists.
    enum etAdaptorType : int32_t {
        eAdaptorTypeSip = 0,
    };

    virtual ~ISignalInterface() = default;

    virtual int InitializeSip(const Utils::CStringW& userName, const Utils::CStringW& password,
                              const Utils::CStringW& userId, etAdaptorType adaptorType, int signalingManagerId,
                              const Utils::CStringW& serverAddress, etTransportType transport, int serverPort,
                              bool sipMode, int queueId) = 0;
    virtual int InitializeH323(etAdaptorType adaptorType) = 0;
    virtual int Terminate() = 0;

#define SIGNAL_OP(layer, result, name, params, args, noAdaptor) virtual result name params = 0;
#define SIGNAL_FACADE_OP(result, name, params, args, adaptorName, adaptorArgs, noAdaptor) \
    virtual result name params = 0;
#include "adaptor/signalapi/SignalOperations.def"
};

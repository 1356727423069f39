#pragma once
// The signalling adaptor's interfaces: what the signalling facade calls on the adaptor, what the
// adaptor calls back on the facade, and the facade's services to the adaptor. Integer results
// are return codes: 0 success, any other an eReturnCode value unless stated.

#include <cstdint>
#include <memory>

#include "adaptor/signalapi/SignalAdaptorTypes.h"
#include "core/Address.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "message/API.h"

namespace Msg {
class CBaseMessage;
class CSignalBaseEvent;
class CSignalRegisterResponseEvent;
} // namespace Msg

// Expands its arguments only for the operations of one layer of SignalOperations.def: B for the
// base interface, S for the SIP one.
#define ORSAVEL_SIGNAL_LAYER_B_B(...) __VA_ARGS__
#define ORSAVEL_SIGNAL_LAYER_B_S(...)
#define ORSAVEL_SIGNAL_LAYER_S_B(...)
#define ORSAVEL_SIGNAL_LAYER_S_S(...) __VA_ARGS__
#define ORSAVEL_SIGNAL_LAYER(want, layer, ...) ORSAVEL_SIGNAL_LAYER_##want##_##layer(__VA_ARGS__)

// The operations of every signalling adaptor (Discover: 0 connected, 2 connection in progress, 1 failed).
class IBaseSignalAdaptor {
public:
    virtual ~IBaseSignalAdaptor() = default;
#define SIGNAL_OP(layer, result, name, params, args, noAdaptor) \
    ORSAVEL_SIGNAL_LAYER(B, layer, virtual result name params = 0;)
#define SIGNAL_ADAPTOR_OP(layer, result, name, params, args) \
    ORSAVEL_SIGNAL_LAYER(B, layer, virtual result name params = 0;)
#include "adaptor/signalapi/SignalOperations.def"
};

// The operations of the SIP adaptor besides the base's.
class ISipSignalAdaptor : public IBaseSignalAdaptor {
public:
    using IBaseSignalAdaptor::AnswerCallSession;
#define SIGNAL_OP(layer, result, name, params, args, noAdaptor) \
    ORSAVEL_SIGNAL_LAYER(S, layer, virtual result name params = 0;)
#define SIGNAL_ADAPTOR_OP(layer, result, name, params, args) \
    ORSAVEL_SIGNAL_LAYER(S, layer, virtual result name params = 0;)
#include "adaptor/signalapi/SignalOperations.def"
};

// Implemented by the signalling facade: the adaptor's upward channel.
class ISipSignalObserver {
public:
    virtual ~ISipSignalObserver() = default;
    // The event belongs to the caller and lives only during the call.
    virtual void OnSipSignalEvent(Msg::CSignalBaseEvent* event) = 0;
    // The same for an event the caller gives up (it may be posted without a copy).
    virtual void HandOverSipSignalEvent(std::unique_ptr<Msg::CSignalBaseEvent> event) { OnSipSignalEvent(event.get()); }
    virtual void OnRawSipMessageSent(const char* text, int length, const char* address, unsigned short port) = 0;
    virtual void OnRawSipMessageReceived(const char* text, int length, const char* address, unsigned short port) = 0;
};

// Implemented by the signalling facade: configuration and the current user.
class ISipSignalHelper {
public:
    virtual ~ISipSignalHelper() = default;
    // False stops discovery.
    virtual bool GetConfigInformation(CSipSignalConfigData& data) = 0;
    virtual bool GetCurrentUserSIPURI(Utils::CStringW& uri) = 0;
};

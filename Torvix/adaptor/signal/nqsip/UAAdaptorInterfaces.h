#pragma once
// The adaptor's services for its SIP transport and event handler.

#include <memory>

class CUAUserInformation;

namespace Msg {
class CSignalBaseEvent;
}

class IUAEventHandlerObserver {
public:
    virtual ~IUAEventHandlerObserver() = default;
    // Called synchronously on the thread that produced the event; the caller keeps the event.
    virtual void OnSipSignalEvent(Msg::CSignalBaseEvent* event) = 0;
    // The same for an event the caller gives up (it may be posted without a copy).
    virtual void HandOverSipSignalEvent(std::unique_ptr<Msg::CSignalBaseEvent> event) { OnSipSignalEvent(event.get()); }
    // The SIP message trace: every message sent or received, with the peer's address and port.
    virtual void OnRawSipMessageSent(const char* text, int length, const char* address, unsigned short port) = 0;
    virtual void OnRawSipMessageReceived(const char* text, int length, const char* address, unsigned short port) = 0;
};

class IUAAdaptorHelper {
public:
    virtual ~IUAAdaptorHelper() = default;
    virtual CUAUserInformation* GetUserInformation() = 0;
    virtual int GetRegistrationState() = 0;
    virtual IUAEventHandlerObserver* GetUAEventHandlerObserver() = 0;
};

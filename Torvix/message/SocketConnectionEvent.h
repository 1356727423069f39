#pragma once
// The bus event that reports the outcome of one outbound connection attempt: the socket's
// descriptor and what became of it. The asynchronous connector posts it (through the bus poster
// in manager/message), as does the line library when it cannot open a connection.

#include <cstdint>

#include "message/API.h"
#include "message/BaseMessages.h"

namespace Msg {

class CSocketConnectionEvent : public CBaseMessage {
public:
    static constexpr int32_t kMessageType = 29;

    CSocketConnectionEvent();
    CSocketConnectionEvent(const CSocketConnectionEvent& other);
    ~CSocketConnectionEvent() override;

    using CBaseMessage::operator=;
    virtual CSocketConnectionEvent& operator=(const CSocketConnectionEvent& other);
    CSocketConnectionEvent* Clone() const override;

    // Writes "socketHandle" and "eventType" as integers; reads them by exact name.
    void SerializeProperties(XML::CMarkup& document) override;
    void DeserializeProperties(XML::CMarkup& document) override;

    int32_t socketHandle;
    etSOCKET_CONNECTION_EVENT_TYPE eventType;
};

} // namespace Msg

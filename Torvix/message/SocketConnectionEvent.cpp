#include "message/SocketConnectionEvent.h"

#include "core/Markup.h"

namespace Msg {

CSocketConnectionEvent::CSocketConnectionEvent()
    : socketHandle(-1), eventType(static_cast<etSOCKET_CONNECTION_EVENT_TYPE>(-1))
{
    elementName = L"SocketConnectionEvent";
    messageName = L"SocketConnectionEvent";
    messageType = kMessageType;
    messageCategory = ctNET;
}

CSocketConnectionEvent::CSocketConnectionEvent(const CSocketConnectionEvent& other) : CSocketConnectionEvent()
{
    CSocketConnectionEvent::operator=(other);
}

CSocketConnectionEvent::~CSocketConnectionEvent() = default;

CSocketConnectionEvent& CSocketConnectionEvent::operator=(const CSocketConnectionEvent& other)
{
    if (this == &other)
        return *this;
    CBaseMessage::operator=(other);
    socketHandle = other.socketHandle;
    eventType = other.eventType;
    return *this;
}

CSocketConnectionEvent* CSocketConnectionEvent::Clone() const { return new CSocketConnectionEvent(*this); }

void CSocketConnectionEvent::SerializeProperties(XML::CMarkup& document)
{
    CBaseMessage::SerializeProperties(document);
    document.AddElem(L"socketHandle", static_cast<int>(socketHandle));
    document.AddElem(L"eventType", static_cast<int>(eventType));
}

void CSocketConnectionEvent::DeserializeProperties(XML::CMarkup& document)
{
    CBaseMessage::DeserializeProperties(document);
    document.ResetMainPos();
    while (document.FindElem()) {
        const Utils::CStringW tag = document.GetTagName();
        if (tag == L"socketHandle")
            socketHandle = document.GetDataAsInt();
        else if (tag == L"eventType")
            eventType = static_cast<etSOCKET_CONNECTION_EVENT_TYPE>(document.GetDataAsInt());
    }
}

} // namespace Msg

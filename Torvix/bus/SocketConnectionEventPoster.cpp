/*
 * Turns each outcome the connector reports into an event on the stack, posts it through the core
 * message manager and returns that manager's result to the connector.
 */
#include "bus/SocketConnectionEventPoster.h"

#include "bus/CoreMsgManager.h"
#include "message/catalogue/Calls.h"

void CSocketConnectionEventPoster::Install()
{
    // Created on the first call only, so a repeated Install sets the same poster again.
    static CSocketConnectionEventPoster* poster = new CSocketConnectionEventPoster();
    Utils::CAsyncConnector::SetEventSink(poster);
}

bool CSocketConnectionEventPoster::PostSocketConnectionEvent(int socketHandle, int eventType, int queueId,
                                                             int targetId)
{
    Msg::CSocketConnectionEvent event;
    event.socketHandle = socketHandle;
    event.eventType = static_cast<Msg::etSOCKET_CONNECTION_EVENT_TYPE>(eventType);
    event.targetId = targetId;
    // The bus posts clones; our own copy ends here.
    return CCoreMsgManager::Instance()->PutMessage(&event, queueId);
}

bool CSocketConnectionEventPoster::PostSocketConnectionFailure(int socketHandle, int queueId, int targetId,
                                                               bool certificateRefused)
{
    Msg::CSocketConnectionEvent event;
    event.socketHandle = socketHandle;
    event.eventType = Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED;
    event.targetId = targetId;
    // The value and its presence flag are set together, and only for a refusal; any other failure
    // leaves both at the event's defaults.
    if (certificateRefused) {
        event.certificateRefused = true;
        event.hasCertificateRefused = true;
    }
    return CCoreMsgManager::Instance()->PutMessage(&event, queueId);
}

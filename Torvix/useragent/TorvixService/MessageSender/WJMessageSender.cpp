/*
 * Puts messages on the core's bus, stamping a request with its id and reply queue first, so that
 * its sender can match the response to the returned id.
 */
#include "useragent/TorvixService/MessageSender/WJMessageSender.h"

#include "core/TextConversion.h"
#include "bus/CoreMsgManager.h"
#include "message/BaseMessages.h"
#include "useragent/TorvixService/EventListener/WJEventListener.h"
#include "useragent/WJCoreLogger.h"

void WJMessageSender::sendMessage(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    CCoreMsgManager::Instance()->PutMessage(message, 0);
}

int WJMessageSender::sendRequest(Msg::CBaseRequest* request)
{
    if (request == nullptr)
        return -1;
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    // Both fields are set before the put, as other threads may read the request once it is on the
    // bus.
    request->requestId = bus->GetNextRequestId();
    request->sourceQueueId = getQueueId();
    // Without a queue the put is skipped: a request whose response could not come back is not
    // broadcast.
    if (request->sourceQueueId != -1 && bus->PutMessage(request, 0))
        return request->requestId;
    const Utils::CStringA name = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(request->messageName));
    WJCoreLogger::logErrorInMethod("-[TorvixService sendRequest:]",
                                   "[TorvixService(CoreMessageManager)-sendRequest] Could not put the Request "
                                   "Message: %s\n",
                                   static_cast<const char*>(name));
    return -1;
}

int WJMessageSender::getQueueId() const
{
    // Asked afresh for each request, so once a stop has set the listener to null, requests fail
    // with -1.
    return m_pListener != nullptr ? m_pListener->GetQueueId() : -1;
}

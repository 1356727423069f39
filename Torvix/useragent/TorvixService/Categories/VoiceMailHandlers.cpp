// The voice-mail handler group: the message-waiting indication.

#include "bus/MessageDispatch.h"
#include "message/catalogue/Devices.h"
#include "useragent/TorvixService/TorvixService.h"

struct TorvixService::CVoiceMailRows
    : Bus::CDispatch<TorvixService,
                     Bus::On<Msg::CMessageWaitingIndicationEvent, &TorvixService::processMessageWaitingIndicationEvent>> {
};

void TorvixService::processVoiceMailMessage(Msg::CBaseMessage* message)
{
    CVoiceMailRows::Deliver(*this, message, Bus::kSilent);
}

bool TorvixService::VoiceMailRowsTake(int category, int type) { return CVoiceMailRows::Handles(category, type); }

void TorvixService::processMessageWaitingIndicationEvent(Msg::CMessageWaitingIndicationEvent* event)
{
    Report().messagesWaiting(this, event->messageWaiting, event->hasNewMessages ? event->newMessages : -1);
}

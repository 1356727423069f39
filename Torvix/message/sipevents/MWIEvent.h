#pragma once
// The reader of "message-summary" event bodies (plain text): the message-waiting status, the
// account and the address to match against this user, and the count of new voice messages.

#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

// The values of the "Messages-Waiting" line, lower-cased.
extern const SWord kMessagesWaitingValues[2];

class CMWIEvent : public CSIPBaseEvent {
public:
    CMWIEvent() = default;
    ~CMWIEvent() override = default;

    Utils::CStringW ConstructXML() override { return Utils::CStringW(); }
    bool ParseXML(Utils::CStringW body) override;

    int GetMessageWaitingStatus() const { return m_nMessageWaitingStatus; }
    Utils::CStringW GetMessageWaitingAddress() const { return m_sMessageWaitingAddress; }
    Utils::CStringW GetMessageWaitingAccount() const { return m_sMessageWaitingAccount; }
    // The new messages of the "Voice-Message" line ("new/old", RFC 3842); -1 without one.
    int GetNewVoiceMessages() const { return m_nNewVoiceMessages; }

private:
    int m_nMessageWaitingStatus = 0;
    Utils::CStringW m_sMessageWaitingAddress;
    Utils::CStringW m_sMessageWaitingAccount;
    int m_nNewVoiceMessages = -1;
};

} // namespace SipEvents

#pragma once
// The reader of "kelvane-wqs-profile" event bodies: reload, reboot or report status, with the
// event time and, for a reload, the code of the data to fetch again.

#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

// Event names and codes, in the order they are tested.
extern const SWord kProfileEventNames[3];
extern const SWord kProfileEventCodes[6];

class CWQSProfileEvent : public CSIPBaseEvent {
public:
    enum { eReload = 0, eReboot = 1, eReportStatus = 2 };

    CWQSProfileEvent() = default;
    ~CWQSProfileEvent() override = default;

    Utils::CStringW ConstructXML() override { return Utils::CStringW(); }
    bool ParseXML(Utils::CStringW body) override;

    bool SetEventName(Utils::CStringW name);
    bool SetEventTimeStamp(Utils::CStringW time);
    bool SetEventCode(Utils::CStringW code);
    int GetEventName() const { return m_nEventName; }
    int GetEventCode() const { return m_nEventCode; }
    Utils::CStringW GetEventTime() const { return m_sEventTime; }

private:
    bool Fail(XML::CMarkup& xml, const wchar_t* error, const wchar_t* logLine, const Utils::CStringW& body);

    // -1 until a read sets them.
    int m_nEventName = -1;
    int m_nEventCode = -1;
    Utils::CStringW m_sEventTime;
};

} // namespace SipEvents

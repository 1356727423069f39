#include "message/sipevents/WQSProfileEvent.h"

#include "core/Logger.h"
#include "core/Markup.h"

namespace SipEvents {

const SWord kProfileEventNames[3] = {{L"Reload", 0}, {L"Reboot", 1}, {L"ReportStatus", 2}};
const SWord kProfileEventCodes[6] = {{L"0", 0}, {L"1", 1}, {L"2", 2}, {L"3", 3}, {L"4", 4}, {L"5", 5}};

bool CWQSProfileEvent::SetEventName(Utils::CStringW name)
{
    int value = MakeWordTable(kProfileEventNames).Lookup(name, -1);
    if (value < 0)
        return false;
    m_nEventName = value;
    return true;
}

bool CWQSProfileEvent::SetEventTimeStamp(Utils::CStringW time)
{
    if (time.IsEmpty())
        return false;
    m_sEventTime = time;
    return true;
}

bool CWQSProfileEvent::SetEventCode(Utils::CStringW code)
{
    int value = MakeWordTable(kProfileEventCodes).Lookup(code, -1);
    if (value < 0)
        return false;
    m_nEventCode = value;
    return true;
}

bool CWQSProfileEvent::Fail(XML::CMarkup& xml, const wchar_t* error, const wchar_t* logLine,
                            const Utils::CStringW& body)
{
    SetLastError(error, body);
    Utils::CLogger::Instance().DebugH(kLogCategory, logLine, xml.GetError().GetBuffer());
    return false;
}

bool CWQSProfileEvent::ParseXML(Utils::CStringW body)
{
    Utils::CLogger::Instance().Debug(kLogCategory, L"CWQSProfileEvent::parseXML: Parsing %ls\n", body.GetBuffer());
    XML::CMarkup xml;
    if (!xml.SetDoc(body)) {
        SetLastError(ReaderError(xml), nullptr);
        Utils::CLogger::Instance().DebugH(kLogCategory, L"CWQSProfileEvent::parseXML: xml.SetDoc failed: %ls\n",
                                          xml.GetError().GetBuffer());
        return false;
    }
    if (!xml.FindElem(L"event"))
        return Fail(xml, L"EVENT Element not found in XML\n %ls",
                    L"CWQSProfileEvent::parseXML: EVENT Element not found: %ls\n", body);
    xml.IntoElem();
    if (!xml.FindElem(L"eventName"))
        return Fail(xml, L"EVENTNAME Element not found in XML\n %ls",
                    L"CWQSProfileEvent::parseXML: EVENTNAME Element not found: %ls\n", body);
    if (!SetEventName(xml.GetData()))
        return Fail(xml, L"EVENTNAME Element data empty in XML\n %ls",
                    L"CWQSProfileEvent::parseXML: EVENTNAME Element data empty: %ls\n", body);
    if (!xml.FindElem(L"eventTime"))
        return Fail(xml, L"EVENTTIME Element not found in XML\n %ls",
                    L"CWQSProfileEvent::parseXML: EVENTTIME Element not found: %ls\n", body);
    if (!SetEventTimeStamp(xml.GetData()))
        return Fail(xml, L"EVENTTIME Element data empty in XML\n %ls",
                    L"CWQSProfileEvent::parseXML: EVENTTIME Element data empty: %ls\n", body);
    if (m_nEventName != eReload)
        return true;
    // "profileCode" first; failing that "eventCode", sought from the same place.
    if (!xml.FindElem(L"profileCode") && !xml.FindElem(L"eventCode"))
        return Fail(xml, L"EVENTCODE Element not found in XML\n %ls",
                    L"CWQSProfileEvent::parseXML: EVENTCODE Element not found: %ls\n", body);
    if (!SetEventCode(xml.GetData()))
        return Fail(xml, L"EVENTCODE Element data empty in XML\n %ls",
                    L"CWQSProfileEvent::parseXML: EVENTCODE Element data empty: %ls\n", body);
    return true;
}

} // namespace SipEvents

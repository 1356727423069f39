// Instant-message and remote-call-control events.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "adaptor/signal/nqsip/UAUserInformation.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "message/signal/SignalMessages.h"

namespace {

int EventsCategory()
{
    static const int category = Utils::CLogger::CategoryStringToEnum(L"SIPEVENTS");
    return category;
}

const char* Text(const NQSIP::CStr& text)
{
    return text.GetBuf() != nullptr ? text.GetBuf() : "";
}

const char* Safe(const char* text)
{
    return text != nullptr ? text : "";
}

// Message bodies and display names: widened byte by byte unless they hold bytes above 127,
// which only UTF-8 explains.
Utils::CStringW BodyText(const char* text)
{
    for (const char* p = text; *p != 0; ++p)
        if (static_cast<unsigned char>(*p) > 127)
            return Utils::UTF8ToUnicode(text);
    return Utils::ConvertToUnicode(text);
}

// "user@host" of an address, ports and parameters dropped.
Utils::CStringW Reduced(const NQSIP::CStr& address)
{
    return GetURLFromSIPURL(address, true);
}

Utils::CStringW HostOf(const Utils::CStringW& reduced)
{
    int at = reduced.Find(L"@");
    if (at < 0)
        return reduced;
    return reduced.Mid(at + 1, reduced.GetLength() - at - 1);
}

// The common fields of the three inbound message events; the first body part is the text.
template <class Signal, class Line>
void FillMessage(Signal& event, const Line& line, int signalMgrId, const std::vector<std::string>& texts)
{
    event.targetId = signalMgrId;
    event.lineId = line.lineNumber;
    event.lineSetName = Utils::ConvertToUnicode(Text(line.lineSetName));
    event.from = Reduced(line.from);
    event.fromName = BodyText(Text(line.fromName));
    event.to = Reduced(line.to);
    if (!texts.empty())
        event.text = BodyText(texts[0].c_str());
}

template <class Line>
int ParseOrLog(Line& line, char* data, const char* handler, const char* closing)
{
    if (data != nullptr && line.Parse(data) == 1)
        return 1;
    SignalLog().ErrorSB(EventsCategory(), "%s: Unable to parse the received data:\t(%s)%s\n", handler, Safe(data),
                        closing);
    return 0;
}

} // namespace

// ---- instant messages ----

int CUAEventHandler::OnIncomingIMSession(char* eventName, int eventType, char* data, int)
{
    SignalLog().DebugHSB(EventsCategory(), "OnIncomingIMSession(event name= %s, type= %d).\n", Safe(eventName),
                        eventType);
    CIncomingIMSessionEvent session;
    if (ParseOrLog(session, data, "OnIncomingIMSession", ".") == 0)
        return 0;
    // The session is taken before anyone above hears of it.
    uint32_t word = LineIMSessionAccept(session.lineSetName.GetBuf(), session.lineNumber, m_nSignalMgrId);
    if (NQSIP::IsError(word))
        SignalLog().ErrorSB(EventsCategory(), "OnIncomingIMSession: LineIMSessionAccept() failed.  Error: %s\n",
                            Safe(NQSIP::GetErrorMessage(word)));
    std::vector<std::string> texts;
    if (GetNumAttachments(Text(session.attachments)) > 0)
        GetText(Text(session.lineSetName), session.lineNumber, Text(session.attachments), texts, nullptr);
    Msg::CSignalIncomingIMSessionEvent event;
    FillMessage(event, session, m_nSignalMgrId, texts);
    SignalLog().DebugHSB(EventsCategory(), "OnIncomingIMSession: Event line number:\t(%d).\n", session.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnSessionIM(char* eventName, int eventType, char* data, int dataLength)
{
    SignalLog().DebugSB(EventsCategory(), "OnSessionIM(event name= %s, type= %d, data=", Safe(eventName),
                         eventType);
    if (data != nullptr && dataLength > 0)
        SignalLog().DebugBytes(SignalLogCategory(), reinterpret_cast<const unsigned char*>(data),
                               static_cast<int>(strnlen(data, static_cast<size_t>(dataLength))), nullptr, true);
    CSessionMessageEvent message;
    if (data == nullptr || message.Parse(data) != 1) {
        SignalLog().ErrorSB(EventsCategory(), "OnSessionIM: Unable to parse the received data:\t");
        if (data != nullptr && dataLength > 0)
            SignalLog().DebugBytes(SignalLogCategory(), reinterpret_cast<const unsigned char*>(data),
                                   static_cast<int>(strnlen(data, static_cast<size_t>(dataLength))), nullptr, true);
        return 0;
    }
    std::vector<std::string> texts;
    if (GetNumAttachments(Text(message.attachments)) > 0)
        GetText(Text(message.lineSetName), message.lineNumber, Text(message.attachments), texts, nullptr);
    Msg::CSignalSessionMessageEvent event;
    FillMessage(event, message, m_nSignalMgrId, texts);
    SignalLog().DebugH(EventsCategory(), L"OnSessionIM: sipEvent.m_sBody= %ls\n",
                      event.text.GetBuffer() != nullptr ? event.text.GetBuffer() : L"");
    SignalLog().DebugHSB(EventsCategory(), "OnSessionIM: Event line number:\t(%d).\n", message.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnPageIM(char* eventName, int eventType, char* data, int)
{
    SignalLog().DebugSB(EventsCategory(), "OnPageIM(event name= %s, type= %d).\n", Safe(eventName), eventType);
    CPageMessageEvent message;
    if (ParseOrLog(message, data, "OnPageIM", ".") == 0)
        return 0;
    // The bodies live on the line, which the acceptance releases: they are read first.
    std::vector<std::string> texts;
    if (GetNumAttachments(Text(message.attachments)) > 0)
        GetText(Text(message.lineSetName), message.lineNumber, Text(message.attachments), texts, nullptr);
    Msg::CSignalPageMessageEvent event;
    FillMessage(event, message, m_nSignalMgrId, texts);
    SignalLog().DebugHSB(EventsCategory(), "OnPageIM: Event line number:\t(%d).\n", message.lineNumber);
    uint32_t word = LinePageIMAccept(message.lineSetName.GetBuf(), message.lineNumber, m_nSignalMgrId);
    if (NQSIP::IsError(word))
        SignalLog().ErrorSB(EventsCategory(), "OnPageIM: LinePageIMAccept() failed.  Error: %s\n",
                            Safe(NQSIP::GetErrorMessage(word)));
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnIMResponse(char* eventName, int eventType, char* data, int)
{
    SignalLog().DebugSB(EventsCategory(), "OnIMResponse(event name= %s, type= %d).\n", Safe(eventName), eventType);
    CIMResponseEvent response;
    if (ParseOrLog(response, data, "OnIMResponse", "") == 0)
        return 0;
    Msg::CSignalIMResponseEvent event;
    event.targetId = m_nSignalMgrId;
    event.lineId = response.lineNumber;
    event.lineSetName = Utils::ConvertToUnicode(Text(response.lineSetName));
    event.responseCode = response.responseCode;
    event.reason = Utils::ConvertToUnicode(Text(response.reason));
    SignalLog().DebugHSB(EventsCategory(), "IM response event received.Line number= %d.\n", response.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::SendData(Msg::CSignalRemoteInfoEvent* event)
{
    if (event != nullptr)
        Deliver(*event);
    return 1;
}

// ---- remote call control ----

bool CUAEventHandler::IsAuthorisedController(const char* data, const char* lineSetName, int lineNumber)
{
    CNVPairs pairs;
    NQSIP::CStr from;
    if (data != nullptr && !NQSIP::IsError(pairs.ParseNVPairs(data)))
        pairs.GetValue("from", from);
    Msg::CURLData controller;
    bool known = false;
    if (LoadURLData(controller, Text(from), false) && !controller.url.IsEmpty() && m_pHelper != nullptr &&
        m_pHelper->GetUserInformation() != nullptr) {
        CUAUserInformation* user = m_pHelper->GetUserInformation();
        Utils::CStringW own = GetURLFromPrefixedURL(user->m_Account.m_strUserName, false);
        known = !own.IsEmpty() && controller.url == own;
        Utils::CStringW host = HostOf(controller.url);
        const Utils::CArray<Utils::CTransportAddress>& servers = user->m_ConfigData.m_Servers;
        for (unsigned int i = 0; i < servers.GetSize() && !known; ++i) {
            const Utils::CIPAddress& server = servers[i].GetAddress();
            known = (!server.GetHostText().IsEmpty() && host == server.GetHostText()) ||
                    (!server.GetNumericText().IsEmpty() && host == server.GetNumericText());
        }
    }
    if (known)
        return true;
    SignalLog().ErrorSB(EventsCategory(),
                        "Call control request on line %d from <%s>, which is neither the registered user nor a "
                        "configured server; refused.\n",
                        lineNumber, Text(from));
    LineDeny(lineSetName, lineNumber, 403, "Forbidden", m_nSignalMgrId);
    return false;
}

#define UA_CONTROL_PARSE(record, handler)                                                                        \
    SignalLog().DebugSB(EventsCategory(), handler "(event name= %s, type= %d).\n", Safe(eventName), eventType);  \
    if (ParseOrLog(record, data, handler, "") == 0)                                                              \
        return 0;                                                                                               \
    if (!IsAuthorisedController(data, Text(record.lineSetName), record.lineNumber))                              \
        return 0;

template <class Signal, class Line>
static void FillControlHead(Signal& event, const Line& line, int signalMgrId)
{
    event.targetId = signalMgrId;
    event.lineId = line.lineNumber;
    event.lineSetName = Utils::ConvertToUnicode(Text(line.lineSetName));
}

int CUAEventHandler::OnControlMakeCall(char* eventName, int eventType, char* data, int)
{
    CControlMakeCallEvent request;
    UA_CONTROL_PARSE(request, "OnControlMakeCall")
    Msg::CSignalControlMakeCallEvent event;
    FillControlHead(event, request, m_nSignalMgrId);
    event.remoteAddress = Reduced(request.remoteAddress);
    SignalLog().DebugHSB(EventsCategory(), "3pcc make call event received. Line number= %d.\n", request.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnControlAnswerCall(char* eventName, int eventType, char* data, int)
{
    CControlAnswerCallEvent request;
    UA_CONTROL_PARSE(request, "OnControlAnswerCall")
    Msg::CSignalControlAnswerCallEvent event;
    FillControlHead(event, request, m_nSignalMgrId);
    event.controlledLineId = request.controlledLineID;
    SignalLog().DebugHSB(EventsCategory(), "3pcc answer call event received. Line number= %d.\n", request.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnControlHoldCall(char* eventName, int eventType, char* data, int)
{
    CControlHoldCallEvent request;
    UA_CONTROL_PARSE(request, "OnControlHoldCall")
    Msg::CSignalControlHoldCallEvent event;
    FillControlHead(event, request, m_nSignalMgrId);
    event.controlledLineId = request.controlledLineID;
    SignalLog().DebugHSB(EventsCategory(), "3pcc hold call event received. Line number= %d.\n", request.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnControlResumeCall(char* eventName, int eventType, char* data, int)
{
    CControlResumeCallEvent request;
    UA_CONTROL_PARSE(request, "OnControlResumeCall")
    Msg::CSignalControlResumeCallEvent event;
    FillControlHead(event, request, m_nSignalMgrId);
    event.controlledLineId = request.controlledLineID;
    SignalLog().DebugHSB(EventsCategory(), "3pcc resume call event received. Line number= %d.\n", request.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnControlSingleStepConference(char* eventName, int eventType, char* data, int)
{
    CControlSingleStepConferenceEvent request;
    UA_CONTROL_PARSE(request, "OnControlSingleStepConference")
    Msg::CSignalControlSSConferenceEvent event;
    FillControlHead(event, request, m_nSignalMgrId);
    event.remoteAddress = Utils::ConvertToUnicode(Text(request.remoteAddress));
    event.lineAppearanceId = request.lineAppearanceId;
    event.targetCallId = Utils::ConvertToUnicode(Text(request.targetCallId));
    event.targetLocalTag = Utils::ConvertToUnicode(Text(request.targetLocalTag));
    event.targetRemoteTag = Utils::ConvertToUnicode(Text(request.targetRemoteTag));
    SignalLog().DebugHSB(EventsCategory(), "3pcc single step conference event received. Line number= %d.\n",
                        request.lineNumber);
    Deliver(event);
    return 1;
}

#undef UA_CONTROL_PARSE

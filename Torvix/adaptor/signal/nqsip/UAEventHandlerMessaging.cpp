// Instant-message and remote-call-control events.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "adaptor/signal/nqsip/UAUserInformation.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "message/signal/SignalMessages.h"

using SignalAdaptor::EventsCategory;
using SignalAdaptor::Text;
using SignalAdaptor::Widen;
using SignalAdaptor::FillLineHead;
using SignalAdaptor::Reduced;
using SignalAdaptor::DisplayText;
using SignalAdaptor::ParseOrLog;

namespace {

const char* Safe(const char* text)
{
    return text != nullptr ? text : "";
}

Utils::CStringW HostOf(const Utils::CStringW& reduced)
{
    int at = reduced.Find(L"@");
    if (at < 0)
        return reduced;
    return reduced.Mid(at + 1, reduced.GetLength() - at - 1);
}

// A host name or address without its port, lower-cased: host names compare without regard to case.
Utils::CStringW PlainHost(Utils::CStringW host)
{
    const int colon = host.Find(L':');
    if (colon > 0 && host.Find(L':', colon + 1) < 0)
        host = host.Left(static_cast<unsigned int>(colon));
    host.MakeLower();
    return host;
}

// The common fields of the three inbound message events; the first body part is the text.
template <class Signal, class Line>
void FillMessage(Signal& event, const Line& line, int signalMgrId, const std::vector<std::string>& texts)
{
    FillLineHead(event, line, signalMgrId);
    event.from = Reduced(line.from);
    event.fromName = DisplayText(Text(line.fromName));
    event.to = Reduced(line.to);
    if (!texts.empty())
        event.text = DisplayText(texts[0].c_str());
}

// Instant messages are shown only when they are on; otherwise a MESSAGE is refused rather than
// answered 200 and dropped, so that its sender is not told it was delivered.
bool InstantMessagesOn()
{
    int value = 0;
    return Config::CConfigurationManager::Instance() != nullptr &&
           Config::CConfigurationManager::Instance()->GetParameter(Config::eEnableIM, value, true) == 0 && value != 0;
}

} // namespace

// ---- instant messages ----

bool CUAEventHandler::RefuseWhileIMOff(const char* lineSetName, int lineNumber, const char* handler)
{
    if (InstantMessagesOn())
        return false;
    SignalLog().DebugSB(EventsCategory(), "%s: instant messages are off; the MESSAGE is refused.\n", handler);
    LineDeny(lineSetName, lineNumber, 405, "Method Not Allowed", m_nSignalMgrId);
    return true;
}

int CUAEventHandler::OnIncomingIMSession(char* eventName, int eventType, char* data, int)
{
    SignalLog().DebugHSB(EventsCategory(), "OnIncomingIMSession(event name= %s, type= %d).\n", Safe(eventName),
                        eventType);
    CIncomingIMSessionEvent session;
    if (!ParseOrLog(session, data, "OnIncomingIMSession", "."))
        return 0;
    if (RefuseWhileIMOff(session.lineSetName.GetBuf(), session.lineNumber, "OnIncomingIMSession"))
        return 1;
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
    if (!ParseOrLog(message, data, "OnPageIM", "."))
        return 0;
    if (RefuseWhileIMOff(message.lineSetName.GetBuf(), message.lineNumber, "OnPageIM"))
        return 1;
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
    if (!ParseOrLog(response, data, "OnIMResponse"))
        return 0;
    Msg::CSignalIMResponseEvent event;
    FillLineHead(event, response, m_nSignalMgrId);
    event.responseCode = response.responseCode;
    event.reason = Widen(response.reason);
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
        // A copy: the manager's thread may reconfigure the account while this thread checks it.
        CUAControllerIdentity identity = m_pHelper->GetUserInformation()->GetControllerIdentity();
        known = !identity.ownUrl.IsEmpty() && controller.url == identity.ownUrl;
        // The call server names itself in the user's domain; the line library has already checked
        // that the request came from the proxy's address.
        const Utils::CStringW host = PlainHost(HostOf(controller.url));
        known = known || (!identity.domain.IsEmpty() && host == PlainHost(identity.domain));
        for (const Utils::CStringW& server : identity.serverHosts)
            known = known || host == PlainHost(server);
    }
    if (known)
        return true;
    SignalLog().ErrorSB(EventsCategory(),
                        "Call control request on line %d from <%s>, which is neither in the user's domain nor a "
                        "configured server; refused.\n",
                        lineNumber, Text(from));
    LineDeny(lineSetName, lineNumber, 403, "Forbidden", m_nSignalMgrId);
    return false;
}

// A control request is noted, parsed and checked for its sender before anything else is read.
template <class Request>
bool CUAEventHandler::ParseControlRequest(Request& request, const char* handler, const char* eventName, int eventType,
                                          char* data)
{
    SignalLog().DebugSB(EventsCategory(), "%s(event name= %s, type= %d).\n", handler, Safe(eventName), eventType);
    return ParseOrLog(request, data, handler) &&
           IsAuthorisedController(data, Text(request.lineSetName), request.lineNumber);
}

template <class Request, class Signal>
int CUAEventHandler::OnControlledLineRequest(char* eventName, int eventType, char* data, const char* handler,
                                             const char* action)
{
    Request request;
    if (!ParseControlRequest(request, handler, eventName, eventType, data))
        return 0;
    Signal event;
    FillLineHead(event, request, m_nSignalMgrId);
    event.controlledLineId = request.controlledLineID;
    SignalLog().DebugHSB(EventsCategory(), "3pcc %s event received. Line number= %d.\n", action, request.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnControlMakeCall(char* eventName, int eventType, char* data, int)
{
    CControlMakeCallEvent request;
    if (!ParseControlRequest(request, "OnControlMakeCall", eventName, eventType, data))
        return 0;
    Msg::CSignalControlMakeCallEvent event;
    FillLineHead(event, request, m_nSignalMgrId);
    event.remoteAddress = Reduced(request.remoteAddress);
    SignalLog().DebugHSB(EventsCategory(), "3pcc make call event received. Line number= %d.\n", request.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnControlAnswerCall(char* eventName, int eventType, char* data, int)
{
    return OnControlledLineRequest<CControlAnswerCallEvent, Msg::CSignalControlAnswerCallEvent>(
        eventName, eventType, data, "OnControlAnswerCall", "answer call");
}

int CUAEventHandler::OnControlHoldCall(char* eventName, int eventType, char* data, int)
{
    return OnControlledLineRequest<CControlHoldCallEvent, Msg::CSignalControlHoldCallEvent>(
        eventName, eventType, data, "OnControlHoldCall", "hold call");
}

int CUAEventHandler::OnControlResumeCall(char* eventName, int eventType, char* data, int)
{
    return OnControlledLineRequest<CControlResumeCallEvent, Msg::CSignalControlResumeCallEvent>(
        eventName, eventType, data, "OnControlResumeCall", "resume call");
}

int CUAEventHandler::OnControlSingleStepConference(char* eventName, int eventType, char* data, int)
{
    CControlSingleStepConferenceEvent request;
    if (!ParseControlRequest(request, "OnControlSingleStepConference", eventName, eventType, data))
        return 0;
    Msg::CSignalControlSSConferenceEvent event;
    FillLineHead(event, request, m_nSignalMgrId);
    event.remoteAddress = Widen(request.remoteAddress);
    event.lineAppearanceId = request.lineAppearanceId;
    event.targetCallId = Widen(request.targetCallId);
    event.targetLocalTag = Widen(request.targetLocalTag);
    event.targetRemoteTag = Widen(request.targetRemoteTag);
    SignalLog().DebugHSB(EventsCategory(), "3pcc single step conference event received. Line number= %d.\n",
                        request.lineNumber);
    Deliver(event);
    return 1;
}

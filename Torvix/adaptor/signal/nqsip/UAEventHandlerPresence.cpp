// Subscription, notification and publication events of the line library as signal events.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "message/signal/SignalMessages.h"

using SignalAdaptor::EventsCategory;
using SignalAdaptor::Text;
using SignalAdaptor::Reduced;
using SignalAdaptor::Widen;
using SignalAdaptor::ParseOrLog;
using SignalAdaptor::FillLineHead;

namespace {

// Every event is noted with its name and type before its data is read.
template <class Record>
bool NoteAndParse(Record& record, const char* handler, const char* eventName, int eventType, char* data)
{
    SignalLog().NoticeSB(EventsCategory(), "%s(event name= %s, type= %d).\n", handler,
                         eventName != nullptr ? eventName : "", eventType);
    return ParseOrLog(record, data, handler);
}

// Subscription and publication responses carry the same fields.
template <class Signal, class Response>
void FillResponse(Signal& event, const Response& response, int signalMgrId)
{
    FillLineHead(event, response, signalMgrId);
    event.responseCode = response.responseCode;
    event.expires = response.expires;
    event.minExpires = response.minExpires;
    event.reason = Widen(response.reason);
}

// The fields of a NOTIFY, solicited or not.
template <class Notification>
void FillNotification(Msg::CSignalRemoteNotificationEvent& event, const Notification& notification)
{
    event.lineId = notification.lineNumber;
    event.lineSetName = Widen(notification.lineSetName);
    event.from = Reduced(notification.from);
    event.state = Widen(notification.state);
    event.package = Widen(notification.package);
    event.to = Reduced(notification.to);
}

// The NOTIFY classes by event package; null for a package no subscriber of ours asks for.
std::unique_ptr<Msg::CSignalRemoteNotificationEvent> NotificationFor(const char* package)
{
    if (std::strcmp(package, "presence") == 0 || std::strcmp(package, "presence.list") == 0)
        return std::make_unique<Msg::CSignalPresenceListNotificationEvent>();
    if (std::strcmp(package, "presence.winfo") == 0)
        return std::make_unique<Msg::CSignalPresenceWatcherInfoNotificationEvent>();
    if (std::strcmp(package, "message-summary") == 0)
        return std::make_unique<Msg::CSignalMWINotificationEvent>();
    if (std::strcmp(package, "kelvane-wqs-profile") == 0)
        return std::make_unique<Msg::CSignalWQSProfileUpdateEvent>();
    if (std::strcmp(package, "refer") == 0)
        return std::make_unique<Msg::CSignalReferNotificationEvent>();
    if (std::strcmp(package, "kelvane-zj-feature-status") == 0)
        return std::make_unique<Msg::CSignalFeatureStatusNotificationEvent>();
    if (std::strcmp(package, "conference") == 0)
        return std::make_unique<Msg::CSignalConferenceStateNotificationEvent>();
    if (std::strcmp(package, "dialog") == 0)
        return std::make_unique<Msg::CSignalDialogStateNotificationEvent>();
    if (std::strcmp(package, "reg") == 0)
        return std::make_unique<Msg::CSignalRegistrationStateNotificationEvent>();
    return nullptr;
}

// Every body of a NOTIFY, whole and in order; bodies are read by their subscribers, not here.
void AddNotificationBodies(CUAEventHandler& handler, Msg::CSignalRemoteNotificationEvent* event,
                           const char* lineSetName, int lineNumber, const char* summary, const char* countName,
                           const char* addedName)
{
    std::vector<std::string> texts;
    std::vector<std::string> types;
    if (CUAEventHandler::GetNumAttachments(summary) > 0)
        handler.GetText(lineSetName, lineNumber, summary, texts, &types);
    SignalLog().DebugSB(SignalLogCategory(), "%s: Number of attachments: %d.\n", countName, static_cast<int>(texts.size()));
    for (const std::string& text : texts) {
        Utils::CStringW wide = Utils::ConvertToUnicode(text.c_str());
        SignalLog().DebugSB(SignalLogCategory(), "%s: Attachment being added:\n", addedName);
        SignalLog().DebugSBNoTime(SignalLogCategory(), "{\n");
        SignalLog().DebugNoTime(SignalLogCategory(), L"%ls\n", wide.GetBuffer() != nullptr ? wide.GetBuffer() : L"");
        SignalLog().DebugSBNoTime(SignalLogCategory(), "}\n");
        if (event != nullptr)
            event->attachments.Add(wide);
    }
    if (event != nullptr)
        for (const std::string& type : types)
            event->attachmentTypes.Add(Utils::ConvertToUnicode(type.c_str()));
}

} // namespace

int CUAEventHandler::OnRemoteSubscribe(char* eventName, int eventType, char* data, int)
{
    CRemoteSubscribeEvent request;
    if (!NoteAndParse(request, "OnRemoteSubscribe", eventName, eventType, data))
        return 0;
    Msg::CSignalRemoteSubscribeEvent event;
    // The signalling manager routes a watcher of the user's presence apart from other subscribers.
    if (std::strcmp(Text(request.package), "presence") == 0)
        event.messageType = 787;
    FillLineHead(event, request, m_nSignalMgrId);
    event.from = Reduced(request.from);
    event.to = Reduced(request.to);
    event.contact = Widen(request.contact);
    event.expires = request.expires;
    event.package = Widen(request.package);
    SignalLog().Debug(EventsCategory(), L"Remote subscription request event received. Line number= %d. From= %ls\n",
                      request.lineNumber, event.from.GetBuffer() != nullptr ? event.from.GetBuffer() : L"");
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnSubscriberTerminated(char* eventName, int eventType, char* data, int)
{
    CSubscriberTerminatedEvent terminated;
    if (!NoteAndParse(terminated, "OnSubscriberTerminated", eventName, eventType, data))
        return 0;
    Msg::CSignalSubscriberTerminatedEvent event;
    FillLineHead(event, terminated, m_nSignalMgrId);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnSubscribeResponse(char* eventName, int eventType, char* data, int)
{
    CSubscribeResponseEvent response;
    if (!NoteAndParse(response, "OnSubscribeResponse", eventName, eventType, data))
        return 0;
    Msg::CSignalSubscribeResponseEvent event;
    FillResponse(event, response, m_nSignalMgrId);
    SignalLog().DebugSB(EventsCategory(), "Subscription response event received. Line number= %d.\n",
                        response.lineNumber);
    Deliver(event);
    return 1;
}

int CUAEventHandler::OnPublishResponse(char* eventName, int eventType, char* data, int)
{
    CPublishResponseEvent response;
    if (!NoteAndParse(response, "OnPublishResponse", eventName, eventType, data))
        return 0;
    Msg::CSignalPublishResponseEvent event;
    FillResponse(event, response, m_nSignalMgrId);
    SignalLog().DebugSB(EventsCategory(), "Publish response event received. Line number= %d.\n", response.lineNumber);
    Deliver(event);
    // A refusal, a time-out or a removal's answer leaves no publication on the line, and the
    // presence layer starts the next one on a fresh line: this one is released.
    const bool granted = response.responseCode < 300 && response.expires > 0;
    if (response.responseCode >= 200 && !granted) {
        std::string lineSetName = Text(response.lineSetName);
        DestroyLine(lineSetName.data(), response.lineNumber, m_nSignalMgrId);
    }
    return 1;
}

int CUAEventHandler::OnRemoteNotification(char* eventName, int eventType, char* data, int)
{
    CRemoteNotificationEvent notification;
    if (!NoteAndParse(notification, "OnRemoteNotification", eventName, eventType, data))
        return 0;
    if (NQSIP::IsBlank(Text(notification.package))) {
        SignalLog().ErrorSB(EventsCategory(),
                            "OnRemoteNotification: Event package name is not present. Discarding the message...\n");
        return 0;
    }
    std::unique_ptr<Msg::CSignalRemoteNotificationEvent> event = NotificationFor(Text(notification.package));
    if (!event) {
        SignalLog().ErrorSB(EventsCategory(),
                            "OnRemoteNotification: Unexpected event package received: %s. Discarding the message...\n",
                            Text(notification.package));
        return 0;
    }
    event->targetId = m_nSignalMgrId;
    if (auto* refer = dynamic_cast<Msg::CSignalReferNotificationEvent*>(event.get())) {
        refer->responseCode = notification.responseCode;
        refer->reasonPhrase = Widen(notification.reasonPhrase);
    }
    AddNotificationBodies(*this, event.get(), Text(notification.lineSetName), notification.lineNumber,
                          Text(notification.attachments), "OnRemoteNotification", "OnRemoteNotification");
    FillNotification(*event, notification);
    Utils::CStringA farEnd = Utils::ConvertToSingleByte(event->to.GetBuffer() != nullptr ? event->to.GetBuffer() : L"");
    SignalLog().NoticeSB(EventsCategory(), "Remote notification event received. Line number= %d. Far-end= %s.\n",
                         notification.lineNumber, farEnd.GetBuffer());
    Deliver(*event);
    return 1;
}

int CUAEventHandler::OnRemoteUnSolicitedNotification(char* eventName, int eventType, char* data, int)
{
    CRemoteUnSolicitedNotificationEvent notification;
    if (!NoteAndParse(notification, "OnRemoteUnSolicitedNotification", eventName, eventType, data))
        return 0;
    if (NQSIP::IsBlank(Text(notification.package))) {
        SignalLog().ErrorSB(
            EventsCategory(),
            "OnRemoteUnSolicitedNotification: Event package name is not present. Discarding the message...\n");
        return 0;
    }
    std::unique_ptr<Msg::CSignalRemoteNotificationEvent> event;
    if (std::strcmp(Text(notification.package), "message-summary") == 0)
        event = std::make_unique<Msg::CSignalMWINotificationEvent>();
    else if (std::strcmp(Text(notification.package), "reg") == 0)
        event = std::make_unique<Msg::CSignalRegistrationStateNotificationEvent>();
    if (event)
        event->targetId = m_nSignalMgrId;
    AddNotificationBodies(*this, event.get(), Text(notification.lineSetName), notification.lineNumber,
                          Text(notification.attachments),
                          "OnRemoteUnSolicitedNotification", "OnRemoteUnsolicitedNotification");
    if (event) {
        FillNotification(*event, notification);
        Deliver(*event);
    }
    // The line library took a line for the request; nothing else will release it.
    std::string lineSetName = Text(notification.lineSetName);
    LineHangup(lineSetName.data(), notification.lineNumber, m_nSignalMgrId, false);
    return 1;
}

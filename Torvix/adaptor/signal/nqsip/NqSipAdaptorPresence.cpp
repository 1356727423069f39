// The NOTIFYs on a watcher's subscription to the user's presence, and PUBLISH.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "core/Markup.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "message/API.h"

using SignalAdaptor::W;
using SignalAdaptor::ErrorText;

namespace {

// The Subscription-State text of a state; null for a state that has none.
const wchar_t* SubscriptionStateText(etSubscriptionState state)
{
    switch (state) {
    case eSubscriptionActive:
        return L"active";
    case eSubscriptionPending:
        return L"pending";
    case eSubscriptionTerminated:
        return L"terminated";
    default:
        return nullptr;
    }
}

const wchar_t* XpidfSubStatus(Msg::etPRESENCE_STATE state)
{
    switch (state) {
    case Msg::ePRESENCE_STATE_ONLINE:
        return L"online";
    case Msg::ePRESENCE_STATE_AWAY:
        return L"away";
    case Msg::ePRESENCE_STATE_ONPHONECALL:
        return L"onthephone";
    case Msg::ePRESENCE_STATE_ONCONFERENCECALL:
        return L"onaconferencecall";
    case Msg::ePRESENCE_STATE_BUSY:
        return L"busy";
    default:
        return L"offline";
    }
}

Utils::CStringW WithSipScheme(const Utils::CStringW& uri)
{
    if (uri.Find(L"sip:") >= 0 || uri.Find(L"sips:") >= 0)
        return uri;
    return Utils::CStringW(L"sip:") + uri;
}

// Numbers the atoms of every document this process builds, wrapping after 100000.
std::atomic<int> g_nAtomId{0};

} // namespace

// The presentity element names the watcher and the atom's address the user, as watchers of this
// format expect.
Utils::CStringW CNQSIPAdaptor::BuildPresenceDocument(const Utils::CStringW& presentity, const Utils::CStringW& watcher,
                                           float priority, Msg::etPRESENCE_STATE state)
{
    int atomId = 0;
    int current = g_nAtomId.load();
    do {
        atomId = current + 1 > 100000 ? 0 : current + 1;
    } while (!g_nAtomId.compare_exchange_weak(current, atomId));
    wchar_t priorityText[32];
    std::swprintf(priorityText, sizeof priorityText / sizeof priorityText[0], L"%7.6f", static_cast<double>(priority));

    XML::CMarkup xml;
    xml.AddElem(L"presence");
    xml.IntoElem();
    xml.AddElem(L"presentity");
    xml.AddAttrib(L"uri", WithSipScheme(watcher) + L";method=SUBSCRIBE");
    xml.AddElem(L"atom");
    xml.AddAttrib(L"id", atomId);
    xml.IntoElem();
    xml.AddElem(L"address");
    xml.AddAttrib(L"uri", WithSipScheme(presentity) + L";user=ip");
    xml.AddAttrib(L"priority", priorityText);
    xml.IntoElem();
    xml.AddElem(L"status");
    xml.AddAttrib(L"status", state == Msg::ePRESENCE_STATE_ONLINE ? L"open" : L"closed");
    xml.AddElem(L"msnsubstatus");
    xml.AddAttrib(L"substatus", XpidfSubStatus(state));
    return Utils::CStringW(L"<?xml version=\"1.0\"?>\n<!DOCTYPE presence\n"
                           L"PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\n") +
           xml.GetDoc();
}

int CNQSIPAdaptor::CancelPresenceSubscription(int lineId)
{
    SignalLog().DebugSB(SignalLogCategory(), "CancelPresenceSubscription(session id= %d).\n", lineId);
    return SendPresenceNotification(lineId, eSubscriptionTerminated, Utils::CStringW(), Utils::CStringW(),
                                    Msg::ePRESENCE_STATE_OFFLINE);
}

int CNQSIPAdaptor::SendPresenceNotification(int lineId, etSubscriptionState state, Utils::CStringW presentity,
                                            Utils::CStringW remoteUser, Msg::etPRESENCE_STATE presence)
{
    const wchar_t* stateText = SubscriptionStateText(state);
    if (stateText == nullptr) {
        // Only three states have a Subscription-State text: a NOTIFY cannot say any other.
        SignalLog().ErrorSB(SignalLogCategory(), "SendPresenceNotification: no subscription state for %d.\n",
                            static_cast<int>(state));
        return 1;
    }
    Utils::CStringW presenceName = GetPresenceStateNameFromType(presence);
    SignalLog().Debug(SignalLogCategory(),
                      L"SendPresenceNotification(session id= %d, remote user= %ls, subscription-state= %ls, presence "
                      L"state= %ls).\n",
                      lineId, W(remoteUser), stateText, W(presenceName));
    Utils::CStringA lineSetName = m_UserInformation.m_sLineSetName;
    uint32_t result;
    if (state == eSubscriptionTerminated) {
        result = LineNotify(lineSetName.GetBuffer(), lineId, "terminated", "timeout", nullptr, 0,
                            m_nSignalingManagerId);
    } else {
        Utils::CStringW document = BuildPresenceDocument(presentity, remoteUser, 0.8f, presence);
        SignalLog().Debug(SignalLogCategory(),
                          L"SendPresenceNotification: Calling LineNotify(line set name=%ls, session id= %d, \t\t\t"
                          L"subscription state= %ls.\n",
                          W(m_UserInformation.m_sLineSetURI), lineId, stateText);
        SignalLog().Debug(SignalLogCategory(), L"Presence data: %ls.\n", W(document));
        // The document declares no encoding, so it goes out as UTF-8.
        Utils::CStringA body = Utils::UnicodeToUTF8(W(document));
        sLMContent content;
        std::memset(&content, 0, sizeof content);
        std::snprintf(content.contentType, sizeof content.contentType, "%s", "application/xpidf+xml");
        content.data = body.GetBuffer();
        content.length = static_cast<int32_t>(std::strlen(body.GetBuffer()));
        Utils::CStringA narrowState = Utils::ConvertToSingleByte(stateText);
        result = LineNotify(lineSetName.GetBuffer(), lineId, narrowState.GetBuffer(), nullptr, &content, 1,
                            m_nSignalingManagerId);
    }
    if (NQSIP::IsError(result)) {
        SignalLog().ErrorSB(SignalLogCategory(), "LineNotify failed. Error: %s.\n", ErrorText(result));
        return 1;
    }
    return 0;
}

int CNQSIPAdaptor::SendPublish(const Utils::CStringW& remoteUser, const Utils::CStringW& package, int duration,
                               const Utils::CStringW& contentType, const Utils::CStringW& body, int& lineId)
{
    SignalLog().Debug(SignalLogCategory(),
                      L"SendPublish(remote user= %ls, event package= %ls, duration= %d, nSessionId=%d).\n",
                      W(remoteUser), W(package), duration, lineId);
    if (lineId == -1) {
        lineId = InternalReserveLine(false);
        SignalLog().DebugSB(SignalLogCategory(), "SendPublish: Reserved session id= %d.\n", lineId);
    }
    if (lineId == -1) {
        SignalLog().ErrorSB(SignalLogCategory(), "SendPublish failed. Unable to reserve a line.\n");
        return 1;
    }
    Utils::CStringW target = remoteUser;
    if (Utils::CURI(remoteUser).GetDomain().IsEmpty())
        target = target + L"@" + m_UserInformation.GetCurrentServerAddress().GetAddress().GetHostText();
    if (!HasURLScheme(remoteUser))
        target = (GetCurrentTransportType() == 2 ? L"sips:" : L"sip:") + target;
    if (!InternalProvisionConnection(target, lineId))
        return 1;

    Utils::CStringA narrowType = Utils::ConvertToSingleByte(W(contentType));
    // Event bodies are XML or text without a declared charset: UTF-8 keeps every character.
    Utils::CStringA narrowBody = Utils::UnicodeToUTF8(W(body));
    const int32_t length = static_cast<int32_t>(std::strlen(narrowBody.GetBuffer()));
    if (std::strlen(narrowType.GetBuffer()) >= sizeof(sLMContent::contentType)) {
        SignalLog().ErrorSB(SignalLogCategory(), "SendPublish: content type '%s' is too long.\n",
                            narrowType.GetBuffer());
        return 1;
    }
    sLMContent content;
    std::memset(&content, 0, sizeof content);
    std::snprintf(content.contentType, sizeof content.contentType, "%s", narrowType.GetBuffer());
    content.data = narrowBody.GetBuffer();
    content.length = length;
    // A PUBLISH that removes the publication, or has nothing to say, carries no body.
    const int contentCount = duration > 0 && length > 0 ? 1 : 0;

    Utils::CStringA uri = Utils::ConvertToSingleByte(W(target));
    Utils::CStringA event = Utils::ConvertToSingleByte(W(package));
    Utils::CStringA lineSetName = m_UserInformation.m_sLineSetName;
    uint32_t result = LinePublish(lineSetName.GetBuffer(), lineId, uri.GetBuffer(), duration, event.GetBuffer(),
                                  &content, contentCount, m_nSignalingManagerId);
    if (NQSIP::IsError(result)) {
        Utils::CStringA user = Utils::ConvertToSingleByte(W(remoteUser));
        SignalLog().ErrorSB(SignalLogCategory(), "LinePublish() to %s for event package %s failed.  Error: %s\n",
                            user.GetBuffer(), event.GetBuffer(), ErrorText(result));
        return 1;
    }
    return 0;
}

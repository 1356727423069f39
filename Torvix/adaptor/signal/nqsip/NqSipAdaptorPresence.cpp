// The NOTIFYs on a watcher's subscription to the user's presence, and PUBLISH.

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "message/sipevents/PresenceEvent.h"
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
    // The null of the default case doubles as the validity test: SendPresenceNotification sends
    // nothing for a state without a text.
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

} // namespace

// The document of the user's presence for one watcher.
Utils::CStringW CNQSIPAdaptor::BuildPresenceDocument(const Utils::CStringW& presentity, const Utils::CStringW& watcher,
                                                     float priority, Msg::etPRESENCE_STATE state)
{
    // The setters come first because ConstructXML builds the text from what they stored. Status
    // and substatus are both derived from the same state, so they can't disagree.
    SipEvents::CPresenceEvent document;
    document.SetPresentity(presentity);
    document.SetFarEndURI(watcher);
    document.SetPriority(priority);
    document.SetPresenceStatus(state);
    document.SetPresenceSubStatus(state);
    return document.ConstructXML();
}

int CNQSIPAdaptor::CancelPresenceSubscription(int sessionId)
{
    SignalLog().DebugSB(SignalLogCategory(), "CancelPresenceSubscription(session id= %d).\n", sessionId);
    // The URIs can be empty because a terminated subscription gets no presence document; they and
    // the offline state reach only the log line.
    return SendPresenceNotification(sessionId, eSubscriptionTerminated, Utils::CStringW(), Utils::CStringW(),
                                    Msg::ePRESENCE_STATE_OFFLINE);
}

// Returns 0 when the NOTIFY was handed to the line library and 1 otherwise. The state decides its
// form: active and pending carry the presence document, terminated carries a reason and no body.
int CNQSIPAdaptor::SendPresenceNotification(int sessionId, etSubscriptionState state, Utils::CStringW presentityUri,
                                            Utils::CStringW watcherUri, Msg::etPRESENCE_STATE presence)
{
    // Looked up before anything else, since the text goes into the log line and the NOTIFY, and
    // neither can take a null.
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
                      sessionId, W(watcherUri), stateText, W(presenceName));
    Utils::CStringA lineSetName = m_UserInformation.m_sLineSetName;
    uint32_t result;
    // The only branch that passes a reason, always "timeout", also when the end comes from
    // CancelPresenceSubscription.
    if (state == eSubscriptionTerminated) {
        result = LineNotify(lineSetName.GetBuffer(), sessionId, "terminated", "timeout", nullptr, 0,
                            m_nSignalingManagerId);
    } else {
        // Every document gets the same fixed priority of 0.8, whatever the presence state.
        Utils::CStringW document = BuildPresenceDocument(presentityUri, watcherUri, 0.8f, presence);
        SignalLog().Debug(SignalLogCategory(),
                          L"SendPresenceNotification: Calling LineNotify(line set name=%ls, session id= %d, \t\t\t"
                          L"subscription state= %ls.\n",
                          W(m_UserInformation.m_sLineSetURI), sessionId, stateText);
        SignalLog().Debug(SignalLogCategory(), L"Presence data: %ls.\n", W(document));
        // The document declares no encoding, so it goes out as UTF-8.
        Utils::CStringA body = Utils::UnicodeToUTF8(W(document));
        sLMContent content;
        // Cleared first so that the fields not set below are zero rather than leftovers of the
        // stack.
        std::memset(&content, 0, sizeof content);
        std::snprintf(content.contentType, sizeof content.contentType, "%s", "application/xpidf+xml");
        // Borrowed, not copied here: body has to outlive the LineNotify call below.
        content.data = body.GetBuffer();
        content.length = static_cast<int32_t>(std::strlen(body.GetBuffer()));
        // The state is one of three plain ASCII words, so the single-byte conversion loses
        // nothing.
        Utils::CStringA narrowState = Utils::ConvertToSingleByte(stateText);
        result = LineNotify(lineSetName.GetBuffer(), sessionId, narrowState.GetBuffer(), nullptr, &content, 1,
                            m_nSignalingManagerId);
    }
    if (NQSIP::IsError(result)) {
        SignalLog().ErrorSB(SignalLogCategory(), "LineNotify failed. Error: %s.\n", ErrorText(result));
        return 1;
    }
    return 0;
}

// sessionId works both ways: -1 asks for a new line, whose number is handed back on success, and
// any other value publishes on that existing line. Returns 0 on success and 1 on failure.
int CNQSIPAdaptor::SendPublish(const Utils::CStringW& remoteUri, const Utils::CStringW& eventPackage, int duration,
                               const Utils::CStringW& contentType, const Utils::CStringW& body, int& sessionId)
{
    SignalLog().Debug(SignalLogCategory(),
                      L"SendPublish(remote user= %ls, event package= %ls, duration= %d, nSessionId=%d).\n",
                      W(remoteUri), W(eventPackage), duration, sessionId);
    // Records who owns the line: true only if it was reserved by this call, which then has to
    // release it on every later failure.
    bool reserved = false;
    if (sessionId == -1) {
        sessionId = InternalReserveLine(false);
        reserved = sessionId != -1;
        SignalLog().DebugSB(SignalLogCategory(), "SendPublish: Reserved session id= %d.\n", sessionId);
    }
    if (sessionId == -1) {
        SignalLog().ErrorSB(SignalLogCategory(), "SendPublish failed. Unable to reserve a line.\n");
        return 1;
    }
    // A line reserved here for a PUBLISH that does not go out is released again: nobody else knows it.
    auto failed = [&] {
        // A line that the caller passed in is left alone, as it may still be in use. For a line
        // reserved here the id goes back to -1, so the caller keeps no number of a destroyed line
        // and a repeated call reserves afresh.
        if (reserved) {
            Utils::CStringA name = m_UserInformation.m_sLineSetName;
            DestroyLine(name.GetBuffer(), sessionId, m_nSignalingManagerId);
            sessionId = -1;
        }
        return 1;
    };
    Utils::CStringW target = remoteUri;
    if (Utils::CURI(remoteUri).GetDomain().IsEmpty())
        target = target + L"@" + m_UserInformation.GetCurrentServerAddress().GetAddress().GetHostText();
    if (!HasURLScheme(remoteUri))
        target = (GetCurrentTransportType() == 2 ? L"sips:" : L"sip:") + target;
    // From here on a line is held, so each failure leaves through failed() rather than a plain
    // return 1.
    if (!InternalProvisionConnection(target, sessionId))
        return failed();

    Utils::CStringA narrowType = Utils::ConvertToSingleByte(W(contentType));
    // Event bodies are XML or text without a declared charset: UTF-8 keeps every character.
    Utils::CStringA narrowBody = Utils::UnicodeToUTF8(W(body));
    const int32_t length = static_cast<int32_t>(std::strlen(narrowBody.GetBuffer()));
    // Equal length is refused too, because the terminator needs the last place in the array.
    // Without this test snprintf would silently cut the type short and the body would go out under
    // a wrong one.
    if (std::strlen(narrowType.GetBuffer()) >= sizeof(sLMContent::contentType)) {
        SignalLog().ErrorSB(SignalLogCategory(), "SendPublish: content type '%s' is too long.\n",
                            narrowType.GetBuffer());
        return failed();
    }
    sLMContent content;
    std::memset(&content, 0, sizeof content);
    std::snprintf(content.contentType, sizeof content.contentType, "%s", narrowType.GetBuffer());
    // Points into narrowBody, which must stay unchanged until LinePublish returns.
    content.data = narrowBody.GetBuffer();
    content.length = length;
    // A PUBLISH that removes the publication, or has nothing to say, carries no body.
    const int contentCount = duration > 0 && length > 0 ? 1 : 0;

    // UTF-8, as the transfer targets: the line library escapes what a URI cannot carry as it is.
    Utils::CStringA uri = Utils::UnicodeToUTF8(W(target));
    Utils::CStringA event = Utils::ConvertToSingleByte(W(eventPackage));
    Utils::CStringA lineSetName = m_UserInformation.m_sLineSetName;
    // The content is always passed, and contentCount decides whether it counts: a duration of 3600
    // with a 200-byte body gives 1, the same body with a duration of 0 gives 0, and so does 3600
    // with an empty body.
    uint32_t result = LinePublish(lineSetName.GetBuffer(), sessionId, uri.GetBuffer(), duration, event.GetBuffer(),
                                  &content, contentCount, m_nSignalingManagerId);
    if (NQSIP::IsError(result)) {
        Utils::CStringA user = Utils::ConvertToSingleByte(W(remoteUri));
        SignalLog().ErrorSB(SignalLogCategory(), "LinePublish() to %s for event package %s failed.  Error: %s\n",
                            user.GetBuffer(), event.GetBuffer(), ErrorText(result));
        return failed();
    }
    // On success the line stays reserved, and sessionId is the caller's only hold on it, needed to
    // publish on the same line again.
    return 0;
}

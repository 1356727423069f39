// Shared-control sessions, instant messages and the answers to a call server's control requests.

#include <cstdio>
#include <cstring>
#include <cwctype>

#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Utilities/Errors.h"

using SignalAdaptor::Log;
using SignalAdaptor::Cat;
using SignalAdaptor::W;
using SignalAdaptor::ErrorText;

namespace {

// A line break or other control character in an address would end the request line or a header
// early and let the rest pose as headers of its own.
bool HasControlCharacter(const Utils::CStringW& text)
{
    // The scan ends at the terminator, so an empty text passes. A tab (0x09) or DEL (0x7F) is
    // refused; a space (0x20) and letters beyond ASCII are let through.
    for (const wchar_t* p = W(text); *p != 0; ++p)
        if (*p < 0x20 || *p == 0x7F)
            return true;
    return false;
}

} // namespace

Utils::CStringW CNQSIPAdaptor::CompleteTarget(Utils::CStringW target) const
{
    if (!HasURLScheme(target))
        target = m_UserInformation.m_sSIPPrefix + target;
    return target;
}

int CNQSIPAdaptor::InternalStartTargetSession(Utils::CStringW& target)
{
    // The completed form is written back through the reference, so the caller goes on to use the
    // same address that the line is provisioned for.
    target = CompleteTarget(target);
    int line = StartSession(false);
    if (line < 0)
        return -1;
    return InternalProvisionConnection(target, line) ? line : -1;
}

// Returns the line that carries the call, or -1. The line number is what later operations take as
// the session id.
int CNQSIPAdaptor::StartSCSession(Utils::CStringW peerUri)
{
    Log().DebugH(Cat(), L"StartSCSession(feature URI= %ls).\n", W(peerUri));
    // Tested before a line is opened, so a refused address takes up no line.
    if (HasControlCharacter(peerUri)) {
        Log().ErrorSB(Cat(), "StartSCSession: the peer URI holds a control character; nothing is sent.\n");
        return -1;
    }
    int line = InternalStartTargetSession(peerUri);
    if (line < 0)
        return -1;
    // Converted only after InternalStartTargetSession, which has rewritten peerUri with its
    // scheme; an earlier conversion would call the address without it.
    Utils::CStringA uri = Utils::UnicodeToUTF8(W(peerUri));
    uint32_t result = LineMakeCall(m_UserInformation.m_sLineSetName.GetBuffer(), line, uri.GetBuffer(), nullptr, 0,
                                   nullptr, 0, -1, nullptr, nullptr, nullptr, 0, -1, false, false,
                                   m_nSignalingManagerId, false, false);
    if (NQSIP::IsError(result)) {
        Log().ErrorSB(Cat(), "StartSCSession: LineMakeCall() to %s failed.  Error: %s\n", uri.GetBuffer(),
                      ErrorText(result));
        return -1;
    }
    return line;
}

// Sends on the line the caller names in sessionId and opens none itself. Returns 0 when the
// message was handed over and 1 on failure, unlike StartSCSession, which returns a line.
int CNQSIPAdaptor::SendMsg(Utils::CStringW text, Utils::CStringW remoteUser, unsigned int sessionId, bool pageMode)
{
    Log().DebugH(Cat(), L"SendMsg(remote user= %ls, session id= %d).\n", W(remoteUser), static_cast<int>(sessionId));
    // Only the address is tested: the text travels as the body with an explicit length, so line
    // breaks in it are allowed.
    if (HasControlCharacter(remoteUser)) {
        Log().ErrorSB(Cat(), "SendMessage: the remote user holds a control character; nothing is sent.\n");
        return 1;
    }
    remoteUser = CompleteTarget(remoteUser);
    Utils::CStringA body = Utils::UnicodeToUTF8(W(text));
    sLMContent content;
    std::memset(&content, 0, sizeof content);
    std::snprintf(content.contentType, sizeof content.contentType, "%s", "text/html");
    // The content only points into body, which therefore has to stay alive and unchanged until the
    // line call below has returned.
    content.data = body.GetBuffer();
    // The length is that of the UTF-8 text, not of the wide one: "é" is one wide character but
    // counts as 2.
    content.length = body.GetLength();
    // The provisioning takes the completed address, so it has to follow CompleteTarget.
    if (!InternalProvisionConnection(remoteUser, static_cast<int>(sessionId)))
        return 1;
    Utils::CStringA uri = Utils::UnicodeToUTF8(W(remoteUser));
    char* lineSet = m_UserInformation.m_sLineSetName.GetBuffer();
    uint32_t result = pageMode ? LinePageMessage(lineSet, static_cast<int>(sessionId), uri.GetBuffer(), &content, 1,
                                             m_nSignalingManagerId)
                           : LineSessionMessage(lineSet, static_cast<int>(sessionId), uri.GetBuffer(), &content, 1,
                                                m_nSignalingManagerId);
    // Stricter than the IsError tests of the other operations here: any result but this one
    // success code counts as a failure, even one that is not an error.
    if (result != NQSIP::ConstructSuccess(1, 0, 0)) {
        Log().ErrorSB(Cat(), "SendMessage: Send message failed. Error= %s.\n", ErrorText(result));
        return 1;
    }
    return 0;
}

int CNQSIPAdaptor::AcceptControlRequest(unsigned int sessionId, bool completed, int statusCode)
{
    Log().DebugHSB(Cat(), "AcceptControlRequest(session id= %d).\n", static_cast<int>(sessionId));
    uint32_t result = LineAcceptControlRequest(m_UserInformation.m_sLineSetName.GetBuffer(),
                                               static_cast<int>(sessionId), completed, statusCode,
                                               m_nSignalingManagerId);
    if (NQSIP::IsError(result)) {
        Log().ErrorSB(Cat(), "AcceptControlRequest: LineAcceptControlRequest() has failed.  Error: %s\n",
                      ErrorText(result));
        return 1;
    }
    return 0;
}

int CNQSIPAdaptor::NotifyController(unsigned int sessionId, int statusCode, Utils::CStringW reason)
{
    Log().DebugHSB(Cat(), "NotifyController(session id= %d).\n", static_cast<int>(sessionId));
    // The reason ends the status line of the report's body: a line break would add lines to it.
    Utils::CStringA phrase = Utils::UnicodeToUTF8(W(reason));
    // Each break becomes one space, so the length stays the same: "Not\r\nFound" turns into "Not",
    // two spaces, "Found". Bytes of a multi-byte UTF-8 character are 0x80 or above and can't be
    // mistaken for a break.
    for (char* p = phrase.GetBuffer(); p != nullptr && *p != 0; ++p)
        if (*p == '\r' || *p == '\n')
            *p = ' ';
    uint32_t result = LineNotifyController(m_UserInformation.m_sLineSetName.GetBuffer(), static_cast<int>(sessionId),
                                           statusCode, phrase.GetBuffer(), m_nSignalingManagerId);
    if (NQSIP::IsError(result)) {
        Log().ErrorSB(Cat(), "CNQSIPAdaptor::NotifyController() has failed.  Error: %s\n", ErrorText(result));
        return 1;
    }
    return 0;
}

int CNQSIPAdaptor::SetSessionObserver(unsigned int observedSessionId, unsigned int observingSessionId)
{
    Log().DebugHSB(Cat(), "SetSessionObserver(nObservedSessionId= %d, nObservingSessionId= %d).\n",
                  static_cast<int>(observedSessionId), static_cast<int>(observingSessionId));
    // The observed line goes first and the observing one second. Both are plain integers, so the
    // compiler would not notice if they were swapped.
    uint32_t result = LineSetObservingLine(m_UserInformation.m_sLineSetName.GetBuffer(),
                                           static_cast<int>(observedSessionId), static_cast<int>(observingSessionId),
                                           m_nSignalingManagerId);
    if (NQSIP::IsError(result)) {
        Log().ErrorSB(Cat(), "CNQSIPAdaptor::SetSessionObserver: LineSetObservingLine() has failed.  Error: %s\n",
                      ErrorText(result));
        return 1;
    }
    return 0;
}

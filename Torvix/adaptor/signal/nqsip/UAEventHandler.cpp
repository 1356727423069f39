#include "adaptor/signal/nqsip/UAEventHandler.h"

#include <string>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "core/TextConversion.h"
#include "message/signal/SignalMessages.h"

using SignalAdaptor::EventsCategory;
using SignalAdaptor::ParseOrLog;

namespace {

Utils::CStringW Wide(const NQSIP::CStr& text)
{
    return Utils::UTF8ToUnicode(text.GetBuf() != nullptr ? text.GetBuf() : "");
}

} // namespace

CUAEventHandler::CUAEventHandler(IUAEventHandlerObserver* observer, IUAAdaptorHelper* helper, int signalMgrId)
    : m_pObserver(observer), m_pHelper(helper), m_nSignalMgrId(signalMgrId)
{
}

int CUAEventHandler::OnRegisterResponse(char* eventName, int eventType, char* data, int)
{
    int state = m_pHelper != nullptr ? m_pHelper->GetRegistrationState() : 0;
    SignalLog().DebugSB(EventsCategory(),
                        "OnRegisterResponse(id = %d, event name= %s, type= %d). Current registration state= %d.\n",
                        m_nSignalMgrId, eventName != nullptr ? eventName : "", eventType, state);
    CRegisterResponseEvent response;
    if (!ParseOrLog(response, data, "OnRegisterResponse"))
        return 0;
    Utils::CStringW userName = GetURLFromSIPURL(response.userName, true);
    if (state == 4 || state == 5) {
        if (response.expires == 0) {
            SignalLog().DebugSB(SignalLogCategory(),
                                "Register response with Expires:0 received when in registered state. This must "
                                "have been for a contact unregistration. Not reporting it to the appolication.\n");
            return 0;
        }
        Msg::CSignalRegisterResponseEvent event;
        event.targetId = m_nSignalMgrId;
        event.responseCode = response.responseCode;
        event.userName = userName;
        event.expires = response.expires;
        event.minExpires = response.minExpires;
        event.registrar = Wide(response.registrar);
        event.reason = Wide(response.reason);
        event.lineId = response.lineNumber;
        event.lineSetName = Wide(response.lineSetName);
        event.serverData = Wide(response.serverData);
        event.retryAfter = response.retryAfter;
        event.localTimeout = response.local;
        if (response.hour != -1 && response.minute != -1 && response.second != -1 && response.day != -1 &&
            response.month != -1 && response.year != -1)
            event.serverDate.SetUTCDateTime(response.hour, response.minute, response.second, response.day,
                                            response.month, response.year, 0);
        LoadStringArray(response.contacts.GetBuf(), event.contacts);
        SignalLog().DebugSB(EventsCategory(), "Registration response received. Line number= %d.\n",
                            response.lineNumber);
        if (event.responseCode == 423)
            event.expires = 0xFFFF;
        if (m_pObserver != nullptr)
            m_pObserver->OnSipSignalEvent(&event);
        return 1;
    }
    Msg::CSignalUnregisterResponseEvent event;
    event.targetId = m_nSignalMgrId;
    event.responseCode = response.responseCode;
    event.userName = userName;
    event.registrar = Wide(response.registrar);
    event.reason = Wide(response.reason);
    event.lineId = response.lineNumber;
    event.lineSetName = Wide(response.lineSetName);
    SignalLog().DebugSB(EventsCategory(), "Registration response received. Line number= %d.\n", response.lineNumber);
    if (m_pObserver != nullptr)
        m_pObserver->OnSipSignalEvent(&event);
    return 1;
}

int CUAEventHandler::OnRegisterRedirect(char* eventName, int eventType, char* data, int)
{
    SignalLog().DebugSB(EventsCategory(), "OnRegisterRedirect(event name= %s, type= %d).\n",
                        eventName != nullptr ? eventName : "", eventType);
    CRegisterRedirectEvent redirect;
    if (!ParseOrLog(redirect, data, "OnRegisterRedirect"))
        return 0;
    Msg::CSignalRegisterRedirectEvent event;
    event.targetId = m_nSignalMgrId;
    event.responseCode = redirect.responseCode;
    event.registrar = Wide(redirect.registrar);
    event.userName = GetURLFromSIPURL(redirect.userName, true);
    event.expires = redirect.expires;
    event.lineId = redirect.lineNumber;
    event.lineSetName = Wide(redirect.lineSetName);
    LoadStringArray(redirect.contacts.GetBuf(), event.contacts);
    SignalLog().DebugSB(EventsCategory(), "Redirect event received. Line number= %d.\n", redirect.lineNumber);
    if (m_pObserver != nullptr)
        m_pObserver->OnSipSignalEvent(&event);
    return 1;
}

#include "manager/presence/WatcherInfoSubscriber.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text) { return text.GetBuffer() ? text.GetBuffer() : L""; }

} // namespace

// Duration 0 means "not chosen yet" and makes the first StartSubscription read it from the
// configuration.
CWatcherInfoSubscriber::CWatcherInfoSubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId)
    : CSubscriptionMgr(signalingManagerId),
      m_PresenceSubsystem(ePresenceSubsystemWatcherInfo),
      m_nLineNumber(0),
      m_nDuration(0),
      m_pObserver(observer),
      m_strEventPackage(L"presence.winfo")
{
}

bool CWatcherInfoSubscriber::Initialize(ISignalInterface* signalInterface, int queueId)
{
    return CSubscriptionMgr::Initialize(signalInterface, queueId);
}

void CWatcherInfoSubscriber::InitializeResubscriptionTimer()
{
    m_ResubscriptionTimer.SetInfo(kResubscriptionTimerId, m_nQueueId, 0, L"Watcher-Info Resubscription Timer",
                                  m_nSignalingManagerId);
}

bool CWatcherInfoSubscriber::End() { return EndSubscription(); }

bool CWatcherInfoSubscriber::StartSubscription()
{
    Log().DebugH(kPresenceLogCategory, L"Start for watcher information().\n");
    // Set before the request goes out, because OnSignalNotification ignores everything that
    // arrives while the state is unregistered.
    m_nRegistrationState = eRegistrationRegisteredActive;
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    Utils::CStringW userUri = config ? config->GetCurrentUserSIPURI() : Utils::CStringW();
    Utils::CStringW server = config ? config->GetStringParameter(Config::ePresenceServerInUse, L"0.0.0.0")
                                    : Utils::CStringW(L"0.0.0.0");
    // Read only while it is 0, so a Min-Expires stored after a 423 survives the restart. Without a
    // configuration manager the duration is -1.
    if (m_nDuration == 0)
        m_nDuration = config ? config->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, -1) : -1;
    Utils::CURI uri(userUri);
    m_strSubscriptionURI.Format(L"%ls@%ls", Text(uri.GetHandle()), Text(server == L"0.0.0.0" ? uri.GetDomain() : server));
    // The current line goes into the call, and the value it leaves there is kept even on failure.
    // A caller that wants a fresh line must therefore set m_nLineNumber to 0 first, as the 423
    // handling does.
    unsigned int line = static_cast<unsigned int>(m_nLineNumber);
    int result = m_pSignalInterface ? m_pSignalInterface->StartSubscription(m_strSubscriptionURI, m_strEventPackage,
                                                                            m_nDuration, line)
                                    : 1;
    m_nLineNumber = static_cast<int>(line);
    if (result != 0) {
        Log().Error(kPresenceLogCategory, L"StartSubscriptionForWatcherInformation: Unable to subscribe for presence "
                                          L"watcher-info event package.\n");
        return false;
    }
    return true;
}

void CWatcherInfoSubscriber::ShutDown()
{
    // Line and state are settled before the observer is called, because the observer may delete
    // this object. Nothing may touch a member after that call.
    m_nLineNumber = 0;
    // A subscription ended while the user logs off is the last thing the logoff waited for.
    if (IsUnregistering())
        m_nRegistrationState = eRegistrationUnregistered;
    if (m_pObserver != nullptr)
        m_pObserver->OnSubsystemShutdown(m_PresenceSubsystem);
}

bool CWatcherInfoSubscriber::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    if (event == nullptr)
        return false;
    Log().DebugH(kPresenceLogCategory,
                 L"OnSignalSubscriptionResponse(line set name= %ls, line number= %d, response code= %d, expires= %d, "
                 L"reason= %ls).\n",
                 Text(event->lineSetName), event->lineId, event->responseCode, event->expires, Text(event->reason));
    // An unsubscription that was sent successfully keeps its line number, so its answer still
    // passes this test and can complete the logoff.
    if (event->lineId != m_nLineNumber)
        return false;
    // Also catches the answer to an unsubscription: ShutDown then turns unregistering into
    // unregistered. The return has to follow at once, since this object may be gone.
    if (event->expires < 1) {
        ShutDown();
        return false;
    }
    if (event->responseCode == 423) {
        m_nDuration = event->minExpires;
        // The line library resets a line whose first SUBSCRIBE was refused and takes no second
        // one on it: then the subscription starts again on a fresh line.
        if (!StartSubscription()) {
            m_nLineNumber = 0;
            StartSubscription();
        }
        return false;
    }
    if (event->responseCode == 200 || event->responseCode == 202) {
        Log().Debug(kPresenceLogCategory, L"Server supports watcher info event package.\n");
        return false;
    }
    Log().Debug(kPresenceLogCategory, L"Server does not support watcher info event package.\n");
    // With no line left, a later EndSubscription sends nothing and goes straight to unregistered.
    m_nLineNumber = 0;
    return false;
}

bool CWatcherInfoSubscriber::OnSignalNotification(Msg::CBaseMessage* message)
{
    auto* notification = dynamic_cast<Msg::CSignalPresenceWatcherInfoNotificationEvent*>(message);
    if (notification == nullptr)
        return false;
    Log().DebugH(kPresenceLogCategory, L"OnSignalWatcherInfoNotification(Number of attachments= %d).\n",
                 static_cast<int>(notification->attachments.GetSize()));
    // Stands before the "terminated" test, so a late final NOTIFY does not run ShutDown and call
    // the observer again once the subsystem is unregistered.
    if (IsUnregistered()) {
        Log().Error(kPresenceLogCategory, L"watcher-info notification is received in a wrong state: %ls. Ignoring it.\n",
                    Config::GetRegistrationStateString(m_nRegistrationState));
        return false;
    }
    if (notification->state == L"terminated") {
        ShutDown();
        return true;
    }
    // A NOTIFY without a body is valid and counts as handled; the lists from an earlier document
    // stay.
    if (notification->attachments.GetSize() == 0) {
        Log().DebugH(kPresenceLogCategory, L"OnSignalWatcherInfoNotification(): Watcher-info data is not available.\n");
        return true;
    }
    SipEvents::CWatcherInfoEvent document;
    // Only the first attachment is read. When it cannot be parsed, the function leaves before the
    // stored lists are replaced.
    if (!document.ParseXML(notification->attachments[0])) {
        Log().Error(kPresenceLogCategory, L"Unable to parse watcher-info notification.\n");
        return false;
    }
    m_arrWatcherLists = document.GetWatcherLists();
    Log().DebugH(kPresenceLogCategory,
                 L"watcher info: list version= %d, update type= %ls, schema= %ls, number of watcher info lists= %d.\n",
                 document.GetVersion(), Text(document.GetUpdateType()), Text(document.GetSchema()),
                 static_cast<int>(m_arrWatcherLists.GetSize()));
    SendPublishForPresenceWatcherAuthorization(document);
    return true;
}

// Loops over m_arrWatcherLists but takes the body and the pending count from the document, so the
// lists must have been filled from that same document just before. A document without lists sends
// nothing.
void CWatcherInfoSubscriber::SendPublishForPresenceWatcherAuthorization(SipEvents::CWatcherInfoEvent& document)
{
    for (unsigned int i = 0; i < m_arrWatcherLists.GetSize(); ++i) {
        const SipEvents::CWatcherList& list = m_arrWatcherLists[i];
        Log().DebugH(kPresenceLogCategory, L"watcher info: list: %d. Package= %ls.\n", static_cast<int>(i),
                     Text(list.m_strPackage));
        Log().DebugH(kPresenceLogCategory, L"watcher info: list: %d. Resource URI= %ls.\n", static_cast<int>(i),
                     Text(list.m_strResource));
        Log().DebugH(kPresenceLogCategory, L"watcher info: %d watchers in list id= %d.\n",
                     static_cast<int>(list.m_arrWatchers.GetSize()), static_cast<int>(i));
        for (unsigned int j = 0; j < list.m_arrWatchers.GetSize(); ++j) {
            const SipEvents::CWatcher& watcher = list.m_arrWatchers[j];
            Log().DebugH(kPresenceLogCategory,
                         L"watcher info: watcher: %d. id= %ls, status= %ls, event= %ls, display name= %ls, uri= %ls.\n",
                         static_cast<int>(j), Text(watcher.m_strId), Text(watcher.m_strStatus), Text(watcher.m_strEvent),
                         Text(watcher.m_strDisplayName), Text(watcher.m_strURI));
        }
        Utils::CStringW body = document.ConstructXML();
        // Watchers already decided need no answer; a PUBLISH goes out only while the document has
        // pending ones.
        if (document.GetNumberOfPendingWatchers() != 0 && m_pSignalInterface != nullptr) {
            // Expires 0: the facade sends neither body nor type, so no watcher is approved at the
            // server without the user's say.
            int line = -1;
            m_pSignalInterface->SendPublish(m_strSubscriptionURI, L"presence.wauth", 0, L"application/watcherinfo+xml",
                                            body, line);
        }
    }
}

bool CWatcherInfoSubscriber::EndSubscription()
{
    Log().DebugH(kPresenceLogCategory, L"End(). watcher-info session Id= %d\n", m_nLineNumber);
    CSubscriptionMgr::EndSubscription();
    // Nothing was subscribed, or the server refused it: no answer will come, so the state becomes
    // unregistered here instead of in ShutDown.
    if (m_nLineNumber == 0) {
        m_nRegistrationState = eRegistrationUnregistered;
        return true;
    }
    int result = m_pSignalInterface ? m_pSignalInterface->StartUnsubscription(m_strSubscriptionURI, m_strEventPackage,
                                                                              static_cast<unsigned int>(m_nLineNumber))
                                    : 1;
    // Unsubscribed: the logoff waits for the end of the subscription; failed: nothing to wait for.
    m_nRegistrationState = result == 0 ? eRegistrationUnregistering : eRegistrationUnregistered;
    if (result != 0)
        m_nLineNumber = 0;
    return result == 0;
}

} // namespace Control

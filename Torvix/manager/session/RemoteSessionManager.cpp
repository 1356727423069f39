/*
 * Follows the calls on bridged line appearances and reports them to the rest of the program as
 * remote sessions. Capabilities fill the lists of appearances and bridged users, and the end of
 * the endpoint download then starts the dialog subscription. Each notification is parsed and its
 * dialogs go one by one to OnDialog, which compares them with the local calls and the listed
 * remote sessions and then adds, updates or removes a session and posts the matching event. The
 * manager owns the listed sessions, and a pointer from a look-up is good only until that session
 * is removed.
 */
#include "manager/session/RemoteSessionManager.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "core/media/IMediaManager.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

// Message types this manager reacts to. Each is followed by a dynamic_cast, so a number that
// arrives with another class is passed over.
constexpr int kTypeDialogNotification = 802;
constexpr int kTypeRingerList = 108;
constexpr int kTypeCapabilities = 111;
constexpr int kTypeDownloadEnded = 317;
// The subscription borrows the registration states for its own phases: idle, ending and
// subscribed. Notifications are accepted in the last two only.
constexpr int kPhaseIdle = eRegistrationUnregistered;
constexpr int kPhaseEnding = eRegistrationUnregistering;
constexpr int kPhaseSubscribed = eRegistrationRegisteredActive;
constexpr int kDirectionInitiator = 1;
constexpr int kDirectionRecipient = 2;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

void Trace(const wchar_t* format, auto... args)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, format, args...);
}

// Without a bus the message is dropped and the caller is not told.
void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

Utils::CStringW Handle(const Utils::CStringW& address) { return Utils::CURI(address).GetHandle(); }

Utils::CStringW WithoutScheme(const Utils::CStringW& address) { return Utils::CURI(address).GetURIWithoutPrefix(); }

// The local user's id as the dialogs name it: the short-form id, else the account's user part.
Utils::CStringW LocalUserId()
{
    if (Cfg() == nullptr)
        return Utils::CStringW();
    Utils::CStringW shortForm = Cfg()->GetCurrentUserShortFormURI();
    if (!shortForm.IsEmpty())
        return Handle(shortForm);
    return Handle(Cfg()->GetCurrentUserSIPURI());
}

// A far-end target without a user part (a bare number or host) gets the user part "anonymous".
Utils::CStringW AnonymousTarget(const Utils::CStringW& target)
{
    // Both "2001" and "sip:2001" become "sip:anonymous@2001". An empty target, or one that already
    // has an "@", comes back unchanged.
    if (target.IsEmpty() || target.Find(L"@") >= 0)
        return target;
    const int colon = target.Find(L":");
    if (colon < 0)
        return L"sip:anonymous@" + target;
    return target.Left(static_cast<unsigned int>(colon + 1)) + L"anonymous@" + target.Right(static_cast<unsigned int>(colon + 1));
}

// The local states in which OnDialog keeps the dialog for later. A call that is still ringing in,
// has failed or is ending is not among them.
bool SavedLocalState(etSessionState state)
{
    switch (state) {
    case eSS_LINE_RESERVED:
    case eSS_STARTING:
    case eSS_JOINING:
    case eSS_RINGING:
    case eSS_ACTIVE:
    case eSS_HOLDING:
    case eSS_HELD:
    case eSS_UNHOLDING: return true;
    default: return false;
    }
}

} // namespace

CRemoteSessionManager::CRemoteSessionManager(int signalingManagerId)
    : CSubscriptionMgr(signalingManagerId), m_sEventPackage(kEventPackage)
{
}

// RemoveAll also posts an ended event for each session still listed. After End the list is empty,
// so nothing is announced twice.
CRemoteSessionManager::~CRemoteSessionManager() { RemoveAll(); }

bool CRemoteSessionManager::Initialize(CSessionManager* sessionManager, ISignalInterface* signalInterface,
                                       CSessionList* sessionList, int queueId)
{
    if (sessionManager == nullptr)
        return false;
    m_pSessionManager = sessionManager;
    m_pSessionList = sessionList;
    if (!CSubscriptionMgr::Initialize(signalInterface, queueId))
        return false;
    // Comes after the base has been given the queue id, because the timer's info carries
    // m_nQueueId.
    InitializeResubscriptionTimer();
    return true;
}

bool CRemoteSessionManager::End()
{
    // The guard timer is stopped and the sessions are reported as ended before the base shuts the
    // subscription down.
    CancelTransactionTimer();
    RemoveAll();
    return CSubscriptionMgr::End();
}

void CRemoteSessionManager::InitializeResubscriptionTimer()
{
    m_ResubscriptionTimer.Cancel();
    m_ResubscriptionTimer.SetInfo(kResubscriptionTimerId, m_nQueueId, 0, L"Remote Session Manager Resubscription Timer",
                                  m_nSignalingManagerId);
}

// ---- the subscription ---------------------------------------------------------------------------------

bool CRemoteSessionManager::StartSubscription()
{
    Trace(L"StartSubscription().\n");
    // Set before the request goes out, so that a notification arriving ahead of the response is
    // not ignored as unregistered.
    m_nRegistrationState = kPhaseSubscribed;
    if (Cfg() != nullptr) {
        m_sUserURI = Cfg()->GetCurrentUserSIPURI();
        // The configured duration, 86400 seconds by default, is used only while none is set. A
        // minimum taken over from a 423 answer stays and is used for later subscriptions.
        if (m_nDuration == 0)
            m_nDuration = Cfg()->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, 86400);
    }
    CancelTransactionTimer();
    // The guard timer runs only while an answer is awaited, and OnSignalSubscriptionResponse
    // cancels it. If the request cannot be sent at all, the end is reported at once, as no answer
    // will come.
    if (Subscribe(m_sUserURI, m_sEventPackage, m_nDuration, 2, -1)) {
        InitializeTransactionTimer(kSubscribeTimerId, L"remsession-subscribe-timer", kSubscribeGuardSeconds);
        StartTransactionTimer();
    } else {
        Log().Error(kSessionLogCategory, L"Unable to subscribe for dialog indication.\n");
        SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
    }
    if (GetNumOutboundSubscriptions() > 0)
        Trace(L"StartSubscription(): Dialog subscription session ID= %d.\n", GetOutboundSubscription(0)->m_nLineNumber);
    return true;
}

void CRemoteSessionManager::OnTimeoutResubscription() { StartSubscription(); }

bool CRemoteSessionManager::EndSubscription()
{
    // Read before the base ends its subscription, since the branches below depend on how things
    // stood on entry.
    const bool subscribed = GetNumOutboundSubscriptions() > 0;
    Trace(L"EndSubscription: Has active subscription= %d\n", subscribed ? 1 : 0);
    CancelTransactionTimer();
    CSubscriptionMgr::EndSubscription();
    if (!subscribed) {
        // With nothing to unsubscribe no response will follow, so the end is reported here.
        SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
    } else if (GetOutboundSubscription(0)->m_nLineNumber >= 0) {
        // A nonzero result means failure here, while Subscribe reports success with true. On
        // failure no answer can be expected, so the subscription information is removed locally.
        if (Unsubscribe(m_sUserURI, m_sEventPackage, 0) != 0) {
            Log().Trace(kSessionLogCategory, Utils::eLOG_WARNING,
                        L"EndSubscription: unable to unsubscribe from the dialog state; ended locally.\n");
            SendSubscriptionActivityEvent(kManagerName, eSubscriptionUnsubscribeFailed);
            OnSubscriptionEnded();
        }
    }
    // From here on the next subscribe response is read as the answer to the unsubscribe.
    m_nRegistrationState = kPhaseEnding;
    return true;
}

void CRemoteSessionManager::OnSubscriptionEnded()
{
    Trace(L"CRemoteSessionManager::OnSubscriptionEnded().\n");
    RemoveOutboundSubscriptionInfo(0);
    m_nRegistrationState = kPhaseIdle;
}

bool CRemoteSessionManager::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    const int code = event->responseCode;
    Trace(L"CRemoteSessionManager::OnSignalSubscriptionResponse(response code= %d).\n", code);
    CancelTransactionTimer();
    // While ending, the response closes the subscription whatever its code is; a failed
    // unsubscribe is only traced.
    if (m_nRegistrationState == kPhaseEnding) {
        if (code > 299)
            Trace(L"CRemoteSessionManager::OnSignalSubscriptionResponse: Unsubscribe has failed.\n");
        SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
        OnSubscriptionEnded();
        return false;
    }
    if (code == 200 || code == 202) {
        SendSubscriptionActivityEvent(kManagerName, eSubscriptionActive);
        return false;
    }
    // SIP 423 means that the requested interval is too brief. If 3600 was asked and the answer
    // names 7200 as its minimum, m_nDuration becomes 7200 and the subscription is not given up.
    if (code == 423) {
        m_nDuration = event->minExpires;
        return true;
    }
    Log().Error(kSessionLogCategory,
                L"CRemoteSessionManager::OnSignalSubscriptionResponse: subscription failed. Error code= %d.\n", code);
    OnSubscriptionEnded();
    SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
    return true;
}

// ---- configuration ------------------------------------------------------------------------------------

void CRemoteSessionManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr || message->messageCategory != Msg::ctCONFIG)
        return;
    Trace(L"CRemoteSessionManager::OnMessageReceived().\n");
    switch (message->messageType) {
    case kTypeRingerList:
        // An empty list is ignored and the last one stays in force. The message is copied because
        // IsRingerOnForBridgeUser reads it long after this call.
        if (auto* list = dynamic_cast<Msg::CRingerOnOffListUpdatedEvent*>(message);
            list != nullptr && list->ringerOnOffList.GetSize() > 0)
            m_pRingerList = std::make_unique<Msg::CRingerOnOffListUpdatedEvent>(*list);
        break;
    case kTypeCapabilities:
        if (auto* caps = dynamic_cast<Msg::CCapabilitiesUpdatedEvent*>(message))
            OnEventCapabilitiesUpdated(*caps);
        break;
    case kTypeDownloadEnded:
        // The subscription starts only when an appearance of another user is known, so the
        // capabilities must have been processed before the download ends.
        if (auto* ended = dynamic_cast<Msg::CRemoteDataDownloadEndedEvent*>(message);
            ended != nullptr && ended->type == L"EndpointInfo" && m_LineAppearances.GetSize() > 0)
            StartSubscription();
        break;
    default: break;
    }
}

void CRemoteSessionManager::OnEventCapabilitiesUpdated(const Msg::CCapabilitiesUpdatedEvent& event)
{
    // An update without appearances leaves the earlier lists as they are.
    if (event.lineAppearance.GetSize() == 0)
        return;
    Trace(L"CRemoteSessionManager::OnEventCapabilitiesUpdated: Processing line appearance information\n");
    Utils::CStringW own;
    if (Cfg() != nullptr) {
        // The own address is written as user@domain without a scheme, the form used for comparing
        // owners. Without a long-form address both parts come from the SIP account; otherwise the
        // short-form user is joined with the configured SIP domain.
        if (Cfg()->GetCurrentUserLongFormURI().IsEmpty()) {
            const Utils::CURI account(Cfg()->GetCurrentUserSIPURI());
            own = account.GetHandle() + L"@" + account.GetDomain();
        } else {
            own = Handle(Cfg()->GetCurrentUserShortFormURI()) + L"@" +
                  Cfg()->GetStringParameter(Config::eSipDomain, L"");
        }
    }
    m_BridgedUsers.RemoveAll();
    m_LineAppearances.RemoveAll();
    m_BridgedUsers.Add(own);
    // With the own address "+4930@example" the list also gets "4930@example", so that a document
    // naming the user without the plus is still recognised.
    if (own.Find(L"+") == 0) {
        Utils::CStringW plain = own;
        plain.Replace(L"+", L"");
        plain.Trim();
        m_BridgedUsers.Add(plain);
    }
    for (unsigned int i = 0; i < event.lineAppearance.GetSize(); ++i) {
        const Msg::CLineAppearance& appearance = event.lineAppearance[i];
        // The user's own appearances are left out of m_LineAppearances, though the own address
        // stays in m_BridgedUsers. The first list therefore tells whether there is any foreign
        // line to subscribe for.
        if (appearance.owner.IsEmpty() || appearance.owner == own)
            continue;
        m_LineAppearances.Add(appearance);
        // An owner with two appearances gives two entries in m_LineAppearances but only one in
        // m_BridgedUsers.
        bool known = false;
        for (unsigned int j = 0; j < m_BridgedUsers.GetSize() && !known; ++j)
            known = m_BridgedUsers[j] == appearance.owner;
        if (!known)
            m_BridgedUsers.Add(appearance.owner);
    }
}

bool CRemoteSessionManager::IsRingerOnForBridgeUser(const Utils::CStringW& user, int lineNumber) const
{
    // Ringing is the default: without a ringer list, or without a line number to look up, the call
    // rings. Once a list exists, the line must be found and have an entry set to "On".
    if (m_pRingerList == nullptr || lineNumber < 0)
        return true;
    const Msg::CLineAppearance* found = nullptr;
    // The line number alone is not enough, since different owners can have the same one; the user
    // part of the owner must match as well. The location found here is then compared with the
    // button number of the ringer entry.
    for (unsigned int i = 0; i < m_LineAppearances.GetSize() && found == nullptr; ++i)
        if (m_LineAppearances[i].id == lineNumber && Handle(m_LineAppearances[i].owner) == user)
            found = &m_LineAppearances[i];
    if (found == nullptr)
        return false;
    for (unsigned int i = 0; i < m_pRingerList->ringerOnOffList.GetSize(); ++i) {
        const Msg::CRingerOnOffData& entry = m_pRingerList->ringerOnOffList[i];
        if (entry.address == user && entry.buttonNumber == found->location && entry.onOffSet == L"On")
            return true;
    }
    return false;
}

// ---- look-ups and the list ----------------------------------------------------------------------------

CRemoteSession* CRemoteSessionManager::GetSessionFromSessionId(int id)
{
    const int index = FindSessionIndex(id);
    return index < 0 ? nullptr : m_Sessions[static_cast<unsigned int>(index)];
}

CRemoteSession* CRemoteSessionManager::GetSessionFromDialogId(const Utils::CStringW& dialogId)
{
    const int index = FindSessionIndex(dialogId);
    return index < 0 ? nullptr : m_Sessions[static_cast<unsigned int>(index)];
}

CRemoteSession* CRemoteSessionManager::GetIncomingSession()
{
    for (unsigned int i = 0; i < m_Sessions.GetSize(); ++i)
        if (m_Sessions[i]->IsIncoming())
            return m_Sessions[i];
    return nullptr;
}

CRemoteSession* CRemoteSessionManager::GetSessionFromLineInfo(int lineNumber, Utils::CStringW& owner)
{
    Trace(L"CRemoteSessionManager: GetSessionFromLineInfo(): Line id= %d, line owner= %ls.\n", lineNumber,
          owner.GetBuffer());
    if (lineNumber < 0)
        return nullptr;
    const bool localOwner =
        owner.IsEmpty() || (Cfg() != nullptr && Cfg()->AddressMatchesLocalUserIdentities(Handle(owner)));
    for (unsigned int i = 0; i < m_Sessions.GetSize(); ++i) {
        const SipEvents::CDialogInfo& dialog = m_Sessions[i]->GetDialogInfoRef();
        Trace(L"Proxy Session[index= %d]= local line id= %d, local owner= %ls, remote line id= %d, remote line owner= "
              L"%ls.\n",
              static_cast<int>(i), dialog.m_Local.m_nLine, dialog.m_Local.m_sIdentity.GetBuffer(), dialog.m_Remote.m_nLine,
              dialog.m_Remote.m_sIdentity.GetBuffer());
        if (dialog.m_Local.m_nLine == lineNumber && (localOwner || dialog.m_Local.m_sIdentity == owner))
            return m_Sessions[i];
    }
    Log().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                L"CRemoteSessionManager: GetSessionFromLineInfo(): Unable to locate remote session for line id= %d, "
                L"line owner= %ls.\n",
                lineNumber, owner.GetBuffer());
    return nullptr;
}

int CRemoteSessionManager::FindSessionIndex(int id) const
{
    for (unsigned int i = 0; i < m_Sessions.GetSize(); ++i)
        if (m_Sessions[i]->GetID() == id)
            return static_cast<int>(i);
    return -1;
}

int CRemoteSessionManager::FindSessionIndex(const Utils::CStringW& dialogId) const
{
    for (unsigned int i = 0; i < m_Sessions.GetSize(); ++i)
        if (m_Sessions[i]->GetDialogInfoRef().m_sId == dialogId)
            return static_cast<int>(i);
    return -1;
}

bool CRemoteSessionManager::AddSession(CRemoteSession& session)
{
    // The documents come from outside: however many calls they name, the list stays bounded.
    if (GetNumSessions() >= kMaxSessions) {
        Log().Error(kSessionLogCategory, L"AddSession: %d remote sessions are listed already; dialog %ls refused.\n",
                    GetNumSessions(), session.GetDialogInfoRef().m_sId.GetBuffer());
        return false;
    }
    // The list gets its own copy, which carries the same session id. The caller's object may go
    // out of scope, and its id still finds the listed one.
    m_Sessions.Add(new CRemoteSession(session));
    return true;
}

bool CRemoteSessionManager::UpdateSession(CRemoteSession& session)
{
    // Matched by dialog id, not session id. The assignment then replaces the whole record, session
    // id included.
    const int index = FindSessionIndex(session.GetDialogInfoRef().m_sId);
    if (index < 0)
        return false;
    *m_Sessions[static_cast<unsigned int>(index)] = session;
    return true;
}

bool CRemoteSessionManager::RemoveAt(int index)
{
    // Accepts the -1 of a failed FindSessionIndex, so the removers can pass their result on
    // unchecked.
    if (index < 0)
        return false;
    // The pointer is saved before its slot goes and deleted after, so the list never holds a
    // deleted session.
    CRemoteSession* session = m_Sessions[static_cast<unsigned int>(index)];
    m_Sessions.RemoveAt(static_cast<unsigned int>(index));
    delete session;
    return true;
}

bool CRemoteSessionManager::RemoveSession(int id) { return RemoveAt(FindSessionIndex(id)); }

bool CRemoteSessionManager::RemoveSession(const Utils::CStringW& dialogId) { return RemoveAt(FindSessionIndex(dialogId)); }

bool CRemoteSessionManager::RemoveSession(int lineNumber, const Utils::CStringW& owner)
{
    Trace(L"CRemoteSessionManager: RemoveSession(): Line id= %d, line owner= %ls.\n", lineNumber, owner.GetBuffer());
    // GetSessionFromLineInfo takes the owner by non-const reference, hence the copy.
    Utils::CStringW lineOwner = owner;
    if (CRemoteSession* session = GetSessionFromLineInfo(lineNumber, lineOwner))
        return RemoveSession(session->GetID());
    Log().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                L"CRemoteSessionManager: RemoveSession(): Unable to locate remote session for line id= %d, line owner= "
                L"%ls.\n",
                lineNumber, owner.GetBuffer());
    return false;
}

void CRemoteSessionManager::RemoveAll()
{
    // Each event is posted while its session still exists, because PostEnded reads the id, dialog
    // and tone from it.
    for (unsigned int i = 0; i < m_Sessions.GetSize(); ++i) {
        PostEnded(*m_Sessions[i]);
        delete m_Sessions[i];
    }
    m_Sessions.RemoveAll();
}

bool CRemoteSessionManager::UserIdentityExistsInBridgedUsersList(const Utils::CArray<Utils::CStringW>& identities) const
{
    for (unsigned int i = 0; i < identities.GetSize(); ++i) {
        // The bridged users are stored without a scheme, so "sip:2001@example" has to be compared
        // as "2001@example". One matching identity is enough.
        const Utils::CStringW address = WithoutScheme(identities[i]);
        for (unsigned int j = 0; j < m_BridgedUsers.GetSize(); ++j)
            if (m_BridgedUsers[j] == address)
                return true;
    }
    return false;
}

// Tells whether one of our own calls is already on the dialog's line. The line is looked up only
// if one of the document's entities is the given user; otherwise the answer is false.
bool CRemoteSessionManager::RemoteSessionAlreadyExistsForUserInDialog(const Utils::CStringW& user,
                                                                      const SipEvents::CDialogInfo& dialog,
                                                                      const Utils::CArray<Utils::CStringW>& entities)
{
    if (m_pSessionList == nullptr)
        return false;
    for (unsigned int i = 0; i < entities.GetSize(); ++i) {
        if (Handle(entities[i]) != user)
            continue;
        if (m_pSessionList->GetCallSessionFromLineAppearanceInformation(dialog.m_Local.m_nLine,
                                                                        dialog.m_Local.m_sIdentity) != nullptr)
            return true;
    }
    return false;
}

// ---- events -------------------------------------------------------------------------------------------

void CRemoteSessionManager::PostEnded(const CRemoteSession& session)
{
    Msg::CSessionEndedEvent ended;
    ended.targetId = m_nSignalingManagerId;
    ended.connectionId = session.GetID();
    // Whether the call counts as missed depends on the stored dialog still being early. Callers
    // must therefore post before they overwrite that dialog. The tone id goes along only in this
    // case.
    if (session.IsIncoming()) {
        ended.missed = true;
        ended.toneId = session.GetToneId();
        ended.hasToneId = true;
    }
    Post(ended);
}

void CRemoteSessionManager::PostCreated(const CRemoteSession& session, const wchar_t* subject)
{
    const SipEvents::CDialogInfo& dialog = session.GetDialogInfoRef();
    Msg::CSessionCreatedEvent created;
    created.connectionId = session.GetID();
    created.mediaType = L"audio";
    created.remoteAddress = session.GetRemoteUserURI();
    created.remoteUserName = session.GetRemoteUserDisplayName();
    created.remoteUserContactId = session.GetRemoteUserContactId();
    created.hasRemoteUserContactId = true;
    created.subject = subject;
    created.lineAppearanceId = dialog.m_Local.m_nLine;
    created.lineAppearanceOwner = dialog.m_Local.m_sIdentity;
    created.remoteSession = true;
    // The call counts as outgoing when the party on the bridged line is the initiator of the
    // dialog.
    created.outgoing = dialog.m_nDirection == kDirectionInitiator;
    Post(created);
}

void CRemoteSessionManager::PostHoldState(const CRemoteSession& session, int holdState)
{
    // Hold states 1 and 2 are both reported as held and 3 as resumed; any other value posts
    // nothing.
    if (holdState == 1 || holdState == 2) {
        Msg::CHeldEvent held;
        held.connectionId = session.GetID();
        Post(held);
    } else if (holdState == 3) {
        Msg::CUnheldEvent unheld;
        unheld.connectionId = session.GetID();
        Post(unheld);
    }
}

// ---- the dialog notifications -------------------------------------------------------------------------

bool CRemoteSessionManager::OnSignalNotification(Msg::CBaseMessage* message)
{
    if (message == nullptr || message->messageType != kTypeDialogNotification)
        return false;
    auto* notification = dynamic_cast<Msg::CSignalRemoteNotificationEvent*>(message);
    if (notification == nullptr)
        return false;
    const unsigned int bodies = notification->attachments.GetSize();
    Trace(L"OnSignalNotification: Number of attachments= %d\n", static_cast<int>(bodies));
    Trace(L"OnSignalNotification: Number of remote sessions= %d\n", GetNumSessions());
    // The ending phase is let through too, because a last notification may still arrive after the
    // unsubscribe.
    if (m_nRegistrationState != kPhaseSubscribed && m_nRegistrationState != kPhaseEnding) {
        Log().Error(kSessionLogCategory,
                    L"OnSignalNotification: Dialog state notification is received while unregistered. Ignoring it.\n");
        return false;
    }
    // The subscription itself has ended, so the attachments are not read. The listed remote
    // sessions stay as they are.
    if (notification->state == L"terminated") {
        Log().Trace(kSessionLogCategory, Utils::eLOG_NOTICE,
                    L"OnSignalNotification: dialog state subscription has been terminated.\n");
        if (!IsRegistered())
            SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
        OnSubscriptionEnded();
        return false;
    }
    if (bodies == 0)
        Trace(L"OnSignalNotification: No attachment is available.\n");
    for (unsigned int k = 0; k < bodies; ++k) {
        Trace(L"OnSignalNotification: Attachment[%d]= \n{\n\t%ls\n}.\n", static_cast<int>(k),
              notification->attachments[k].GetBuffer());
        SipEvents::CDialogStateEvent document;
        // An attachment that cannot be parsed, or that concerns an unknown entity, is skipped on
        // its own; the others in the same notification are still handled.
        if (!document.ParseXML(notification->attachments[k]))
            continue;
        if (!UserIdentityExistsInBridgedUsersList(document.m_Entities)) {
            Log().Error(kSessionLogCategory, L"OnSignalNotification: Dialog state notification is received about an "
                                             L"entity that is not known to the local application.\n");
            continue;
        }
        // OnDialog gets the dialog by reference and rewrites it in place, so the parsed document
        // is no longer in its received form afterwards.
        for (unsigned int d = 0; d < document.m_Dialogs.GetSize(); ++d)
            OnDialog(document.m_Dialogs[d], document.m_Entities);
    }
    return true;
}

// Applies one reported dialog. First the addresses are normalised, then a local call on the same
// line decides whether the report concerns us alone, then a saved dialog may take its place, and
// only after that is the remote session list changed.
void CRemoteSessionManager::OnDialog(SipEvents::CDialogInfo& dialog, const Utils::CArray<Utils::CStringW>& entities)
{
    // State 0 is no usable state. It also marks an empty m_SavedDialog, so such a dialog must not
    // get any further.
    if (dialog.m_nState == 0) {
        Log().Error(kSessionLogCategory, L"OnSignalNotification: dialog has an invalid state(%ls), just ignore it!!\n",
                    Config::GetCallStateString(0));
        return;
    }
    // Kept as an object because its user part is needed again for the ringer check. The identities
    // lose their scheme here, since the line look-ups and the contact search below use the plain
    // form.
    const Utils::CURI localURI(dialog.m_Local.m_sIdentity);
    dialog.m_Local.m_sIdentity = localURI.GetURIWithoutPrefix();
    dialog.m_Remote.m_sIdentity = WithoutScheme(dialog.m_Remote.m_sIdentity);
    dialog.m_Remote.m_sTarget = AnonymousTarget(dialog.m_Remote.m_sTarget);

    const int line = dialog.m_Local.m_nLine;
    Utils::CStringW owner = dialog.m_Local.m_sIdentity;
    CRemoteSession* remote = GetSessionFromLineInfo(line, owner);
    CBaseSession* local =
        m_pSessionList != nullptr ? m_pSessionList->GetCallSessionFromLineAppearanceInformation(line, owner) : nullptr;

    // A call of ours answered on the line: its dialog is kept for the terminated report of the
    // initiator leg that replaces it.
    if (remote == nullptr && local != nullptr &&
        (dialog.m_nState == CRemoteSession::kDialogEarly || dialog.m_nState == CRemoteSession::kDialogConfirmed) &&
        dialog.m_nDirection == kDirectionRecipient && SavedLocalState(local->GetState()))
        m_SavedDialog = dialog;

    // Stays true when our own call rings on this line. A new early dialog then raises no second
    // ringing, and a confirmed one means the call was answered elsewhere.
    bool incoming = false;
    if (line >= 0 && local != nullptr) {
        const etSessionState state = local->GetState();
        Trace(L"OnSignalNotification: Call state= %ls.\n", CSessionState::GetetSessionStateString(state));
        const wchar_t* kLocalLine =
            L"OnSignalNotification: { Line %d, User= %ls } is associated with a local session. Not reporting it as a "
            L"remote session.\n";
        // In this switch a break lets the report go on to the remote session list, while a return
        // leaves it to the local call alone.
        switch (state) {
        case eSS_INCOMING_RINGING:
            Trace(L"Incoming dialog state notification is associated with an incoming call. Creating the remote "
                  L"session object.\n");
            incoming = true;
            break;
        case eSS_FAILED:
            // A failed local call still occupies the line. It is ended first, unless the dialog
            // itself is over, so that the new dialog can be treated as remote.
            if (dialog.m_nState != CRemoteSession::kDialogTerminated && m_pSessionManager != nullptr)
                m_pSessionManager->EndFailedSession();
            break;
        case eSS_JOINING: {
            Utils::CStringW joinName = local->GetPropertyValue(L"sipJoinType", L"-1");
            // When a join of type "bridge" is under way, the terminated report must pass, so that
            // the remote session being bridged is removed. Other reports during a join belong to
            // the local call.
            if (dialog.m_nState == CRemoteSession::kDialogTerminated && joinName == L"bridge")
                break;
            Trace(kLocalLine, line, owner.GetBuffer());
            return;
        }
        case eSS_ENDING:
            Trace(L"OnSignalNotification: { Line %d, User= %ls } is associated with a local session in ENDING state, "
                  L"let's NOT ignore it, and let the remote session object be created.\n",
                  line, owner.GetBuffer());
            break;
        default: Trace(kLocalLine, line, owner.GetBuffer()); return;
        }
        // The failed call may have been cleared just now.
        local = m_pSessionList->GetCallSessionFromLineAppearanceInformation(line, owner);
    }

    if (local == nullptr && dialog.m_nState == CRemoteSession::kDialogTerminated &&
        dialog.m_nDirection == kDirectionInitiator && m_SavedDialog.m_nState != 0) {
        dialog = m_SavedDialog;
        m_SavedDialog.m_nDirection = 0;
        m_SavedDialog.m_nState = 0;
        m_SavedDialog.m_nHoldState = 0;
        m_SavedDialog.m_nAlertInfo = SipEvents::eAlertInternal;
    }
    // Both are looked up again, since the dialog may just have been replaced by the saved one,
    // with another line or owner.
    owner = dialog.m_Local.m_sIdentity;
    remote = GetSessionFromLineInfo(dialog.m_Local.m_nLine, owner);
    // A dialog without a line number is found again by its id: else each report of it would add
    // another session that no later report could end.
    if (remote == nullptr && dialog.m_Local.m_nLine < 0)
        remote = GetSessionFromDialogId(dialog.m_sId);

    if (remote == nullptr) {
        // The end of a call that was never listed, or was removed before, must not create a
        // session.
        if (dialog.m_nState == CRemoteSession::kDialogTerminated) {
            Trace(L"OnSignalNotification: Dialog terminated info is received for a non-existing remote session. "
                  L"Ignoring it...\n");
            return;
        }
        Trace(L"Adding new remote session (dialog id= %ls).\n", dialog.m_sId.GetBuffer());
        Trace(L"bIncomingSession= %d.\n", incoming ? 1 : 0);
        if (dialog.m_nState == CRemoteSession::kDialogEarly) {
            if (incoming)
                return; // the local call rings by itself
            // Compared by user part only, so the domain or scheme in which the far party is
            // written does not matter.
            const Utils::CStringW user = LocalUserId();
            // Our own call on the line, or a call from ourselves, is no bridged call to ring for.
            if (RemoteSessionAlreadyExistsForUserInDialog(user, dialog, entities) ||
                Handle(dialog.m_Remote.m_sIdentity) == user)
                return;
            CRemoteSession session(dialog);
            // The session is listed before its event is posted, so that a receiver can already
            // find it by the connection id. When the list is full nothing is announced.
            if (!AddSession(session))
                return;
            Msg::CIncomingSessionEvent event;
            event.targetId = m_nSignalingManagerId;
            event.connectionId = session.GetID();
            event.mediaType = L"audio";
            event.remoteAddress = session.GetRemoteUserURI();
            event.remoteUserName = session.GetRemoteUserDisplayName();
            event.remoteUserContactId = session.GetRemoteUserContactId();
            event.hasRemoteUserContactId = true;
            event.subject = L"incoming bridged call";
            event.remoteSession = true;
            event.lineAppearanceId = dialog.m_Local.m_nLine;
            event.lineAppearanceOwner = dialog.m_Local.m_sIdentity;
            // With the ringer off for this line the call is still announced, but with eAlert8, the
            // mode a no-ring dialog gets, in place of the dialog's own alert.
            event.ringMode = IsRingerOnForBridgeUser(localURI.GetHandle(), dialog.m_Local.m_nLine)
                                 ? static_cast<int>(session.GetAlertType())
                                 : static_cast<int>(Media::eAlert8);
            event.hasRingMode = true;
            Post(event);
            return;
        }
        // Reached for dialogs first seen as trying or confirmed, for instance when another user of
        // the line dials out or when the subscription starts during a call.
        CRemoteSession session(dialog);
        if (!AddSession(session))
            return;
        if (dialog.m_nState == CRemoteSession::kDialogConfirmed) {
            if (incoming) {
                // Our ringing call was taken by someone else on the line. The local call is only
                // marked; no created event is posted, although the remote session is now listed.
                // The cast gives null if the local call has gone.
                if (auto* call = dynamic_cast<CCallSession*>(local))
                    call->setCallAnsweredRemotely(true);
                return;
            }
            PostCreated(session, L"session answered by bridged user");
            // A call first seen while on hold needs the held event right after its creation. A
            // resumed state needs none here, as a new session is not taken for held.
            if (dialog.m_nHoldState == 1 || dialog.m_nHoldState == 2)
                PostHoldState(session, dialog.m_nHoldState);
            return;
        }
        PostCreated(session, L"session created by principal on bridged line appearance");
        return;
    }

    if (dialog.m_nState == CRemoteSession::kDialogTerminated) {
        Trace(L"Removing remote session (dialog id= %ls).\n", dialog.m_sId.GetBuffer());
        // Posted first, because RemoveSession deletes the object that remote points to.
        PostEnded(*remote);
        RemoveSession(remote->GetID());
        return;
    }
    Trace(L"Updating existing remote session (dialog id= %ls).\n", dialog.m_sId.GetBuffer());
    // Read now, because SetDialogInfo below overwrites the stored state that the later tests
    // depend on.
    const int previous = remote->GetDialogInfoRef().m_nState;
    // The principal took the ringing call back: the ringing one is missed, a new one starts. It
    // ends while its dialog is still early, so the event names it missed with its tone.
    const bool takenBack =
        previous == CRemoteSession::kDialogEarly && dialog.m_nState == CRemoteSession::kDialogTrying;
    if (takenBack)
        PostEnded(*remote);
    // The id, tone and ring mode survive this update; only the dialog and the contact found for it
    // change.
    remote->SetDialogInfo(dialog);
    bool kept = true;
    // The call was answered: receivers learn that it is established, then get the details of the
    // far party, which may differ from those first shown. A report that repeats confirmed does not
    // come through here.
    if ((previous == CRemoteSession::kDialogTrying || previous == CRemoteSession::kDialogEarly) &&
        dialog.m_nState == CRemoteSession::kDialogConfirmed) {
        Msg::CEstablishedEvent established;
        established.connectionId = remote->GetID();
        Post(established);
        Msg::CSessionUpdatedEvent updated;
        updated.connectionId = remote->GetID();
        updated.remoteAddress = remote->GetRemoteUserURI();
        updated.remoteUserName = remote->GetRemoteUserDisplayName();
        updated.remoteUserContactId = remote->GetRemoteUserContactId();
        updated.hasRemoteUserContactId = true;
        updated.remoteSession = true;
        Post(updated);
        if (m_pSessionManager != nullptr)
            m_pSessionManager->StopRemoteTone(*remote);
        remote->SetToneId(-1); // nothing plays for it any more
        remote->SetState(eSS_ACTIVE);
        if (m_pSessionManager != nullptr)
            m_pSessionManager->StartRinging();
    } else if (takenBack) {
        // This deletes the object behind remote, and kept then stops the hold report below from
        // touching it. The new session is built from the dialog, so it gets its own id and counts
        // as a separate call for receivers.
        RemoveSession(remote->GetID());
        kept = false;
        CRemoteSession session(dialog);
        if (AddSession(session))
            PostCreated(session, L"session created by principal on bridged line appearance");
    }
    // Runs for every confirmed report of a kept session, not just for the first. A later report
    // with hold state 1 posts a held event, and one with 3 an unheld event, while the session
    // stays the same.
    if (kept && dialog.m_nState == CRemoteSession::kDialogConfirmed)
        PostHoldState(*remote, dialog.m_nHoldState);
}

} // namespace Control

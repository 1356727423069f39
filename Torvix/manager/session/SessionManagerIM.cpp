// The session manager's instant messages: pager-mode sessions created, handed their texts, ended,
// and the answers to their MESSAGEs given to the session that sent them.

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigurationManager.h"
#include "manager/session/IMSession.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/SessionState.h"
#include "manager/signal/ISignalInterface.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kFailed = 1;
constexpr int kIMDisabled = 8;
constexpr int kSessionCreationFailed = 18;
constexpr int kNotSupported = 56;
// The most IM sessions a line keeps: senders come from outside, and each new one adds a session.
constexpr unsigned int kMaxIMSessions = 100;

Utils::CStringW WithoutScheme(const Utils::CStringW& address) { return Utils::CURI(address).GetURIWithoutPrefix(); }

} // namespace

int CSessionManager::StartIMSession(Utils::CStringW remoteUrl, Utils::CStringW displayName, CIMSession** session)
{
    if (!m_bIMEnabled || m_pSessionList == nullptr)
        return kIMDisabled;
    auto* created = new CIMSession(this, remoteUrl, displayName);
    created->MarkActive();
    m_pSessionList->m_aIMSessions.Add(created);
    if (session != nullptr)
        *session = created;
    return 0;
}

int CSessionManager::StartPagerModeIMSession(Utils::CStringW remoteUrl, Utils::CStringW displayName,
                                             CIMSession** session)
{
    if (!m_bIMEnabled || m_pSessionList == nullptr)
        return kIMDisabled;
    auto* created = new CIMPagerModeSession(this, this, remoteUrl, displayName);
    created->MarkActive();
    m_pSessionList->m_aIMSessions.Add(created);
    if (session != nullptr)
        *session = created;
    return 0;
}

int CSessionManager::SendIMMessage(int sessionId, Utils::CStringW text)
{
    if (!m_bIMEnabled)
        return kIMDisabled;
    CIMSession* session = m_pSessionList != nullptr ? m_pSessionList->FindIMSession(sessionId, false) : nullptr;
    if (session == nullptr)
        return kSessionNotFound;
    session->MarkActive();
    return session->Send(text) ? 0 : kFailed;
}

int CSessionManager::EndIMSession(int sessionId)
{
    // Out of the list before it ends, so that nothing its end reports finds it there.
    CIMSession* session = m_pSessionList != nullptr ? m_pSessionList->FindIMSession(sessionId, true) : nullptr;
    if (session == nullptr)
        return kSessionNotFound;
    session->End();
    delete session;
    return 0;
}

int CSessionManager::CreateIMSession(Msg::CCreateSessionRequest* request, CBaseSession** session)
{
    if (!m_bIMEnabled)
        return kNotSupported;
    Utils::CStringW address = request->remoteAddress;
    ConvertToURL(address);
    const Utils::CStringW self = Config::CConfigurationManager::Instance()->GetCurrentUserSIPURI();
    // Compared without the scheme, so that "alice@host" and "sip:alice@host" are the same user.
    if (WithoutScheme(address) == WithoutScheme(self)) {
        Log().Error(kSessionLogCategory, L"CreateIMSession(): an instant message to oneself is not sent.\n");
        return kSessionCreationFailed;
    }
    CIMSession* created = nullptr;
    const int result = StartPagerModeIMSession(address, Utils::CStringW(), &created);
    if (result != 0)
        return result;
    if (created->Start() < 0) {
        EndIMSession(created->GetSessionID());
        return kSessionCreationFailed;
    }
    *session = created;
    return 0;
}

void CSessionManager::DeliverIMMessageResponse(Msg::CSignalIMResponseEvent* event)
{
    if (event == nullptr || m_pSessionList == nullptr)
        return;
    Utils::CArray<CIMSession*>& sessions = m_pSessionList->m_aIMSessions;
    Utils::CSyncAutoLock guard(sessions.Lock());
    for (unsigned int i = 0; i < sessions.GetSize(); ++i) {
        if (sessions[i]->HasTheMessage(event->lineId)) {
            sessions[i]->ProcessIMResponse(event);
            return;
        }
    }
}

void CSessionManager::OnRequestSendIMMessage(Msg::CSendIMMessageRequest* request)
{
    Reached(L"OnRequestSendIMMessage");
    // With IM switched off nothing is sent, not even to an address: its answer would reach no one.
    if (!m_bIMEnabled)
        return;
    if (!request->remoteAddress.IsEmpty()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestSendIMMessage(). Send to= %ls\n",
                    static_cast<const wchar_t*>(request->remoteAddress));
        // A message to an address is sent by a session of its own that lives for this send only.
        CIMPagerModeSession once(this, this, request->remoteAddress, Utils::CStringW());
        once.Send(request->message);
        return;
    }
    if (request->connectionId < 0)
        return;
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestSendIMMessage(). Session id= %d\n",
                request->connectionId);
    SendIMMessage(request->connectionId, request->message);
}

// The fields of a received message that the session manager reads and rewrites, and which of the
// two signal events carried it.
struct CSessionManager::ReceivedIM {
    Utils::CStringW& from;
    const Utils::CStringW& fromName;
    Utils::CStringW& to;
    int& lineId;
    const Utils::CStringW& lineSetName;
    const Utils::CStringW& text;
    int type;
    bool sessionRequest;
};

// Returns the IM session that already talks with the sender, null when none does; the addresses
// are left in their plain form.
CIMSession* CSessionManager::SenderSession(ReceivedIM& message)
{
    if (m_pSignalInterface != nullptr) {
        message.from = m_pSignalInterface->GetURLFromSIPURL(message.from, false);
        message.to = m_pSignalInterface->GetURLFromSIPURL(message.to, false);
    }
    Utils::CArray<CIMSession*>& sessions = m_pSessionList->m_aIMSessions;
    Utils::CSyncAutoLock guard(sessions.Lock());
    for (unsigned int i = 0; i < sessions.GetSize(); ++i)
        if (sessions[i]->GetDestinationURL() == message.from)
            return sessions[i];
    return nullptr;
}

void CSessionManager::OnInstantMessage(Msg::CSignalPageMessageEvent* event)
{
    if (!m_bIMEnabled || event == nullptr)
        return;
    ReceivedIM message{event->from,        event->fromName, event->to,          event->lineId,
                       event->lineSetName, event->text,     event->messageType, false};
    ReceiveIM(message);
}

void CSessionManager::OnNewInstantMessageSession(Msg::CSignalIncomingIMSessionEvent* event)
{
    if (!m_bIMEnabled || event == nullptr)
        return;
    ReceivedIM message{event->from,        event->fromName, event->to,          event->lineId,
                       event->lineSetName, event->text,     event->messageType, true};
    ReceiveIM(message);
}

void CSessionManager::ReceiveIM(ReceivedIM& message)
{
    const bool opening = message.sessionRequest;
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                opening ? L"OnNewInstantMessageSession().\n" : L"OnInstantMessage().\n");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"%ls=  { from= %ls, fromname= %ls, to= %ls, line number= %d,\n\tline setname= %ls, text= %ls, media "
                L"type= %d. }\n",
                opening ? L"New IM session" : L"IM message", static_cast<const wchar_t*>(message.from),
                static_cast<const wchar_t*>(message.fromName), static_cast<const wchar_t*>(message.to),
                message.lineId, static_cast<const wchar_t*>(message.lineSetName),
                static_cast<const wchar_t*>(message.text), message.type);
    if (!m_bStarted || m_pSessionList == nullptr) {
        Log().Error(kSessionLogCategory,
                    opening ? L"Incoming IM session received while not started. Ignoring the session.\n"
                            : L"Incoming IM message received while not Started. Ignoring the session.\n");
        return;
    }
    if (CIMSession* known = SenderSession(message)) {
        // A session request moves the sender's session to its line; a page names the session it joined.
        if (opening)
            known->UpdateLineNumber(message.lineId);
        else
            message.lineId = known->GetSessionID();
        known->MarkActive();
        PostReceivedIM(known->GetSessionID(), message.text);
        return;
    }
    OpenReceivedIMSession(message);
}

void CSessionManager::OnIMSessionEnded(CIMSession& session)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnIMSessionEnded().\n");
    if (m_pSessionList == nullptr)
        return;
    Utils::CArray<CIMSession*>& sessions = m_pSessionList->m_aIMSessions;
    Utils::CSyncAutoLock guard(sessions.Lock());
    for (unsigned int i = 0; i < sessions.GetSize();) {
        if (sessions[i] != &session) {
            ++i;
            continue;
        }
        sessions.RemoveAt(i);
        delete &session;
        return;
    }
}

void CSessionManager::EndIdlestIMSession()
{
    int idlest = -1;
    unsigned int own = 0;
    {
        Utils::CArray<CIMSession*>& sessions = m_pSessionList->m_aIMSessions;
        Utils::CSyncAutoLock guard(sessions.Lock());
        unsigned long long oldest = 0;
        for (unsigned int i = 0; i < sessions.GetSize(); ++i) {
            CIMSession* session = sessions[i];
            if (session == nullptr || !OwnsSession(*session))
                continue;
            ++own;
            if (idlest < 0 || session->GetLastActivity() < oldest) {
                idlest = session->GetSessionID();
                oldest = session->GetLastActivity();
            }
        }
    }
    if (own < kMaxIMSessions || idlest < 0)
        return;
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"SM[%d]: %u IM sessions kept: ending session %d, idle longest, for a new sender.\n", m_nId, own, idlest);
    EndIMSession(idlest);
    GenerateSessionEndedEvent(idlest, Utils::CStringW());
}

void CSessionManager::OpenReceivedIMSession(const ReceivedIM& message)
{
    EndIdlestIMSession();
    auto* created = new CIMPagerModeSession(this, this, message.to, message.from, message.lineId, Utils::CStringW());
    created->MarkActive();
    m_pSessionList->m_aIMSessions.Add(created);
    Msg::CIncomingSessionEvent incoming;
    incoming.targetId = m_nId;
    incoming.connectionId = created->GetSessionID();
    incoming.mediaType = L"im";
    incoming.remoteAddress = created->GetDestinationURL();
    incoming.remoteUserName = created->GetRemoteUserDisplayName();
    if (created->GetAssociatedContactId() >= 0) {
        incoming.remoteUserContactId = created->GetAssociatedContactId();
        incoming.hasRemoteUserContactId = true;
    }
    Post(incoming);
    PostReceivedIM(created->GetSessionID(), message.text);
}

void CSessionManager::PostReceivedIM(int sessionId, const Utils::CStringW& text)
{
    Msg::CIMMessageReceivedEvent received;
    received.connectionId = sessionId;
    received.message = text;
    Post(received);
}

} // namespace Control

// The number dialled on the open line: the off-hook session becomes the call to it, an emergency
// call (placed anew in the Kelvane environment), or is ended when nothing was dialled.

#include <memory>

#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"
#include "manager/session/TelecommuterSession.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Utils::CStringW Setting(Config::etConfigParameter id)
{
    return Config::CConfigurationManager::Instance()->GetStringParameter(id, Utils::CStringW());
}

} // namespace

void CSessionManager::DigitsDialed(Utils::CStringW number, Utils::CStringW displayName)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"DigitsDialed(sNumber= %ls).\n",
                static_cast<const wchar_t*>(number));
    if (m_pTelecommuterSession != nullptr && m_pTelecommuterSession->GetTCSession() == nullptr) {
        DialThroughTelecommuter(number);
        return;
    }
    CCallSession* session = m_pOffHookSession;
    if (session == nullptr) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"DigitsDialed: Active session reference is not valid.\n");
        return;
    }
    if (number.IsEmpty()) {
        GenerateSessionEndedEvent(session->GetSessionID(), L"ended locally due to error");
        if (EndOffHookDialedSession() != 0)
            Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"DigitsDialed(): EndOffHookDialedSession() Failed.\n");
        JoinOffHookToTelecommuter();
        m_pOffHookSession = nullptr;
        return;
    }

    Msg::CSessionUpdatedEvent updated;
    updated.connectionId = session->GetSessionID();
    updated.remoteAddress = number;
    updated.inDialingState = true;
    const Utils::CStringW emergency = Setting(Config::eEmergencyNumber);
    const Utils::CStringW dialled = number;
    if (!emergency.IsEmpty() && number == emergency)
        session->SetEmergency(true);
    ConvertToURL(number);
    if (!emergency.IsEmpty() && number == emergency)
        session->SetEmergency(true);
    if (Config::CConfigurationManager::Instance()->GetIntParameter(Config::eEnableRemovePSTNAccessPrefix, 0) != 0 &&
        !m_bKelvaneEnvironment) {
        // Emergency, voicemail and messaging numbers are dialled exactly as configured.
        if (!session->IsEmergencySession() && dialled != Setting(Config::eMessagingAppPhoneNumber) &&
            dialled != Setting(Config::ePSTNVoicemailNumber))
            number = ApplyDialingRulesToNumber(number, false);
        const Utils::CStringW handle = GetHandle(number);
        if (handle != updated.remoteAddress)
            updated.remoteAddress = handle;
    }
    session->SetDestinationURL(number);
    session->SetRequestURL(number);
    session->SetRemoteUserDisplayName(displayName.IsEmpty() ? number : displayName);
    session->FindAssociatedContact();
    if (session->GetAssociatedContactId() != -1) {
        updated.remoteUserContactId = session->GetAssociatedContactId();
        updated.hasRemoteUserContactId = true;
        updated.remoteUserName = session->GetRemoteUserDisplayName();
    }
    Post(updated);

    if (session->IsEmergencySession() && m_bKelvaneEnvironment) {
        // The emergency call is placed anew, without the line reservation of the open line.
        const Utils::CStringW destination = session->GetDestinationURL();
        const Utils::CStringW name = session->GetRemoteUserDisplayName();
        const Utils::CStringW owner = session->GetLineAppearanceOwner();
        const int id = session->GetSessionID();
        m_pOffHookSession = nullptr;
        if (!session->End())
            Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"DigitsDialed(): EndOffHookDialedSession() Failed.\n");
        if (m_pSessionList != nullptr)
            m_pSessionList->RemoveCallSession(id);
        delete session;
        CCallSession* created = nullptr;
        if (StartCallSession(destination, name, -1, -1, owner, &created, Utils::CStringW(), 1, false, true, -1, nullptr,
                             false, false) == 0 &&
            created != nullptr)
            CallSessionAutoCreated(*created);
        return;
    }
    if (session->StartOffHook(false) < 0)
        Log().Error(kSessionLogCategory, L"Unable to start the call session.\n");
    JoinOffHookToTelecommuter();
    m_pOffHookSession = nullptr;
}

// Without its phone call yet, the telecommuter session keeps the number and places that call
// first; the number is dialled once the phone answers. The open line stays set meanwhile. Kept
// apart from DigitsDialed so that the call placed here runs on a shallow stack.
void CSessionManager::DialThroughTelecommuter(Utils::CStringW number)
{
    m_pTelecommuterSession->SetOutgoingParticipantTelNum(number);
    if (m_pOffHookSession != nullptr) {
        auto dialling = std::make_unique<Msg::CSessionUpdatedEvent>();
        dialling->connectionId = m_pOffHookSession->GetSessionID();
        ConvertToURL(number);
        dialling->remoteAddress = number;
        dialling->inDialingState = true;
        Post(*dialling);
    }
    StartTelecommuterSession(nullptr, kTelecommuterJoinAlert);
}

void CSessionManager::JoinOffHookToTelecommuter()
{
    if (m_pTelecommuterSession == nullptr || m_pOffHookSession == nullptr)
        return;
    m_pOffHookSession->SetLinkedSession(m_pTelecommuterSession->GetTCSession());
    m_pTelecommuterSession->JoinParticipant(m_pOffHookSession, false);
}

} // namespace Control

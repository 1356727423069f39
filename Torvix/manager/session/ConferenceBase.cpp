#include "manager/session/ConferenceBase.h"

#include "contact/ContactManager.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"

namespace Control {

using namespace CallSessionSupport;

CBaseConferenceSession::CBaseConferenceSession(IConferenceSessionObserver* conferenceObserver,
                                               ISessionObserver* sessionObserver, ISessionHelper* helper)
    : m_nConferenceID(GenerateSessionID()),
      m_pConferenceObserver(conferenceObserver),
      m_pSessionObserver(sessionObserver),
      m_pSessionHelper(helper)
{
    m_nDrawnID = m_nConferenceID;
    if (helper != nullptr)
        m_pSignalInterface = helper->GetSignalingInterface();
}

CBaseConferenceSession::~CBaseConferenceSession()
{
    EndSessionHistoryRecord();
    ReleaseSessionID(m_nDrawnID);
}

int CBaseConferenceSession::Start(Utils::CIPAddress&)
{
    if (m_pConferenceObserver == nullptr || m_pSessionObserver == nullptr || m_pSessionHelper == nullptr ||
        m_pSignalInterface == nullptr)
        return eConfNotInitialized;
    return eConfSuccess;
}

CConferenceParticipantResponse CBaseConferenceSession::AddParticipant(CConferenceParticipant&)
{
    CConferenceParticipantResponse response;
    response.m_eResult = eConfMethodNotSupported;
    return response;
}

bool CBaseConferenceSession::IsConferenceLeg(int sessionId) { return GetSessionFromID(sessionId) != nullptr; }

bool CBaseConferenceSession::HasLineID(int line) { return GetSessionFromLineID(line) != nullptr; }

CBaseSession* CBaseConferenceSession::GetSessionFromID(int sessionId)
{
    Utils::CSyncAutoLock guard(m_Participants.Lock());
    for (unsigned int i = 0; i < m_Participants.GetSize(); ++i) {
        CBaseSession* session = m_Participants[i].m_pSession;
        if (session != nullptr && session->GetSessionID() == sessionId)
            return session;
    }
    return nullptr;
}

CBaseSession* CBaseConferenceSession::GetSessionFromLineID(int line)
{
    Utils::CSyncAutoLock guard(m_Participants.Lock());
    for (unsigned int i = 0; i < m_Participants.GetSize(); ++i) {
        CBaseSession* session = m_Participants[i].m_pSession;
        if (session != nullptr && session->GetUALineID() == line)
            return session;
    }
    return nullptr;
}

int CBaseConferenceSession::GetParticipantIndexFromSessionID(int sessionId)
{
    Utils::CSyncAutoLock guard(m_Participants.Lock());
    for (unsigned int i = 0; i < m_Participants.GetSize(); ++i)
        if (m_Participants[i].m_nSessionID == sessionId)
            return static_cast<int>(i);
    return -1;
}

bool CBaseConferenceSession::RemoveConferenceLeg(int sessionId)
{
    const int index = GetParticipantIndexFromSessionID(sessionId);
    if (index < 0) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"RemoveConferenceLeg: session id= %d is not found.\n",
                       sessionId);
        return false;
    }
    RemoveParticipantFromArray(index);
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"RemoveConferenceLeg: session id= %d has been removed.\n",
                   sessionId);
    return true;
}

void CBaseConferenceSession::AddParticipantToArray(const CConferenceParticipant& participant)
{
    m_Participants.Add(participant);
}

void CBaseConferenceSession::RemoveParticipantFromArray(int index)
{
    Utils::CSyncAutoLock guard(m_Participants.Lock());
    if (index < 0 || static_cast<unsigned int>(index) >= m_Participants.GetSize())
        return;
    if (m_History.callHistoryId > 0)
        RecordParticipantRemoval(m_Participants[static_cast<unsigned int>(index)]);
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CONF[%d]: RemoveParticipantFromArray: Removing element at index %d.\n", m_nConferenceID, index);
    m_Participants.RemoveAt(static_cast<unsigned int>(index));
}

void CBaseConferenceSession::ClearParticipantArray()
{
    Utils::CSyncAutoLock guard(m_Participants.Lock());
    if (m_History.callHistoryId > 0)
        for (unsigned int i = 0; i < m_Participants.GetSize(); ++i)
            RecordParticipantRemoval(m_Participants[i]);
    m_Participants.RemoveAll();
}

int CBaseConferenceSession::GetJoinedParticipantCount()
{
    Utils::CSyncAutoLock guard(m_Participants.Lock());
    int joined = 0;
    for (unsigned int i = 0; i < m_Participants.GetSize(); ++i)
        if (m_Participants[i].m_bJoined)
            ++joined;
    return joined;
}

int CBaseConferenceSession::FindAssociatedContact(Utils::CStringW address, Utils::CStringW& name)
{
    Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
    if (contacts == nullptr)
        return -1;
    Msg::CContact contact;
    contact.id = -1;
    contact.URI = Utils::CURI(address).GetHandle();
    contacts->GetContactFromHandle(contact);
    if (contact.id == -1)
        return -1;
    if (!contact.firstName.IsEmpty() && !contact.lastName.IsEmpty())
        name = contact.firstName + L" " + contact.lastName;
    else if (!contact.lastName.IsEmpty())
        name = contact.lastName;
    else
        name = contact.firstName;
    return contact.id;
}

} // namespace Control

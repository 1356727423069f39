#include "manager/session/SessionList.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigurationManager.h"
#include "manager/session/Sessions.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Visits the entries under the array's own lock, so that an entry appended or taken out by the
// signalling thread meanwhile never shifts the walk (indexing past the end would append).
template <class T, class F>
T* FirstOf(const Utils::CArray<T*>& array, F&& test)
{
    Utils::CSyncAutoLock guard(array.Lock());
    const unsigned int size = array.GetSize();
    for (unsigned int i = 0; i < size; ++i) {
        T* entry = array[i];
        if (entry != nullptr && test(*entry))
            return entry;
    }
    return nullptr;
}

template <class T, class F>
int IndexOf(const Utils::CArray<T*>& array, F&& test)
{
    Utils::CSyncAutoLock guard(array.Lock());
    const unsigned int size = array.GetSize();
    for (unsigned int i = 0; i < size; ++i) {
        T* entry = array[i];
        if (entry != nullptr && test(*entry))
            return static_cast<int>(i);
    }
    return -1;
}

template <class T, class F>
int CountOf(const Utils::CArray<T*>& array, F&& test)
{
    int count = 0;
    FirstOf(array, [&](T& entry) {
        count += test(entry) ? 1 : 0;
        return false;
    });
    return count;
}

template <class T>
T* TakeAt(Utils::CArray<T*>& array, int index)
{
    if (index < 0)
        return nullptr;
    T* entry = array[static_cast<unsigned int>(index)];
    array.RemoveAt(static_cast<unsigned int>(index));
    return entry;
}

bool IsBusy(etSessionState state)
{
    switch (state) {
    case eSS_LINE_RESERVED:
    case eSS_RINGING:
    case eSS_ACTIVE:
    case eSS_HOLDING:
    case eSS_HELD:
    case eSS_UNHOLDING:
    case eSS_ADDING_VIDEO:
    case eSS_REMOVING_VIDEO:
    case eSS_PAUSING_VIDEO:
    case eSS_UNPAUSING_VIDEO:
    case eSS_TRANSFERRING:
        return true;
    default:
        return false;
    }
}

} // namespace

CSessionList::CSessionList() { RemoveAll(); }

CSessionList::~CSessionList() { RemoveAll(); }

void CSessionList::RemoveAll()
{
    Utils::CSyncAutoLock guard(m_Lock);
    auto drain = [](auto& array) {
        Utils::CSyncAutoLock arrayGuard(array.Lock());
        for (unsigned int i = 0; i < array.GetSize(); ++i)
            delete array[i];
        array.RemoveAll();
    };
    drain(m_aCallSessions);
    drain(m_aIMSessions);
    drain(m_aConferenceSessions);
}

int CSessionList::GetIMSessionIndex(int sessionId)
{
    return IndexOf(m_aIMSessions, [&](CIMSession& s) { return s.GetSessionID() == sessionId; });
}

CIMSession* CSessionList::FindIMSession(int sessionId, bool remove)
{
    Utils::CSyncAutoLock guard(m_aIMSessions.Lock());
    const int index = GetIMSessionIndex(sessionId);
    if (index < 0)
        return nullptr;
    return remove ? TakeAt(m_aIMSessions, index) : m_aIMSessions[static_cast<unsigned int>(index)];
}

int CSessionList::GetCallSessionIndex(int sessionId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return IndexOf(m_aCallSessions, [&](CCallSession& s) { return s.GetSessionID() == sessionId; });
}

int CSessionList::GetConferenceSessionIndex(int conferenceId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return IndexOf(m_aConferenceSessions,
                   [&](CBaseConferenceSession& c) { return c.GetConferenceID() == conferenceId; });
}

CCallSession* CSessionList::FindCallSession(int sessionId, bool remove)
{
    if (sessionId == -1)
        return nullptr;
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CSyncAutoLock arrayGuard(m_aCallSessions.Lock());
    const int index = GetCallSessionIndex(sessionId);
    if (index < 0)
        return nullptr;
    return remove ? TakeAt(m_aCallSessions, index) : m_aCallSessions[static_cast<unsigned int>(index)];
}

CBaseSession* CSessionList::FindSession(int sessionId, bool remove)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (CCallSession* call = FindCallSession(sessionId, remove))
        return call;
    return FindIMSession(sessionId, remove);
}

CBaseSession* CSessionList::FindSessionFromLineID(int line)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (CCallSession* call = FirstOf(m_aCallSessions, [&](CCallSession& s) { return s.GetUALineID() == line; }))
        return call;
    return FirstOf(m_aIMSessions, [&](CIMSession& s) { return s.GetUALineID() == line; });
}

CCallSession* CSessionList::FindEmergencyCallSession()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aCallSessions, [](CCallSession& s) { return s.IsEmergencySession(); });
}

CCallSession* CSessionList::FindCallSessionInEditDialing()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aCallSessions, [](CCallSession& s) { return s.IsInEditDialing(); });
}

CCallSession* CSessionList::FindCallSessionWithProperty(Utils::CStringW name)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aCallSessions, [&](CCallSession& s) { return s.IsPropertyInSession(name); });
}

CBaseSession* CSessionList::GetCallSessionFromLineAppearanceInformation(int appearanceId,
                                                                        const Utils::CStringW& owner)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"GetCallSessionFromLineAppearanceInformation(line = %d, owner= %ls).\n", appearanceId,
                static_cast<const wchar_t*>(owner));
    bool local = owner.IsEmpty();
    if (!local) {
        Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
        local = config != nullptr && config->AddressMatchesLocalUserIdentities(Utils::CURI(owner).GetHandle());
    }
    CCallSession* call = FirstOf(m_aCallSessions, [&](CCallSession& s) {
        const Utils::CStringW sessionOwner = s.GetLineAppearanceOwner();
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"GetCallSessionFromLineAppearanceInformation: Call[%d]: line = %d, owner= %ls.\n",
                    s.GetSessionID(), s.GetLineAppearanceId(), static_cast<const wchar_t*>(sessionOwner));
        return s.GetLineAppearanceId() == appearanceId && (local || sessionOwner == owner);
    });
    if (call != nullptr)
        return call;
    CBaseSession* found = nullptr;
    FirstOf(m_aConferenceSessions, [&](CBaseConferenceSession& c) {
        found = c.GetSessionFromLineInformation(appearanceId, owner);
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    found != nullptr
                        ? L"GetCallSessionFromLineAppearanceInformation: Conference[%d] owns line = %d, owner= %ls.\n"
                        : L"GetCallSessionFromLineAppearanceInformation: Conference[%d] does not own line = %d, owner= %ls.\n",
                    c.GetConferenceID(), appearanceId, static_cast<const wchar_t*>(owner));
        return found != nullptr;
    });
    return found;
}

CBaseConferenceSession* CSessionList::FindConferenceFromConferenceID(int conferenceId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aConferenceSessions,
                   [&](CBaseConferenceSession& c) { return c.GetConferenceID() == conferenceId; });
}

CBaseConferenceSession* CSessionList::FindConferenceFromConferenceIDString(Utils::CStringW id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aConferenceSessions, [&](CBaseConferenceSession& c) { return c.GetConferenceIDString() == id; });
}

CBaseConferenceSession* CSessionList::FindConferenceFromUALineID(int line)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aConferenceSessions, [&](CBaseConferenceSession& c) { return c.HasLineID(line); });
}

CBaseConferenceSession* CSessionList::FindConferenceFromSubscriptionId(int subscriptionId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aConferenceSessions,
                   [&](CBaseConferenceSession& c) { return c.HasSubscriptionSession(subscriptionId); });
}

CBaseConferenceSession* CSessionList::GetActiveConferenceSession()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aConferenceSessions, [](CBaseConferenceSession& c) { return c.GetState() == eSS_ACTIVE; });
}

CCallSession* CSessionList::GetRingingOutgoingCallSession()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aCallSessions,
                   [](CCallSession& s) { return s.GetState() == eSS_RINGING || s.GetState() == eSS_STARTING; });
}

CCallSession* CSessionList::GetActiveCallSession(bool withEarlyMedia)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aCallSessions, [&](CCallSession& s) {
        switch (s.GetState()) {
        case eSS_ACTIVE:
            return true;
        case eSS_RINGING:
            if (withEarlyMedia && s.IsEarlyMediaSet() && !s.IsHoldRequestedWhileRinging()) {
                Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                            L"GetActiveCallSession: Session[%d] is in 'ringing' state with early media.\n",
                            s.GetSessionID());
                return true;
            }
            return false;
        case eSS_STARTING:
            Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                        L"GetActiveCallSession: Session[%d] is in 'starting' state.\n", s.GetSessionID());
            return true;
        case eSS_LINE_RESERVING_DIGIT_STRING_COMPLETE:
            Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                        L"GetActiveCallSession: Session[%d] is in 'dialstring complete but line reserving' state.\n",
                        s.GetSessionID());
            return true;
        default:
            return false;
        }
    });
}

CCallSession* CSessionList::GetFailedCallSession(int reason)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aCallSessions, [&](CCallSession& s) {
        return (s.GetState() == eSS_INACTIVE || s.GetState() == eSS_FAILED) && s.GetFailureReason() == reason;
    });
}

bool CSessionList::HasActiveCallSession()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return FirstOf(m_aCallSessions, [](CCallSession& s) { return s.GetState() == eSS_ACTIVE; }) != nullptr;
}

bool CSessionList::IsSessionInState(etSessionState state)
{
    return GetNumSessions(state) > 0;
}

int CSessionList::GetNumSessions(etSessionState state)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return CountOf(m_aCallSessions, [&](CCallSession& s) { return s.GetState() == state; }) +
           CountOf(m_aConferenceSessions, [&](CBaseConferenceSession& c) { return c.GetState() == state; });
}

bool CSessionList::GetActiveSessions(CBaseSession* exclude)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (FirstOf(m_aCallSessions, [&](CCallSession& s) { return &s != exclude && IsBusy(s.GetState()); }) != nullptr)
        return true;
    return FirstOf(m_aConferenceSessions, [](CBaseConferenceSession& c) { return IsBusy(c.GetState()); }) != nullptr;
}

bool CSessionList::IsCurrentlyOnCall(ISignalInterface* signal)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const int count =
        CountOf(m_aCallSessions,
                [&](CCallSession& s) { return s.GetState() != eSS_INACTIVE && s.GetSignalingInterface() == signal; }) +
        CountOf(m_aConferenceSessions, [&](CBaseConferenceSession& c) {
            return c.GetState() != eSS_INACTIVE && c.GetSignalingInterface() == signal;
        });
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Number of active call sessions: %d.\n", count);
    return count > 0;
}

bool CSessionList::IsCurrentlyOnActiveCall()
{
    auto inCall = [](etSessionState state) {
        return state != eSS_INACTIVE && state != eSS_INCOMING_RINGING && state != eSS_HELD && state != eSS_FAILED;
    };
    Utils::CSyncAutoLock guard(m_Lock);
    const int count = CountOf(m_aCallSessions, [&](CCallSession& s) { return inCall(s.GetState()); }) +
                      CountOf(m_aConferenceSessions, [&](CBaseConferenceSession& c) { return inCall(c.GetState()); });
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Number of active call sessions: %d.\n", count);
    return count > 0;
}

bool CSessionList::RemoveCallSession(int sessionId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CSyncAutoLock arrayGuard(m_aCallSessions.Lock());
    if (TakeAt(m_aCallSessions, GetCallSessionIndex(sessionId)) == nullptr) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"RemoveCallSession: Session (id= %d) can not be found.\n",
                    sessionId);
        return false;
    }
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"RemoveCallSession: Session (id= %d) has been removed.\n",
                sessionId);
    return true;
}

bool CSessionList::RemoveConferenceSession(int conferenceId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CSyncAutoLock arrayGuard(m_aConferenceSessions.Lock());
    if (TakeAt(m_aConferenceSessions, GetConferenceSessionIndex(conferenceId)) == nullptr) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"RemoveConferenceSession: Conference (id= %d) cannot be found.\n", conferenceId);
        return false;
    }
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"RemoveConferenceSession: Conference (id= %d) has been removed.\n", conferenceId);
    return true;
}

} // namespace Control

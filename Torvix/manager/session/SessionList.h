#pragma once
// The process-wide registry of call sessions, instant-message sessions and conferences of every
// signalling line. It finds, counts, tests and removes; the session managers append to its arrays
// and take entries out. Every lookup answers the first match in entry order. Whatever is still
// entered when the list goes is deleted with it.

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "manager/session/SessionState.h"

class ISignalInterface;

namespace Control {

class CBaseSession;
class CCallSession;
class CIMSession;
class CBaseConferenceSession;

class CSessionList {
public:
    CSessionList();
    CSessionList(const CSessionList&) = delete;
    CSessionList& operator=(const CSessionList&) = delete;
    virtual ~CSessionList();

    // Deletes every session and conference still entered.
    void RemoveAll();

    bool HasCallSessions() const { return !m_aCallSessions.IsEmpty(); }
    bool HasIMSessions() const { return !m_aIMSessions.IsEmpty(); }
    bool HasConferenceSessions() const { return !m_aConferenceSessions.IsEmpty(); }
    bool HasSessions() const { return HasIMSessions() || HasCallSessions(); }
    int GetNumBasicCallSessions() const { return static_cast<int>(m_aCallSessions.GetSize()); }
    int GetNumIMSessions() const { return static_cast<int>(m_aIMSessions.GetSize()); }
    int GetIMSessionIndex(int sessionId);
    CIMSession* FindIMSession(int sessionId, bool remove);

    int GetCallSessionIndex(int sessionId);
    int GetConferenceSessionIndex(int conferenceId);
    CCallSession* FindCallSession(int sessionId, bool remove);
    CBaseSession* FindSession(int sessionId, bool remove);
    CBaseSession* FindSessionFromLineID(int line);
    CCallSession* FindEmergencyCallSession();
    CCallSession* FindCallSessionInEditDialing();
    CCallSession* FindCallSessionWithProperty(Utils::CStringW name);
    CBaseSession* GetCallSessionFromLineAppearanceInformation(int appearanceId, const Utils::CStringW& owner);
    CBaseConferenceSession* FindConferenceFromConferenceID(int conferenceId);
    CBaseConferenceSession* FindConferenceFromConferenceIDString(Utils::CStringW id);
    CBaseConferenceSession* FindConferenceFromUALineID(int line);
    CBaseConferenceSession* FindConferenceFromSubscriptionId(int subscriptionId);
    CBaseConferenceSession* GetActiveConferenceSession();
    CCallSession* GetRingingOutgoingCallSession();
    CCallSession* GetActiveCallSession(bool withEarlyMedia);
    CCallSession* GetFailedCallSession(int reason);
    bool HasActiveCallSession();
    bool IsSessionInState(etSessionState state);
    int GetNumSessions(etSessionState state);
    // Some call other than the one left out (may be null), or some conference, is busy.
    bool GetActiveSessions(CBaseSession* exclude);
    bool IsCurrentlyOnCall(ISignalInterface* signal);
    bool IsCurrentlyOnActiveCall();

    bool RemoveCallSession(int sessionId);
    bool RemoveConferenceSession(int conferenceId);

    Utils::CArray<CCallSession*> m_aCallSessions;
    Utils::CArray<CIMSession*> m_aIMSessions;
    Utils::CArray<CBaseConferenceSession*> m_aConferenceSessions;

private:
    Utils::CSyncLock m_Lock;
};

} // namespace Control

#pragma once
// The kinds of session that the session list holds, as far as the list and the session manager
// ask them: the call session, the instant-message session and the conference base. The call
// flows fill these classes in; what is here are the queries and steps the manager relies on, with
// the answers of a session that has done nothing yet.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/session/BaseSession.h"
#include "manager/session/CallSession.h"
#include "manager/session/IMSession.h"

namespace Msg {
class CSessionEndedEvent;
}

namespace Control {

// One leg of a conference.
class CConferenceParticipant {
public:
    CCallSession* m_pSession = nullptr;
    Utils::CStringW m_strDisplayName;
};

// The conference base: conferences keep their own id and state, and are not sessions.
class CBaseConferenceSession {
public:
    CBaseConferenceSession();
    CBaseConferenceSession(const CBaseConferenceSession&) = delete;
    CBaseConferenceSession& operator=(const CBaseConferenceSession&) = delete;
    virtual ~CBaseConferenceSession();

    int GetConferenceID() const { return m_nConferenceID; }
    Utils::CStringW GetConferenceIDString() const { return m_strConferenceID; }
    etSessionState GetState() const { return m_State.GetState(); }
    void SetState(etSessionState state) { m_State.SetState(state); }
    ISignalInterface* GetSignalingInterface() const { return m_pSignalInterface; }
    void SetPreservedCall(bool preserved) { m_bPreservedCall = preserved; }
    bool IsPreservedCall() const { return m_bPreservedCall; }

    virtual bool HasLineID(int line) const { return line >= 0 && line == m_nUALineID; }
    // Only client-driven conferences hold a conference-event subscription.
    virtual bool HasSubscriptionSession(int) const { return false; }
    virtual CBaseSession* GetSessionFromLineInformation(int, const Utils::CStringW&) { return nullptr; }
    virtual void OnSignalingEvent(Msg::CSignalBaseEvent*) {}
    virtual bool End() { return true; }
    virtual void SignalingLinkRecovered() {}
    virtual void SignalingLinkFailed() {}
    virtual void OnEventDigitPressed(wchar_t, bool) {}
    virtual void OnEventDigitReleased(wchar_t) {}
    virtual int GetJoinedParticipantCount() const { return static_cast<int>(m_aParticipants.GetSize()); }
    virtual Utils::CArray<CConferenceParticipant> GetParticipants() const { return m_aParticipants; }
    // The conference's own call to the server (server-hosted conferences), null otherwise.
    virtual CCallSession* GetConferenceSession() { return nullptr; }
    virtual unsigned long GetStartTime() const { return 0; }
    // Whether a call is one of the conference's legs, and letting go of it.
    virtual bool IsConferenceLeg(int) const { return false; }
    virtual void RemoveConferenceLeg(int) {}
    virtual void JoinFailed(int) {}
    // The call or conference to resume once a hold made on its behalf completes (-1 none).
    virtual int GetAutoUnholdSession() const { return -1; }
    virtual int GetAutoUnholdConference() const { return -1; }
    virtual bool Unhold() { return false; }
    // ---- auto-hold of a conference: its hold and what it resumes once held ----------------------
    virtual int Hold() { return 1; }
    virtual void SetAutoUnholdSession(int) {}
    virtual void SetAutoUnholdConference(int) {}

protected:
    int m_nConferenceID;
    Utils::CStringW m_strConferenceID;
    CSessionState m_State;
    ISignalInterface* m_pSignalInterface = nullptr;
    int m_nUALineID = -1;
    bool m_bPreservedCall = false;
    Utils::CArray<CConferenceParticipant> m_aParticipants;
};

} // namespace Control

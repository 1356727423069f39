#pragma once
// The kinds of session that the session list holds, as far as the list and the session manager
// ask them: the call session, the instant-message session and the conference base. The call
// flows fill these classes in; what is here are the queries and steps the manager relies on, with
// the answers of a session that has done nothing yet.

#include "core/Address.h"
#include "core/Array.h"
#include "core/media/MediaConnection.h"
#include "core/StringW.h"
#include "manager/session/BaseSession.h"

namespace Msg {
class CSessionEndedEvent;
}

namespace Control {

class CCallSession : public CBaseSession {
public:
    using CBaseSession::CBaseSession;

    virtual bool IsEarlyMediaSet() const { return m_bEarlyMedia; }
    virtual bool IsHoldRequestedWhileRinging() const { return m_bHoldRequestedWhileRinging; }
    virtual bool IsInEditDialing() const { return m_bEditDialing; }
    virtual int GetFailureReason() const { return m_nFailureReason; }
    virtual bool IsCallAnsweredRemotely() const { return m_bAnsweredRemotely; }
    int GetLineAppearanceId() const { return m_nLineAppearanceId; }
    void SetLineAppearanceId(int id) { m_nLineAppearanceId = id; }
    Utils::CStringW GetLineAppearanceOwner() const { return m_strLineAppearanceOwner; }
    void SetLineAppearanceOwner(const Utils::CStringW& owner) { m_strLineAppearanceOwner = owner; }
    int GetToneId() const { return m_nToneId; }
    void SetToneId(int id) { m_nToneId = id; }
    unsigned long GetStartTime() const { return m_nStartTime; }
    void SetStartTime(unsigned long time) { m_nStartTime = time; }
    int GetAutoUnholdSession() const { return m_nAutoUnholdSession; }
    int GetAutoUnholdConference() const { return m_nAutoUnholdConference; }
    void SetAutoUnhold(int session, int conference)
    {
        m_nAutoUnholdSession = session;
        m_nAutoUnholdConference = conference;
    }
    // The kinds of media of the call's connections, or-ed.
    virtual Utils::etMediaType GetConnectionMediaTypes() const { return m_eMediaType; }

    // Steps the manager asks of the call; 0 (or true) on success.
    virtual bool Unhold(bool) { return false; }
    virtual int Start(bool, bool, bool) { return CBaseSession::Start(); }
    using CBaseSession::Start;
    virtual int Join(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&, bool) { return -1; }
    virtual int Answer(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&) { return -1; }
    virtual void OnEventDigitPressed(wchar_t, bool, bool) {}
    virtual void OnEventDigitReleased(wchar_t) {}
    virtual void SetRemainingDigitsDialed(const Utils::CStringW&) {}
    virtual void OnActiveVideoConfirmationTimeout() {}

    // Call set-up the session manager drives; the call session class gives them their work.
    virtual void SetAccessCode(const Utils::CStringW&) {}
    virtual void SetLinkedSession(CCallSession*) {}
    virtual int PrepareMediaCapabilities(const Utils::CIPAddress&, int, bool, int) { return 0; }
    virtual void DisableVideoFromSession() {}
    virtual void SetEditDialing(bool on) { m_bEditDialing = on; }
    virtual int GoOffHook(bool, bool) { return 0; }
    virtual void UpdateRemoteMediaOfferedStatus(bool) {}
    virtual int ProcessRemoteMediaInformation(int, Utils::CArray<Utils::CBaseMediaConnection*>&, int) { return 0; }
    virtual int ProcessNewCallMediaState(Utils::CArray<Utils::CBaseMediaConnection*>&, int result) { return result; }
    virtual void SetReplacesSessionID(int) {}
    virtual int StartRinging(const Utils::CArray<Utils::CStringW>&, bool) { return 0; }
    virtual void GetDisplayInfoFromRing(const Utils::CArray<Utils::CStringW>&, bool) {}
    // 5 is an intercom call.
    virtual int GetRingModeFromEvent(const Utils::CArray<Utils::CStringW>&) { return 0; }

protected:
    bool m_bEarlyMedia = false;
    bool m_bHoldRequestedWhileRinging = false;
    bool m_bEditDialing = false;
    int m_nFailureReason = 0;
    bool m_bAnsweredRemotely = false;
    int m_nLineAppearanceId = -1;
    Utils::CStringW m_strLineAppearanceOwner;
    int m_nToneId = -1;
    unsigned long m_nStartTime = 0;
    int m_nAutoUnholdSession = -1;
    int m_nAutoUnholdConference = -1;
};

class CIMSession : public CBaseSession {
public:
    using CBaseSession::CBaseSession;
};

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

#pragma once
// The base of conferences: the participants, the conference id, state and observers, and every
// operation the session manager may call on a conference, with the answer of a conference that
// does not support it (mostly 4, "method not supported"). Conferences live on the signalling
// thread; only the participant array takes a lock of its own.

#include "adaptor/signalapi/SignalAdaptorTypes.h"
#include "core/Address.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "core/media/MediaTypes.h"
#include "manager/session/BaseSession.h"
#include "manager/session/SessionState.h"
#include "message/API.h"
#include "message/catalogue/Directory.h"

class ISignalInterface;

namespace Control {

class CCallSession;
class IConferenceSessionObserver;
class ISessionObserver;
class ISessionHelper;

// Result codes the conferences answer with.
enum etConferenceResult : int {
    eConfSuccess = 0,
    eConfFailed = 1,
    eConfInProgress = 2,
    eConfMethodNotSupported = 4,
    eConfNotInitialized = 9,
    eConfSessionCreationFailed = 18,
    eConfInvalidRequest = 20,
    eConfLimitReached = 524,
    eConfBridgeUnavailable = 525,
};

// One leg of a conference, copied by value into and out of the participant array.
class CConferenceParticipant {
public:
    int m_nSessionID = -1;
    int m_nContactID = -1;
    bool m_bJoined = false;
    CBaseSession* m_pSession = nullptr; // not owned
    Utils::CStringW m_strMediaType;
    Utils::CStringW m_strDisplayName;
    Utils::CStringW m_strAddress;
    Utils::CStringW m_strContactURL;
    Utils::CStringW m_strHandle;
};

class CConferenceParticipantResponse {
public:
    int m_eResult = -1;
    Utils::CStringW m_strResult;
    int m_nSessionID = -1;
    int m_nContactID = -1;
};

class CBaseConferenceSession {
public:
    CBaseConferenceSession(IConferenceSessionObserver* conferenceObserver, ISessionObserver* sessionObserver,
                           ISessionHelper* helper);
    CBaseConferenceSession(const CBaseConferenceSession&) = delete;
    CBaseConferenceSession& operator=(const CBaseConferenceSession&) = delete;

    // The operations in the order the derived conferences override them.
    virtual ~CBaseConferenceSession();
    virtual int Start(Utils::CIPAddress& localAddress);
    virtual int End() { return eConfMethodNotSupported; }
    virtual CConferenceParticipantResponse AddParticipant(CConferenceParticipant& participant);
    virtual int AddParticipant(Utils::CStringW) { return eConfMethodNotSupported; }
    virtual int JoinParticipant(CBaseSession*) { return eConfMethodNotSupported; }
    virtual int DropParticipant(int) { return eConfMethodNotSupported; }
    virtual int DropParticipant(Utils::CStringW) { return eConfMethodNotSupported; }
    virtual int MuteParticipant(Utils::CStringW, bool) { return eConfMethodNotSupported; }
    virtual int HoldParticipant(Utils::CStringW, bool) { return eConfMethodNotSupported; }
    virtual int RenameParticipant(Utils::CStringW, Utils::CStringW) { return eConfMethodNotSupported; }
    virtual bool IsConferenceLeg(int sessionId);
    virtual bool HasSession(int sessionId) { return IsConferenceLeg(sessionId); }
    virtual bool HasLineID(int line);
    virtual void OnSignalingEvent(Msg::CSignalBaseEvent*) {}
    virtual int GetConferenceID() { return m_nConferenceID; }
    virtual int GetConferenceID() const { return m_nConferenceID; }
    virtual Utils::CStringW GetConferenceIDString() { return m_strConferenceID; }
    virtual Utils::CArray<CConferenceParticipant>& GetParticipants() { return m_Participants; }
    virtual int Hold() { return eConfMethodNotSupported; }
    virtual int Unhold() { return eConfMethodNotSupported; }
    virtual int Mute(bool) { return eConfMethodNotSupported; }
    virtual int Secure(bool) { return eConfMethodNotSupported; }
    virtual int Rename(Utils::CStringW) { return eConfMethodNotSupported; }
    virtual int Transfer() { return eConfMethodNotSupported; }
    virtual bool RemoveConferenceLeg(int sessionId);
    virtual void StartSessionHistoryRecord() {}
    virtual void EndSessionHistoryRecord() {}
    virtual void SignalingLinkFailed() {}
    virtual void SignalingLinkRecovered() {}
    virtual CBaseSession* GetSessionFromLineInformation(int, const Utils::CStringW&) { return nullptr; }
    virtual void SetAutoUnholdSession(int) {}
    virtual void SetAutoUnholdConference(int) {}
    virtual int GetAutoUnholdSession() { return -1; }
    virtual int GetAutoUnholdConference() { return -1; }
    virtual int OnEventDigitPressed(int, bool) { return eConfMethodNotSupported; }
    virtual int OnEventDigitReleased(int) { return eConfMethodNotSupported; }
    virtual void JoinFailed(int) {}
    virtual void SetPreservedCall(bool) {}
    virtual bool IsPreservedCall() { return false; }
    virtual int OnMuteStateChanged(bool, Utils::etMediaType) { return eConfMethodNotSupported; }
    virtual bool ApplyMediaAction(Msg::etMEDIA_ACTION, Utils::etMediaType) { return false; }
    virtual int SendCallData(const Utils::CStringW&, etInfoDataType) { return eConfMethodNotSupported; }
    virtual CBaseSession* GetSessionFromID(int sessionId);
    virtual CBaseSession* GetSessionFromLineID(int line);
    virtual int GetParticipantIndexFromSessionID(int sessionId);
    virtual int FindAssociatedContact(Utils::CStringW address, Utils::CStringW& name);

    // Beyond the operations above: what the session list asks of any conference.
    // Only client-driven conferences hold a conference-event subscription.
    virtual bool HasSubscriptionSession(int) const { return false; }
    // The conference's own call to the server (server-hosted conferences), null otherwise.
    virtual CCallSession* GetConferenceSession() { return nullptr; }
    virtual unsigned long GetStartTime() const { return 0; }

    void AddParticipantToArray(const CConferenceParticipant& participant);
    void RemoveParticipantFromArray(int index);
    void ClearParticipantArray();
    int GetJoinedParticipantCount();
    void RecordParticipantInvite(const CConferenceParticipant&) {}
    void RecordParticipantJoin(const CConferenceParticipant&) {}
    void RecordParticipantRemoval(const CConferenceParticipant&) {}
    Msg::CCallHistoryData& GetHistory() { return m_History; }
    Utils::CStringW GetConferenceURI() const { return m_strConferenceURI; }
    ISignalInterface* GetSignalingInterface() const { return m_pSignalInterface; }
    etSessionState GetState() const { return m_eConferenceState.GetState(); }
    void SetState(etSessionState state) { m_eConferenceState.SetState(state); }
    int GetConferenceType() const { return m_eConferenceType; }

protected:
    const wchar_t* StateText() const { return m_eConferenceState.GetetSessionStateString(); }

    Utils::CArray<CConferenceParticipant> m_Participants;
    int m_nConferenceID;
    Utils::CStringW m_strConferenceID;
    etConferenceTypes m_eConferenceType = 0;
    CSessionState m_eConferenceState;
    Msg::CCallHistoryData m_History;
    Utils::CStringW m_strConferenceURI;
    IConferenceSessionObserver* m_pConferenceObserver;
    ISessionObserver* m_pSessionObserver;
    ISessionHelper* m_pSessionHelper;
    ISignalInterface* m_pSignalInterface = nullptr;

private:
    // The id this object drew, released once whatever the conference id later became.
    int m_nDrawnID;
};

} // namespace Control

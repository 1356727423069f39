#pragma once
// One telecommuter arrangement: the call to the user's other phone (the TC call) and the user's
// calls bridged onto it by media shuffle. Runs on the session manager's thread only.
//
// The observer deletes this object inside TelecommuterEnded. Every internal step that can make
// that report returns true when it did, and its callers return at once: nothing reads a member
// once the report has gone out.

#include <vector>

#include "core/Address.h"
#include "core/StringW.h"
#include "manager/session/SessionState.h"
#include "message/catalogue/Calls.h"

class ISignalInterface;

namespace Msg {
class CSignalBaseEvent;
class CSessionEndedEvent;
} // namespace Msg

namespace Control {

class CCallSession;
class ISessionObserver;
class ISessionHelper;
class ITelecommuterObserver;

enum etTCCallSessionState : int {
    eTCS_IDLE = 0,
    eTCS_SETUP = 1,
    eTCS_SHUFFLING = 2,
    eTCS_ACTIVE = 3,
    eTCS_ERRORED = 4,
    eTCS_ENDING = 5,
};

class CTelecommuterParticipant {
public:
    int m_nSessionID = -1;
    int m_nContactID = -1;
    bool m_bJoined = false;
    CCallSession* m_pSession = nullptr; // not owned
    Utils::CStringW m_strParticipantID;
    Utils::CStringW m_strDisplayName;
    Utils::CStringW m_strAddress;
    Utils::CStringW m_strContactURL;
    Utils::CStringW m_strHandle;
    etTCCallSessionState m_eShuffleState = eTCS_IDLE;
    bool m_bEnding = false;
};

class CTelecommuterSession {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kFailed = 1;
    static constexpr int kNotFound = 7;
    static constexpr int kNotInitialized = 9;
    static constexpr int kDelayed = 53;

    CTelecommuterSession(ITelecommuterObserver* telecommuterObserver, ISessionObserver* sessionObserver,
                         ISessionHelper* helper);
    CTelecommuterSession(const CTelecommuterSession&) = delete;
    CTelecommuterSession& operator=(const CTelecommuterSession&) = delete;
    ~CTelecommuterSession();

    int Start(const Utils::CIPAddress& localAddress);
    // The operations below may end the arrangement; the observer has then deleted this object and
    // the caller must not touch it again.
    int End();
    void OnSignalingEvent(Msg::CSignalBaseEvent* event);
    int ProcessSessionEndedEvent(Msg::CSessionEndedEvent* event);
    int JoinParticipant(CCallSession* session, bool isTCLine);
    int DropParticipant(int sessionId);

    bool HasLineID(int lineId) const;
    bool HasSession(int sessionId) const;
    CCallSession* GetActiveParticipant(bool includeRinging) const;
    int GetNumberOfParticipants() const { return static_cast<int>(m_Participants.size()); }
    const std::vector<CTelecommuterParticipant>& GetParticipants() const { return m_Participants; }
    CCallSession* GetTCSession() const { return m_pTCSession; }
    const Utils::CStringW& GetTCTelNum() const { return m_strTCTelNum; }
    const Utils::CStringW& GetOutgoingParticipantTelNum() const { return m_strOutgoingParticipantTelNum; }
    void SetOutgoingParticipantTelNum(const Utils::CStringW& number) { m_strOutgoingParticipantTelNum = number; }
    const Utils::CStringW& GetOutgoingParticipantRequestURL() const { return m_strOutgoingParticipantRequestURL; }
    void SetOutgoingParticipantRequestURL(const Utils::CStringW& url) { m_strOutgoingParticipantRequestURL = url; }
    CCallSession* GetIncomingParticipantSession() const { return m_pIncomingParticipantSession; }
    void SetIncomingParticipantSession(CCallSession* session) { m_pIncomingParticipantSession = session; }
    Msg::CJoinSessionRequest* GetJoinSessionRequest() { return &m_JoinSessionRequest; }
    void SetJoinSessionRequest(Msg::CJoinSessionRequest* request);
    void SetTCConferenceID(int conferenceId) { m_nTCConferenceID = conferenceId; }
    int GetTCConferenceID() const { return m_nTCConferenceID; }
    etTCCallSessionState GetTCCallState() const { return m_eTCCallState; }
    etSessionState GetSessionState() const { return m_eSessionState; }
    int GetLocalTCID() const { return m_nLocalTCID; }

    static const wchar_t* GetTCCallStateString(etTCCallSessionState state);
    const wchar_t* GetTCCallStateString() const { return GetTCCallStateString(m_eTCCallState); }
    static int GenerateLocalTCID();

private:
    // Each returns true when the arrangement ended with its report (this object is gone).
    bool OnTelecommuterSessionEvent(Msg::CSignalBaseEvent* event);
    bool OnParticipantEvent(Msg::CSignalBaseEvent* event, int index);
    bool ProcessParticipantMediaShuffle(int index);
    bool Cleanup(int sessionId, int& result);
    bool EndTelecommuterSessionWithNotification();
    void EndTelecommuterSessionWithoutNotification();
    bool EndTelecommuterSession(const wchar_t* name, bool notify);
    bool EndAndDeleteTelecommuterSessionIfNoRemainingParticipants();
    bool TCCallEnded();
    bool EndArrangement(int& result);

    int SetUsersTelecommuterPhoneSession(CCallSession* session);
    int AddParticipantSession(CCallSession* session);
    int StartMediaShuffle();
    void EndAllParticipantsSessions();
    void EndParticipantSession(CTelecommuterParticipant& participant);
    void RemoveUsersTelecommuterPhoneSession();
    void RemoveParticipantFromArray(int index);
    void NotifyObserverTelecommuterSessionEstablished();
    void NotifyObserverTelecommuterSessionEnded();
    void SetSessionState(etSessionState state);
    void SetCallSessionState(etTCCallSessionState state);

    int GetParticipantIndexByLineNumber(int lineId) const;
    int GetActiveParticipantIndex(bool includeRinging) const;
    int GetParticipantIndexFromSessionID(int sessionId) const;

    etTCCallSessionState m_eTCCallState = eTCS_IDLE;
    CCallSession* m_pTCSession = nullptr; // owned
    int m_nTCSessionID = -1;
    bool m_bEndInProgress = false;
    int m_nTCConferenceID = -1;
    Utils::CStringW m_strTCTelNum;
    Utils::CStringW m_strOutgoingParticipantTelNum;
    Utils::CStringW m_strOutgoingParticipantRequestURL;
    CCallSession* m_pIncomingParticipantSession = nullptr; // not owned
    Msg::CJoinSessionRequest m_JoinSessionRequest;
    std::vector<CTelecommuterParticipant> m_Participants;
    int m_nLocalTCID;
    etSessionState m_eSessionState = eSS_INACTIVE;
    ITelecommuterObserver* m_pTelecommuterObserver;
    ISessionObserver* m_pSessionObserver;
    ISessionHelper* m_pSessionHelper;
    ISignalInterface* m_pSignalInterface = nullptr;
};

} // namespace Control

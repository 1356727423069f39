#pragma once
// The call-control hub of one signalling line. It has no thread of its own: its signalling manager
// hands it every message that concerns calls on the master signalling manager's listener thread,
// one at a time. Sessions report back synchronously through the observer and helper interfaces,
// which this class alone implements.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "core/Address.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncEvent.h"
#include "core/Thread.h"
#include "core/media/IMediaManager.h"
#include "config/ConfigTypes.h"
#include "manager/dial/DialPlanManager.h"
#include "manager/dial/IDialPlanManagerObserver.h"
#include "manager/session/SessionManagerInterfaces.h"
#include "manager/session/SessionObservers.h"
#include "manager/session/StartCallSession.h"
#include "message/InternalMessages.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

class ISignalInterface;

namespace Media {
class IMediaManager;
}

namespace Control {

class CSessionList;
class CIMSession;
class CCallSession;
class CBaseConferenceSession;
class CRemoteSessionManager;
class CRemoteSession;
class CTelecommuterSession;
class CZTFConferenceSession;

class CSessionManager : public IDialPlanManagerObserver,
                        public IConferenceSessionObserver,
                        public ISessionObserver,
                        public ISessionHelper,
                        public ITelecommuterObserver {
public:
    static constexpr int kNoDigitsTimerId = 8;
    static constexpr int kInterDigitTimerId = 9;
    static constexpr int kSessionErrorTimerId = 11;
    static constexpr int kLocalForwardTimerId = 21;
    static constexpr int kVideoConfirmationTimerId = 22;
    static constexpr int kAttendedTransferTimerId = 23;
    static constexpr int kCallPauseTimerId = 24;
    static constexpr int kContinuationTimerId = 36;
    static constexpr int kNoAnswerTimerId = 39;
    // The longest an incoming call rings before the caller hears 480, in seconds.
    static constexpr int kMaxNoAnswerSeconds = 180;
    // Result codes of the answers.
    static constexpr int kInProgress = 2;
    static constexpr int kMethodNotSupported = 4;
    static constexpr int kTimedOut = 5;
    static constexpr int kInvalidState = 17;
    static constexpr int kSessionNotFound = 19;
    static constexpr int kLocalResourcesUnavailable = 513;
    static constexpr int kAudioUnavailable = 514;
    // A sips: address while the line signs in over UDP or TCP (RFC 3261 26.2: sips only over TLS).
    static constexpr int kSecureAddressNeedsTls = 76;

    explicit CSessionManager(int signalingManagerId);
    CSessionManager(const CSessionManager&) = delete;
    CSessionManager& operator=(const CSessionManager&) = delete;
    ~CSessionManager() override;

    // False when a component is missing or the media manager has no audio manager (the code is
    // then 513, see GetInitializeResult). The signalling control may be null: the manager then
    // counts itself the active one.
    bool Initialize(const Utils::CStringW& userName, ISignalInterface* signalInterface,
                    Media::IMediaManager* mediaManager, ISessionFeatureManager* featureManager,
                    CSessionList* sessionList, const Utils::CStringW& sipDomain, int queueId,
                    ISignalingControl* signalingControl);
    int GetInitializeResult() const { return m_nInitializeResult; }
    bool Start(bool kelvaneEnvironment);
    void Stop(bool endSessions);
    bool End();
    // Ends this line's sessions but the calls preserved through the call server's silence.
    void EndSessions();
    // The preserved calls of this line: ended when the user leaves (logoff) or the line goes.
    void EndPreservedCalls();
    bool HasPreservedCalls() const;
    bool IsStarted() const { return m_bStarted; }
    void SetKelvaneEnvironment(bool kelvane);
    bool IsKelvaneEnvironment() const override { return m_bKelvaneEnvironment; }
    int GetId() const { return m_nId; }

    void OnMessageReceived(Msg::CBaseMessage* message);
    // Whether OnMessageReceived has a row for a message of this category and type id.
    static bool Handles(int category, int type);
    void DispatchSignalingEvent(Msg::CBaseMessage* message);

    // Dialled numbers: the URL form in the line's SIP domain (rewrites the address and returns a
    // copy), and the location rules shared by every line of the process.
    Utils::CStringW ConvertToURL(Utils::CStringW& address);
    static void RetrieveDialingRules();
    static Utils::CStringW ApplyDialingRulesToNumber(Utils::CStringW number, bool keepOutsidePrefix);
    // A decimal digit, a letter, '*', '#' or ','.
    static bool IsDialable(wchar_t ch);

    // Shared helpers.
    bool GenerateResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response, int code);
    Msg::CBaseRequest* GetPendingMessage(unsigned int messageType);
    // Keeps a copy of a request whose answer comes with a later report.
    void AddPendingRequest(const Msg::CBaseRequest& request);
    int EndSession(int sessionId) override;
    void GenerateSessionEndedEvent(int sessionId, const Utils::CStringW& cause);
    int EndOffHookDialedSession();
    // Whether the address is a sips: one that this line cannot reach, as it signs in without TLS.
    bool SecureAddressWithoutTls(const Utils::CStringW& address) const;
    void DeleteLocalFwdTimers(int sessionId);
    void DeleteAttendedTransferTimers(int sessionId);
    void DeleteNoAnswerTimers(int sessionId);
    // Starts a timer 21, 23 or 39 for a session, kept until its expiry or a deletion.
    void StartSessionTimer(int timerId, int sessionId, unsigned int periodMs);
    // Whether the session is one of this line's (its signalling interface is this manager's).
    bool OwnsSession(const CBaseSession& session) const;

    // The name of the last handler a message reached (traces and the routing tests read it).
    const wchar_t* LastHandler() const { return m_pLastHandler; }
    CCallSession* GetOffHookSession() const { return m_pOffHookSession; }
    void SetOffHookSession(CCallSession* session) { m_pOffHookSession = session; }
    int GetLoginState() const { return m_nLoginState; }
    bool IsNetworkError() const { return m_bNetworkError; }
    bool IsRegistrationInactive() const { return m_bRegistrationInactive; }
    bool IsOnCall() const { return m_bOnCall; }
    void SetOnCall(bool onCall) { m_bOnCall = onCall; }
    const Utils::CArray<Msg::CLineAppearance>& GetLineAppearances() const { return m_aLineAppearances; }
    CDialPlanManager& GetDialPlanManager() { return m_DialPlanManager; }
    Utils::CStringW GetSipDomain() const { return m_strSipDomain; }
    int GetPendingRequestCount() const { return static_cast<int>(m_aPendingRequests.GetSize()); }
    bool IsRemoteConnectionProcessed() const { return m_RemoteConnectionProcessed.load(); }

    // IDialPlanManagerObserver
    void SetRemainingDigitsDialed(Utils::CStringW digits) override;
    void DialToneTimedout() override;
    void PlayDialTone() override;
    void PlayPublicDialTone() override;

    // ISessionObserver
    void SessionEstablished(const CBaseSession& session, int lineAppearanceId) override;
    void SessionFailed(const CBaseSession& session, eReturnCode reason, bool playingTone) override;
    int SessionHandleSRTPFailure(const CBaseSession& session, etSessionState state) override;
    void SessionDelivered(const CBaseSession& session) override;
    void SessionUpdated(const CBaseSession& session) override;
    void SessionHeld(const CBaseSession& session) override;
    void SessionResumed(const CBaseSession& session) override;
    void SessionEnded(const CBaseSession& session, bool endedLocally) override;
    void SessionRemoved(const CBaseSession& session) override;
    void SessionTransferred(const CBaseSession& session, eReturnCode status) override;
    void IncomingConferenceSession(const CBaseSession& session, const Utils::CStringW& conferenceAddress) override;
    void IncomingInfo(const CBaseSession& session, const Utils::CStringW& body) override;
    void FeatureInvocationResult(const CBaseSession& session, const Utils::CStringW& feature,
                                 const Utils::CStringW& state, eReturnCode status) override;
    void FeatureStateUpdate(const CBaseSession& session, const Utils::CStringW& feature,
                            const Utils::CStringW& state) override;
    void MessageFailed(const CBaseSession& session, int errorCode) override;

    // IConferenceSessionObserver
    void ConferenceParticipantFailed(const CConferenceParticipant& participant, eReturnCode code) override;
    void ConferenceCreationResult(eReturnCode result, int conferenceId, Utils::CStringW serverURI) override;
    void ConferenceUpdated(const CBaseConferenceSession& conference, int lineAppearanceId,
                           const Utils::CStringW& lineAppearanceOwner) override;
    // Takes the conference out of the session list; whoever ends it deletes it.
    void ConferenceEnded(const CBaseConferenceSession& conference) override;
    void ConferenceHeld(const CBaseConferenceSession& conference) override;
    void ConferenceResumed(const CBaseConferenceSession& conference) override;
    void ConferenceParticipantJoinResult(eReturnCode result, int conferenceId, int sessionId) override;
    void ConferenceParticipantDropResult(eReturnCode result, int conferenceId, int sessionId) override;
    void NewConferenceParticipant(const CConferenceParticipant& participant, int conferenceId) override;
    void ConferenceParticipantEnded(const CConferenceParticipant& participant, int conferenceId) override;

    // Conferences (only server-hosted ones, only in the Kelvane environment). The conference
    // operations answer 19 for an unknown conference.
    int CreateConferenceSession(int& conferenceId, int lineAppearanceId);
    int JoinParticipantToConference(int conferenceId, int sessionId);
    int EndConference(int conferenceId);
    int HoldConference(int conferenceId);
    int UnholdConference(int conferenceId);
    int MuteConference(int conferenceId, bool mute);
    int SecureConference(int conferenceId, bool secure);
    int RenameConference(int conferenceId, const Utils::CStringW& name);
    // This line's conference of that id, or null.
    CBaseConferenceSession* FindOwnConference(int conferenceId);
    // The oldest pending move (643) or drop (649) request naming both ids, taken out of the list.
    Msg::CBaseRequest* TakePendingConferenceRequest(unsigned int type, int conferenceId, int connectionId);
    template <class Response, class Request, class Operation>
    void AnswerParticipantRequest(Request* request, const wchar_t* handler, const wchar_t* missing,
                                  Operation operation);
#define CONFERENCE_REQUEST(request, handler) void handler(Msg::request* message);
#include "manager/session/ConferenceRequests.def"

    // Remote call control by the call server, and calls preserved while it does not answer.
    // Set while a remotely requested call is created; its session-created report says so.
    static std::atomic<bool> s_bIs3PccCall;
    bool RouteRemoteControlEvent(Msg::CBaseMessage* message);
    void On3pccControlEvent(Msg::CSignalBaseEvent* event);
    void ProcessFastResponseEvent(const Msg::CSignalFastResponseEvent* event);
    void ProcessFeatureSetDiscoveredEvent(Msg::CFeatureSetDiscovered* event);
    void OnSocketConnected();

    // ISessionHelper
    ISignalInterface* GetSignalingInterface() override { return m_pSignalInterface; }
    Media::IMediaManager* GetMediaManager() override { return m_pMediaManager; }
    bool GetActiveSessions(CBaseSession* exclude) override;
    int GetNumBasicCallSessions() override;
    void RunAfter(int sessionId, unsigned int delayMs, std::function<void()> work) override;
    void ListCallSession(CCallSession* call) override;

    // Calls out and in.
    int StartCallSession ORSAVEL_START_CALL_SESSION_PARAMETERS;
    int InternalCreateSession(Msg::CCreateSessionRequest* request, CBaseSession** ppSession, int nObserverLineId,
                              CCallSession* pLinkedSession, bool unused, bool bReserveLine, bool bSignalOption);
    int GetNextAvailableLocalCallAppearanceID();
    int AutoHoldActiveSession(int exceptSessionId, bool flag);
    int AnswerCallSession(int sessionId, int mediaType);
    // Takes over a call of a shared or bridged appearance on this device: 0, or 18 when the dialog
    // cannot be answered (the remote session is then gone).
    int AnswerRemoteCallSession(CRemoteSession* remote);
    void OnRequestJoinSession(Msg::CJoinSessionRequest* request);
    // Joins an existing dialog as a new call session: a bridged appearance's call, a dialog named by
    // the call server, or the telecommuter leg. The to-tag goes out as the join's from-tag and the
    // from-tag as its to-tag. 0, or 12, 18, 513, 514, 527 (no session is made then).
    int StartJoinSession(Msg::etJOIN_TYPE joinType, const Utils::CStringW& remoteURL,
                         const Utils::CStringW& displayName, const Utils::CStringW& callId,
                         const Utils::CStringW& toTag, const Utils::CStringW& fromTag, CCallSession** ppSession,
                         int lineAppearanceId, Utils::CStringW lineAppearanceOwner, int remoteSessionId,
                         Utils::CStringW requestURL, int nObserverLineId, CCallSession* pLinkedSession, bool join);
    // "bridge", "single-step-conference", or empty for any other value.
    static Utils::CStringW GetJoinTypeNameFromType(Msg::etJOIN_TYPE type);
    void OnRequestCreateSession(Msg::CCreateSessionRequest* request);
    void OnRequestAcceptSession(Msg::CAcceptSessionRequest* request);
    void OnNewCallSession(Msg::CSignalIncomingCallEvent* event);
    void IncomingSessionFailed(const Utils::CStringW& mediaType, const Utils::CStringW& remoteAddress, int code,
                               const Utils::CStringW& reason);
    void GenerateSessionCreatedEvent(CCallSession& session, const Utils::CStringW& subject, int conferenceId);
    void CallSessionAutoCreated(CCallSession& session);
    void GenerateDeliveredEvent(int connectionId, const Utils::CStringW& remoteUserName);
    void GenerateEstablishedEvent(int connectionId, int conferenceId, int lineId, const Utils::CStringW& mediaType,
                                  const Utils::CStringW& remoteUserName, const Utils::CStringW& remoteAddress);
    void GenerateServiceInitiatedEvent(int sessionId, const Utils::CStringW& cause);
    // The calls of the line's shared and bridged appearances; null when the line has none.
    void SetRemoteSessionManager(CRemoteSessionManager* remote) { m_pRemoteSessions = remote; }
    CRemoteSessionManager* GetRemoteSessionManager() const { return m_pRemoteSessions; }
    CSessionList* GetSessionList() const { return m_pSessionList; }
    int GetPendingContinuationCount() const { return static_cast<int>(m_Continuations.size()); }

    // Routed messages (the dispatch table names them).
    void ProcessLoginStatusEvent(Msg::CLoginStatusEvent* event);
    void ProcessRegistrationStateChangeEvent(Msg::CRegistrationStateChangeEvent* event);
    void ProcessIncomingSessionEvent(Msg::CIncomingSessionEvent* event);
    void ProcessSessionEndedEvent(Msg::CSessionEndedEvent* event);
    void OnEventCapabilitiesUpdated(Msg::CCapabilitiesUpdatedEvent* event);
    void ProcessNetworkStatusEvent(Msg::CNetworkStatusEvent* event);
    void OnRequestCurrentCallSessionList(Msg::CCallSessionInfoListRequest* request);
    void OnRemoteConnectionProcessedEvent(Msg::CRemoteConnectionProcessedEvent* event);
    void OnEventDigitPressed(Msg::CDigitPressedEvent* event);
    void OnEventDigitReleased(Msg::CDigitReleasedEvent* event);
    void OnEventEndAudio(Msg::CEndAudioEvent* event);
    void OnRequestEndSession(Msg::CEndSessionRequest* request);
    void OnRequestHoldSession(Msg::CHoldSessionRequest* request);
    void OnRequestUnholdSession(Msg::CUnholdSessionRequest* request);
    // The user's hold and resume of a call (and of the call linked to it): 19 for no such call.
    int HoldCallSession(int sessionId);
    int UnholdCallSession(int sessionId);
    void ProcessMuteStateEvent(Msg::CMuteStateEvent* event);
    void ProcessConfigurationUpdate(Msg::CConfigurationUpdatedEvent* event);
    void ProcessNetworkConnectionError(Msg::CSignalNetworkErrorEvent* event);
    void ProcessAudioEnded();
    void ProcessSignalingLinkError();

    // Instant messages (SessionManagerIM.cpp): results 0, 1 refused by the session, 8 IM switched
    // off, 19 no such IM session; a create-session request of kind "im" gives 56 with IM off and 18
    // for a message to oneself or a session that does not start.
    int StartIMSession(Utils::CStringW remoteUrl, Utils::CStringW displayName, CIMSession** session);
    int StartPagerModeIMSession(Utils::CStringW remoteUrl, Utils::CStringW displayName, CIMSession** session);
    int SendIMMessage(int sessionId, Utils::CStringW text);
    int EndIMSession(int sessionId);
    int CreateIMSession(Msg::CCreateSessionRequest* request, CBaseSession** session);
    void DeliverIMMessageResponse(Msg::CSignalIMResponseEvent* event);
    void OnRequestSendIMMessage(Msg::CSendIMMessageRequest* request);
    // Messages received: each joins the IM session that talks with its sender, or opens a pager-mode
    // session for a new sender; the user interface hears of both.
    void OnInstantMessage(Msg::CSignalPageMessageEvent* event);
    void OnNewInstantMessageSession(Msg::CSignalIncomingIMSessionEvent* event);
    void OnIMSessionEnded(CIMSession& session);

    // The number with the dialling rules applied, always answered 0; a request for every line is
    // answered once, by the active one.
    void OnRequestApplyDialingRules(Msg::CApplyDialingRulesRequest* request);

    void EndFailedSession();
    void OnLocalCallFWDTimeOut(Msg::CBaseMessage* timer);
    void OnAttendedTransferTimeOut(Msg::CBaseMessage* timer);
    // An incoming call nobody answered, rejected or cancelled in time: refused with 480, a missed call.
    void OnNoAnswerTimeOut(Msg::CBaseMessage* timer);
    void OnActiveVideoCOnfirmationTimeout(Msg::CBaseMessage* timer);
    void OnContinuationTimeOut(Msg::CBaseMessage* timer);
    void OnCallPauseTimeOut(Msg::CBaseMessage* timer);

    // ---- transfers, local forwarding, and the far end moving our calls elsewhere ----------------
    // The user's transfer of a call: blind to an address (1 without one, 19 for no such call), or
    // to the party of another call (1 when that call is unknown), which arms the 23 timer.
    int UnattendedTransferOfCallSession(int sessionId, Utils::CStringW& target);
    int AttendedTransferOfCallSession(int sessionId, int targetSessionId);
    void OnRequestTransferSession(Msg::CTransferSessionRequest* request);
    // Local forwarding of a new incoming call: true when the call has been forwarded here (it has
    // then left the list and been freed); false when it rings on, also when the forward failed.
    bool LocalCallForwardAll(CCallSession& session);
    bool LocalCallForwardBusy(CCallSession& session);
    // Arms the no-answer timer 21 when forwarding on no answer is switched on.
    void LocalCallForwardNoAnswer(CCallSession& session);
    // The no-answer period of a CallForwardDelay value; below 1 counts as 1.
    static unsigned int LocalForwardNoAnswerPeriodMs(int delay);
    // The far end sends a call of ours elsewhere: REFER with or without Replaces, a 3xx, or the
    // call server's screening. A new call that cannot start leaves the old call as it was.
    int OnCallBeingTransferred(Msg::CSignalInboundAttendedXferRequestEvent* event);
    int OnCallBeingTransferred(Msg::CSignalInboundUnattendedXferRequestEvent* event);
    int OnCallBeingRedirected(Msg::CSignalRemoteRedirectEvent* event);
    int OnCallBeingScreened(Msg::CSignalCallManagementScreeningEvent* event);

private:
    bool ForwardLocally(CCallSession& session, Utils::CStringW destination);
    void ForwardUnansweredCall(int sessionId);
    // Routes the signal events of the far end moving a call; false for any other event.
    bool RouteCallMovingEvent(Msg::CBaseMessage* message);
    // A call that ends is no longer anybody's transferor.
    void ForgetTransferor(const CBaseSession& session);
    // The pending transfer request of that call, taken out of the pending list; null when none.
    Msg::CTransferSessionRequest* TakePendingTransferRequest(int sessionId);

public:

protected:
    // Where call sessions are made; the tests put their own calls in here.
    virtual CCallSession* NewOutgoingCallSession(const Utils::CStringW& remoteURL, const Utils::CStringW& displayName,
                                                 int lineAppearanceId, const Utils::CStringW& owner,
                                                 const Utils::CStringW& requestURI);
    virtual CCallSession* NewIncomingCallSession(Msg::CSignalIncomingCallEvent& event, bool anonymousLineSet);
    // The steps of a call's set-up that touch its media and the far end, one place each.
    virtual void PrepareCallMedia(CCallSession& session, int direction, bool forced, int mediaType);
    // The offer of an incoming call: the media result, or -1 when nothing offered is acceptable.
    virtual int AcceptCallOffer(CCallSession& session, Msg::CSignalIncomingCallEvent& event, int sessionMediaType);
    virtual int RingCall(CCallSession& session, Utils::CArray<Utils::CStringW>& alertInfo, bool noOtherCall);
    virtual int AnswerCall(CCallSession& session, int mediaType);

private:
    // The dispatch table of OnMessageReceived.
    struct CBusRows;
    void Reached(const wchar_t* handler) { m_pLastHandler = handler; }
    // Ends and deletes this line's calls that are preserved (true) or not (false).
    void EndOwnCalls(bool preserved);
    void Post(Msg::CBaseMessage& event);
    // For an event built only to be posted: handed to the bus, which need not copy it then.
    void Post(std::unique_ptr<Msg::CBaseMessage> event);
    // A received instant message as both signal events carry it (SessionManagerIM.cpp).
    struct ReceivedIM;
    void ReceiveIM(ReceivedIM& message);
    CIMSession* SenderSession(ReceivedIM& message);
    void OpenReceivedIMSession(const ReceivedIM& message);
    // At the bound of kept IM sessions, ends this line's one idle longest and says so on the bus.
    void EndIdlestIMSession();
    void PostReceivedIM(int sessionId, const Utils::CStringW& text);
    bool IsActiveManager() const override;
    void RouteLineEvent(Msg::CBaseMessage* message);
    void PostCallStateActive();
    bool IsEmergencyNumber(const Utils::CStringW& address);
    // A number that the dialling rules may rewrite, as against an address with a host or a scheme.
    static bool IsDialledNumber(const Utils::CStringW& address);
    void Deny(Msg::CSignalIncomingCallEvent* event, int code, const wchar_t* reason);
    bool IsEmergencyCallBack(const Msg::CSignalIncomingCallEvent& event) const;
    void PostIncomingSessionEvent(CCallSession& session, const Msg::CSignalIncomingCallEvent& event,
                                  const wchar_t* mediaType);
    void AutoAnswer(int sessionId, int offered, bool emergencyCallBack, const Utils::CStringW& historyInfo);

    struct Continuation {
        int id = 0;
        int sessionId = -1;
        std::function<void()> work;
        std::unique_ptr<Msg::CTimerMessage> timer;
    };
    std::list<Continuation> m_Continuations;
    int m_nNextContinuation = 0;
    CRemoteSessionManager* m_pRemoteSessions = nullptr;

    static Msg::CDialingRules m_DialingRules;

    CSessionList* m_pSessionList = nullptr;
    CDialPlanManager m_DialPlanManager;
    bool m_bStarted = false;
    bool m_bRegistrationInactive = false;
    bool m_bStopped = false;
    bool m_bLocalAudioReady = false;
    bool m_bOnCall = false;
    Utils::CIPAddress m_NativeLocalAddress;
    Utils::CIPAddress m_VirtualLocalAddress;
    CCallSession* m_pOffHookSession = nullptr;
    Utils::CArray<Msg::CBaseRequest*> m_aPendingRequests;
    int m_nQueueId = -1;
    bool m_bDialToneRequested = false;
    bool m_bPublicDialToneRequested = false;
    Utils::CArray<Msg::CLineAppearance> m_aLineAppearances;
    ISignalInterface* m_pSignalInterface = nullptr;
    Media::IMediaManager* m_pMediaManager = nullptr;
    ISessionFeatureManager* m_pFeatureManager = nullptr;
    ISignalingControl* m_pSignalingControl = nullptr;
    bool m_bKelvaneEnvironment = false;
    bool m_bIMEnabled = false;
    Msg::CTimerMessage m_SessionErrorTimer;
    bool m_bSessionErrorTimerSet = false;
    Utils::CArray<Msg::CTimerMessage*> m_aLocalForwardTimers;
    Utils::CArray<Msg::CTimerMessage*> m_aAttendedTransferTimers;
    Utils::CArray<Msg::CTimerMessage*> m_aNoAnswerTimers;
    Msg::CEndAudioEvent* m_pEndAudioEvent = nullptr;
    int m_nId;
    Utils::CStringW m_strUserName;
    Utils::CStringW m_strSipDomain;
    bool m_bOnHookDialing = false;
    bool m_bNetworkError = false;
    int m_nLoginState = 0;
    int m_nInitializeResult = 0;
    // Set here and read by the set-camera worker thread.
    std::atomic<bool> m_RemoteConnectionProcessed{false};
    const wchar_t* m_pLastHandler = L"";

    // ---- auto-hold, ringing, requests on a running call, the camera change, off-hook digits ------
public:
    static constexpr int kSetCameraDoneTimerId = 37;
    static constexpr unsigned int kLinkedHoldPauseMs = 500;
    int AutoHoldActiveSession(CBaseConferenceSession* conference, bool autoUnhold);
    void StartRinging();
    // Stops the alert a bridged call plays, if any.
    void StopRemoteTone(CRemoteSession& remote);
    // The audio manager's play id, -1 when nothing plays.
    int PlayRemoteAlert(Media::etAlert alert, bool repeat);
    // Rings for a bridged call: the alert it played gives way to the repeating one.
    void RingRemote(CRemoteSession& remote, Media::etAlert alert);
    void StopRinging();
    int DenyCallSession(int sessionId);
    void OnRequestDenySession(Msg::CDenySessionRequest* request);
    void OnRequestSendInfoMessage(Msg::CSendInfoMessageRequest* request);
    void OnRequestSessionMediaAction(Msg::CSessionMediaActionRequest* request);
    void OnRequestSendVideoKeyFrameRequest(Msg::CRequestSendVideoKeyFrameRequest* request);
    // The camera worker "tSetCamera" waits for the far end's answer to the video pause and posts
    // timer 37 back; everything else of the change runs on this manager's thread.
    void OnSetCameraRequest(Msg::CSetCameraRequest* request);
    static void* SetCameraTask(void* manager);
    void OnSetCameraWaitOver(Msg::CBaseMessage* message);
    bool IsSetCameraPending() const { return m_nSetCameraSessionId >= 0; }
    // Serving as the active line, not only named so while a failover searches.
    bool IsActiveSignalingManager() const override { return m_bStarted && IsActiveManager(); }
    // The number dialled on the open line (the telecommuter's calls hand it in); an empty number
    // ends the off-hook session.
    void DigitsDialed(Utils::CStringW number, Utils::CStringW displayName);
    using IDialPlanManagerObserver::DigitsDialed;

private:
    std::vector<int> CallSessionIds() const;
    int AutoHold(int exceptSessionId, CBaseConferenceSession* exceptConference, bool autoUnhold);
    Msg::CSetCameraRequest m_SetCameraRequest;
    int m_nSetCameraSessionId = -1;
    std::atomic<bool> m_bSetCameraShutdown{false};
    Utils::CSyncEvent m_RemoteConnectionSignal;

    // ---- telecommuter mode (login mode 3): the user's calls carried to another phone ------------
public:
    static constexpr int kNoSuchAppearance = 7;
    static constexpr int kTelecommuterAudioOnly = 22009;
    // The alert value the open line and the join hand over (not used by the telecommuter session).
    static constexpr int kTelecommuterJoinAlert = 13;
    // Creates the telecommuter session on first use and places the call to the telecommuter phone
    // when there is none; joins the given call (may be null). The new phone call, or null.
    CCallSession* StartTelecommuterSession(CCallSession* session, int alert);
    CTelecommuterSession* GetTelecommuterSession() const { return m_pTelecommuterSession; }
    bool HasEmptyTelecommuterSession() const;
    void EndTelecommuterSession();
    // The server-hosted conference around a call (null outside the Kelvane environment), unstarted.
    CZTFConferenceSession* InstantiateConference(CCallSession* session, const Utils::CStringW& conferenceURI, int value);
    // A call the server turned into a conference; no caller yet.
    void OnIncomingConferenceSession(CCallSession* session, Utils::CStringW conferenceURI);
    // Takes the call out of the list and makes, starts and lists the conference around it; `caller` names the
    // entry point in the logs.
    void ConferenceAroundCall(CCallSession* session, const Utils::CStringW& conferenceURI, const wchar_t* caller,
                              const wchar_t* endOffHookFailure);
    // A call that is to become a leg of the conference (auto-holding everything else); the caller
    // starts and registers it. No caller yet.
    int StartConferenceLegSession(Utils::CStringW remoteAddress, Utils::CStringW displayName, CCallSession** newSession,
                                  CBaseConferenceSession* conference);
    // Reports of a bridge conference, found by its bridge id among the conferences. No caller yet.
    void ConferenceStarted(const Msg::CConference& record);
    void ConferenceUpdated(const Msg::CConference& record);
    void ConferenceEnded(const Msg::CConference& record);
    void ConferenceFailed(const Msg::CConference& record);
    virtual void ConferenceParticipantEntered(const Msg::CBridgeConferenceParticipant& participant);
    virtual void ConferenceParticipantUpdated(const Msg::CBridgeConferenceParticipant& participant);
    virtual void ConferenceParticipantExited(const Msg::CBridgeConferenceParticipant& participant);
    using IConferenceSessionObserver::ConferenceEnded;
    using IConferenceSessionObserver::ConferenceUpdated;
    // ITelecommuterObserver
    void TelecommuterEnded(const CTelecommuterSession& session) override;
    void TelecommuterTCEstablished(CCallSession* tcCall) override;

private:
    // Login mode 3: the user's calls are carried to the telecommuter phone.
    static bool IsTelecommuterMode();
    // Creates and starts the telecommuter session; there is none yet.
    void CreateTelecommuterSession();
    bool IsTelecommuterTCRinging() const;
    CBaseConferenceSession* FindBridgeConference(const Utils::CStringW& bridgeConferenceId);
    void EndBridgeConference(const Msg::CConference& record, bool failed, const wchar_t* missing);
    void DialThroughTelecommuter(Utils::CStringW number);
    // Links the open line to the telecommuter phone call and joins it as a participant.
    void JoinOffHookToTelecommuter();
    void CompleteTelecommuterJoin();
    // The secure form of a plain SIP target when the client may encrypt media (and, when asked, the
    // line signals over TLS); the target unchanged otherwise.
    Utils::CStringW SecureTarget(const Utils::CStringW& target, bool requireTLS) const;
    // The bridged appearance a join names and the address to join it at: 0, 7 when there is none,
    // 18 when its dialog has no usable address (the appearance is then removed).
    int LocateBridgedJoin(int connectionId, CRemoteSession*& remote, Utils::CStringW& remoteURL);
    // Owned; deleted only in TelecommuterEnded (or with the manager).
    CTelecommuterSession* m_pTelecommuterSession = nullptr;

    // Declared last: its thread is ended before the event it waits on goes.
    Utils::CThreadAutoReleasePtr m_pSetCameraThread{new Utils::CThread()};
};

} // namespace Control

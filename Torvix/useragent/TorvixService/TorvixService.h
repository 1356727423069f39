#pragma once
// The one object through which the interface drives the core. Each operation builds one core
// message and posts it through the bridge channel; the core's answers reach the handler groups on
// the main thread, which change the call model first and then call the delegate. Everything runs on
// the main thread. The handler groups live in Categories/, one file per group.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "useragent/Calls/CallCache.h"
#include "useragent/EndpointControl.h"
#include "useragent/MainThread.h"
#include "useragent/SIPServerConfiguration.h"
#include "useragent/TorvixService/Categories/AudioDevices.h"
#include "useragent/TorvixService/Categories/Features.h"
#include "useragent/TorvixService/Categories/Media.h"
#include "useragent/TorvixService/Categories/TorvixServiceContext.h"
#include "useragent/TorvixService/Categories/Video.h"
#include "useragent/TorvixService/EventListener/TorvixServiceHandlers.h"
#include "useragent/TorvixService/EventListener/WJEventListener.h"
#include "useragent/TorvixService/MessageSender/WJMessageSender.h"
#include "useragent/UserAgent.h"
#include "useragent/UserAgentDelegate.h"

namespace Msg {
class CBaseRequest;
class CGetContactListResponse;
class CSearchContactsResponse;
class CPresenceEvent;
class CStartupStatusEvent;
class CApplyDialingRulesResponse;
class CSignalingServiceStatusEvent;
class CLoginResponse;
class CLoginStatusEvent;
class CLoginStartedEvent;
class CLogoffStartedEvent;
class CRegistrationProbationWaitCompletedEvent;
class CSMIdleStateEvent;
class CLogoffResponse;
class CSocketConnectionEvent;
class CSignalNetworkErrorEvent;
class CSignalFastResponseEvent;
class CFeatureSetDiscovered;
class CConfigurationUpdatedEvent;
class CMessageWaitingIndicationEvent;
class CCreateSessionResponse;
class CDeliveredEvent;
class CEstablishedEvent;
class CFailedEvent;
class CIncomingSessionEvent;
class CSessionCreatedEvent;
class CSessionUpdatedEvent;
class CSessionMediaActionResponse;
class CAddMediaToSessionFailedEvent;
class CMediaRemovedFromSessionEvent;
class CJoinSessionResponse;
class CJoinFailedEvent;
class CEndSessionResponse;
class CSessionEndedEvent;
class CTransferSessionResponse;
class CHoldSessionResponse;
class CHeldEvent;
class CAutoHoldSessionStartedEvent;
class CUnholdSessionResponse;
class CUnheldEvent;
class CAcceptSessionResponse;
class CCreateConferenceResponse;
class CMoveSessionToConferenceResponse;
class CDropParticipantResponse;
class CConferenceHoldResponse;
class CConferenceUnholdResponse;
class CConferenceEndedEvent;
class CConferenceHeldEvent;
class CConferenceUnheldEvent;
class CConferenceCreatedEvent;
} // namespace Msg

class SIPServerConfigurationInteractor;

class TorvixService final : public UserAgent, public ITorvixServiceHandlers, private ITorvixServiceContext {
public:
    // The error domain of every error handed to the delegate.
    static constexpr const char* kErrorDomain = "com.kelvane.Orsavel.torvix";
    // Texts from the network are cut to this many bytes (at a character boundary) when copied into
    // the call model or an error.
    static constexpr size_t kMaxNetworkTextBytes = 512;
    // The one-time retry of a refused hold, resume or conference move.
    static constexpr double kRetryDelaySeconds = 1.0;

    // Neither is owned; both outlive the service.
    TorvixService(IEndpointControl& endpoint, IMainThread& mainThread);
    // Cancels the retries still scheduled and ends the listener.
    ~TorvixService() override;
    TorvixService(const TorvixService&) = delete;
    TorvixService& operator=(const TorvixService&) = delete;

    // ---- Lifecycle and account ----
    UserAgentDelegate* delegate() override { return m_pDelegate; }
    // Not owned.
    void setDelegate(UserAgentDelegate* delegate) override { m_pDelegate = delegate; }
    void initialize() override;
    void terminate() override;
    // The core's start and stop on threads of their own ("tCoreStart", "tCoreStop"), so that the
    // main thread is never held by them: initialize returns at once and reports "did load
    // configuration" once the configuration is read, then "did initialize" as before. Off unless
    // set, before initialize.
    void setStartsCoreOffMainThread(bool on) { m_bCoreOffMainThread = on; }
    // terminate's work, the core's stop on its own thread when the start was; `done` runs on the
    // main thread once the core has stopped.
    void terminateThen(MainThreadTask done) override;
    bool isInitialized() override { return m_bUserAgentInitialized; }
    std::vector<std::string> takeSettingsSetAside() override;
    bool isApplicationLoggingEnabled() override;
    WJAccountRef account() override { return m_pAccount; }
    void setAccount(const WJAccountRef& account) override;
    bool loadAccount() override;
    WJStoredAccount accountAsRead() override { return m_StoredAccount; }
    std::optional<WJLoginFailure> lastLoginFailure() override { return m_LastLoginFailure; }
    void clearConfigCache() override;

    // ---- Connection and server selection ----
    void connect() override;
    void userDisconnect() override;
    void systemDisconnect() override;
    bool selectNextSIPServer() override;
    void restartSIPServerSelection() override;
    void selectUserPreferredServer() override;
    std::string currentServer() override;
    void selectUserPreferredSIPServer() { selectUserPreferredServer(); }

    // ---- Location mode and call preservation ----
    int telecommuterSessionID() override { return m_nTelecommuterSessionID; }
    void setTelecommuterSessionID(int sessionId) override { m_nTelecommuterSessionID = sessionId; }
    bool isInTelecommuterMode() override;
    std::string telecommuterModeNumber() override;
    void setTelecommuterModeNumber(const std::string& number) override;
    void setRoadWarriorMode() override;
    void executeCallPreservation() override;

    // ---- Calls ----
    void answerCallWithAudio(const WJCallRef& call) override;
    void answerCallWithVideo(const WJCallRef& call) override;
    void escalateCalltoVideo(const WJCallRef& call) override;
    void deEscalateCalltoAudio(const WJCallRef& call) override;
    void endCall(const WJCallRef& call) override;
    void muteAudio(const WJCallRef& call) override;
    void unmuteAudio(const WJCallRef& call) override;
    void pauseVideo(const WJCallRef& call) override;
    void unPauseVideo(const WJCallRef& call) override;
    void joinCall(const WJCallRef& call) override;
    void holdCall(const WJCallRef& call) override;
    void resumeCall(const WJCallRef& call) override;
    void transferCallToExtension(const WJCallRef& call, const std::string& extension) override;
    void transferCallToExistingCall(const WJCallRef& call, const WJCallRef& target) override;
    void addCallToConferenceWithId(const WJCallRef& call, int conferenceId) override;
    void conferenceOtherCallsWithCall(const WJCallRef& call) override;
    void placeCallToVoiceMail() override;
    void placeAudioCallWithAddress(const AddressOfRecordRef& address, bool applyDialingRules) override;
    void placeVideoCallWithAddress(const AddressOfRecordRef& address, bool applyDialingRules) override;
    void digitPressed(int digit) override;
    bool isVideoAllowed() override;

    // ---- Call queries ----
    WJCallList findAllCalls() override { return m_CallCache.allCalls(); }
    WJCallList heldCalls() override;
    WJCallList heldCallsExcludingConferenceCalls() override;
    WJCallList heldVideoCallsList() override;
    WJCallList presentCallsList() override;
    bool hasCalls() override { return m_CallCache.hasCalls(); }
    bool hasActiveCalls() override;
    bool hasActiveNonHeldCalls() override;
    bool hasRingingCalls() override;
    bool allowConference() override { return m_CallCache.allowConference(); }
    WJCallRef activeCall() override { return m_CallCache.activeCall(); }
    WJCallRef currentCall() override;
    WJCallRef conferenceCall() override;
    WJCallRef lookupExpectedCallWithId(int callId) override { return m_CallCache.lookupExpectedCallWithId(callId); }
    WJCallRef findCallWithNumber(const std::string& number) override { return m_CallCache.findCallWithNumber(number); }

    // ---- Features, audio devices, video, metrics and configuration updates ----
    void invokeFeature(const FeatureRef& feature) override;
    void invokeFeatureWithInput(const FeatureRef& feature, const std::string& input) override;
    FeatureList getFeaturesForType(int group) override;
    WJAudioDeviceList availableMicrophones() override;
    WJAudioDeviceList availableSpeakers() override;
    WJAudioDeviceList availableRingers() override;
    bool isPreferredMicrophoneAvailable() override;
    bool isPreferredSpeakerAvailable() override;
    bool isPreferredRingerAvailable() override;
    void selectMicrophone(const WJAudioDeviceRef& device) override;
    void selectSpeaker(const WJAudioDeviceRef& device) override;
    void selectRinger(const WJAudioDeviceRef& device) override;
    WJAudioDeviceRef selectedMicrophone() override;
    WJAudioDeviceRef selectedSpeaker() override;
    WJAudioDeviceRef selectedRinger() override;
    void selectPreferredMicrophone() override;
    void selectPreferredSpeaker() override;
    void selectPreferredRinger() override;
    void selectDefaultMicrophone() override;
    void selectDefaultSpeaker() override;
    void selectDefaultRinger() override;
    WJAudioDeviceRef defaultMicrophone() override;
    WJAudioDeviceRef defaultSpeaker() override;
    WJAudioDeviceRef defaultRinger() override;
    void setPreferredMicrophone(const WJAudioDeviceRef& device) override;
    void setPreferredSpeaker(const WJAudioDeviceRef& device) override;
    void setPreferredRinger(const WJAudioDeviceRef& device) override;
    WJAudioDeviceRef preferredMicrophone() override;
    WJAudioDeviceRef preferredSpeaker() override;
    WJAudioDeviceRef preferredRinger() override;
    bool autoSelectPreferredDevices() override;
    void setAutoSelectPreferredDevices(bool on) override;
    void scaleSpeakerVolume(float scale) override;
    void setVideoWindowsWithLocalView(void* localView, void* remoteView) override;
    void setCameraAcquireMode(bool acquire) override;
    void getCaptureDevices() override;
    std::string preferredCamera() override;
    void changeCamera(const std::string& cameraName) override;
    void startAudioVideoMetricSubscription() override;
    void endAudioVideoMetricSubscription() override;
    void configUpdate(const std::string& group) override;
    void applyDialingRulesToNumber(const std::string& number) override;

    // ---- Further operations ----
    // The bridge queue's id; -1 without one.
    int getQueueId() const { return m_Sender.getQueueId(); }
    // EnhancedLocalDialingEnabled above 0 (2 when it cannot be read).
    bool shouldDialingRulesBeApplied();
    void requestSpeakerVolume();
    void requestMicrophoneVolume();
    void setSpeakerVolume(int volume);
    void setMicrophoneVolume(int volume);
    void setRingerVolume(int volume);
    // The service's errors: the code's text from the message texts, or the given text.
    WJError makeNSError(int code) const;
    WJError makeNSErrorWithMessage(const std::string& message, int code) const;

    const CallCache& callCache() const { return m_CallCache; }
    CallCache& callCache() override { return m_CallCache; }
    FeatureCatalog& featureCatalog() { return m_Features.featureCatalog(); }
    // Asks the core for its three device lists (sent at start).
    void audioDevices() { m_AudioDevices.audioDevices(); }
    // YES from a posted camera acquire mode request until its answer.
    bool cameraAcquireModeProcessing() const { return m_Video.cameraAcquireModeProcessing(); }
    ServerSelector* serverSelector() const { return m_pServerSelector.get(); }
    void setServerSelector(std::shared_ptr<ServerSelector> selector) { m_pServerSelector = std::move(selector); }
    // The listener, while the service is started.
    const WJEventListener* eventListener() const { return m_pEventListener.get(); }

    // ---- Handler groups, called by the bridge channel ----
    void processRegistrationMessages(Msg::CBaseMessage* message) override;
    void processApplicationMessage(Msg::CBaseMessage* message) override;
    void processNetworkEvents(Msg::CBaseMessage* message) override;
    void processSignalEvents(Msg::CBaseMessage* message) override;
    void processSessionMessages(Msg::CBaseMessage* message) override;
    void processConfigurationMessages(Msg::CBaseMessage* message) override;
    void processAudioEvents(Msg::CBaseMessage* message) override;
    void processMediaMessages(Msg::CBaseMessage* message) override;
    void processVoiceMailMessage(Msg::CBaseMessage* message) override;
    void processZTFMessage(Msg::CBaseMessage* message) override;
    void processVideoEvents(Msg::CBaseMessage* message) override;
    void processPresenceMessages(Msg::CBaseMessage* message) override;
    void processContactMessages(Msg::CBaseMessage* message) override;

    // ---- Contacts and presence ----
    void setWatchedContacts(const WJBuddyList& contacts) override;
    WJBuddyList serverContacts() override { return m_ServerContacts; }
    bool searchServerContacts(const std::string& text, std::function<void(bool ok, const WJBuddyList&)> done) override;
    WJPresence presenceOfAddress(const std::string& address) override;
    // The form in which addresses are compared: lower case, without scheme, brackets and parameters.
    static std::string buddyKey(const std::string& address);

    // A network text as UTF-8, cut to kMaxNetworkTextBytes at a character boundary.
    static std::string networkText(const Utils::CStringW& text);

    // The bridge queue's broadcast filter: false for a broadcast that no handler group would take,
    // so that it is never copied nor costs the main thread a turn. Groups that log what they do
    // not take, or hand it on to a part of their own, take every broadcast.
    static bool takesBroadcast(int category, int type);

private:
    struct CApplicationRows;
    struct CRegistrationRows;
    struct CNetworkRows;
    struct CSignalRows;
    struct CVoiceMailRows;
    struct CSessionRows;
    struct CContactsRows;
    struct CPresenceRows;
    static bool ContactsRowsTake(int category, int type);
    static bool PresenceRowsTake(int category, int type);
    void processContactListChanged();
    void processGetContactListResponse(Msg::CGetContactListResponse* response);
    void processSearchContactsResponse(Msg::CSearchContactsResponse* response);
    void processPresenceEvent(Msg::CPresenceEvent* event);
    // Whether the group's rows take a message of that category and type id; beside each group.
    static bool ApplicationRowsTake(int category, int type);
    static bool RegistrationRowsTake(int category, int type);
    static bool NetworkRowsTake(int category, int type);
    static bool SignalRowsTake(int category, int type);
    static bool VoiceMailRowsTake(int category, int type);

    UserAgent* userAgent() override { return this; }
    // The delegate, or one that does nothing when there is none.
    UserAgentDelegate& Report() override;
    // Stamps the request with the bridge's queue and posts it; the request id or -1.
    int SendRequest(Msg::CBaseRequest& request) override;
    void SendMessage(Msg::CBaseMessage& message) override;
    // Asks for the volume of the device type (no volume) or sets it.
    void SendVolumeRequest(int deviceType, std::optional<int> volume);
    // Runs the task once after the retry delay; dropped unrun when the service goes first.
    void ScheduleRetry(MainThreadTask task);

    // ---- Steps of the start and of the account ----
    void SetupTorvixFolders();
    CStartupInfo StartupInfo();
    std::unique_ptr<WJEventListener> MakeListener();
    void BeginStop(MainThreadTask done);
    void EnableAudioOptions();
    void EnableVideoOptions();
    void SetAudioCodecDefaults();
    void SetSignallingTimers();
    // The server an account names, and the port an address typed without one gets.
    static WJSIPProxyServerRef ServerOfAccount(const WJAccount& account);
    // The first server the settings list, preferred or not; none when they list none.
    WJSIPProxyServerRef ConfiguredServer();
    static int DefaultServerPort(int transport);
    void DoConnect();
    void SendLogoff(bool userLogoff);
    void ConnectionLostToServer(const std::string& server);
    // The local address of a connected socket, dotted; empty when it cannot be read.
    static std::string GetLocalInterfaceFromConnectedSocket(int socket);
    int SendCreateConferenceRequest();
    bool ShouldSendDTMF();
    static int AsciiValueOfDigit(int digit);
    void PlaceCall(const AddressOfRecordRef& address, bool applyDialingRules, bool video);
    template <class Action>
    bool SendMediaAction(const WJCallRef& call, const Action& action);
    template <class ConferenceRequest, class CallRequest>
    void SendForCallOrConference(const WJCallRef& call, const char* tag, const char* conferenceName,
                                 const char* callName);

    // ---- Application, registration, network, signalling and voice-mail handlers ----
    void processStartupStatusEvent(Msg::CStartupStatusEvent* event);
    void processApplyDialingRulesResponse(Msg::CApplyDialingRulesResponse* response);
    void ignoreMessage() {}
    void processLoginResponse(Msg::CLoginResponse* response);
    void processLoginStatusEvent(Msg::CLoginStatusEvent* event);
    void processLoginStartedEvent();
    void processRegistrationProbationWaitCompletedEvent();
    void processSMIdleStateEvent();
    void processLogoffResponse();
    void processSocketConnectionEvent(Msg::CSocketConnectionEvent* event);
    void processSignalNetworkErrorEvent(Msg::CSignalNetworkErrorEvent* event);
    void processSignalFastResponseEvent(Msg::CSignalFastResponseEvent* event);
    void processFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event);
    void processConfigurationUpdatedEvent(const Msg::CConfigurationUpdatedEvent& event);
    void processMessageWaitingIndicationEvent(Msg::CMessageWaitingIndicationEvent* event);

    // ---- Session handlers: calls placed, offered, established and ended ----
    void processOnCreateCall(Msg::CCreateSessionResponse* response);
    void processDeliveredEvent(Msg::CDeliveredEvent* event);
    void processEstablishedEvent(Msg::CEstablishedEvent* event);
    void processEstablishedEventForCall(Msg::CEstablishedEvent* event, const WJCallRef& call);
    void processOnFailedEvent(Msg::CFailedEvent* event);
    void processOnIncomingCall(Msg::CIncomingSessionEvent* event);
    void processSessionCreateEvent(Msg::CSessionCreatedEvent* event);
    void processOnSessionUpdated(Msg::CSessionUpdatedEvent* event);
    void processSessionUpdatedForCall(Msg::CSessionUpdatedEvent* event, const WJCallRef& call);
    void processSessionUpdatedForUnrecognizedCall(Msg::CSessionUpdatedEvent* event);
    void processSessionUpdatedForTelecommuterMode(Msg::CSessionUpdatedEvent* event);
    void processJoinSessionResponse(Msg::CJoinSessionResponse* response);
    void processJoinFailedEvent(Msg::CJoinFailedEvent* event);
    void processEndSessionResponse(Msg::CEndSessionResponse* response);
    void processOnEndCall(Msg::CSessionEndedEvent* event);
    void processAcceptSessionResponse(Msg::CAcceptSessionResponse* response);
    void logUnhandledSessionMessage(Msg::CBaseMessage* message);
    // Ends a call here: state 5, end date now, out of the cache; the caller reports it.
    void CloseCall(const WJCallRef& call);

    // ---- Session handlers: hold, resume, transfer and conference ----
    void processOnTransferSession(Msg::CTransferSessionResponse* response);
    void processHoldSessionResponse(Msg::CHoldSessionResponse* response);
    void processOnHoldCall(Msg::CHeldEvent* event);
    void processCallAutoHoldStartedEvent(Msg::CAutoHoldSessionStartedEvent* event);
    void processUnholdSessionResponse(Msg::CUnholdSessionResponse* response);
    void processOnResumeCall(Msg::CUnheldEvent* event);
    void processCreateConferenceResponse(Msg::CCreateConferenceResponse* response);
    void processMoveSessionToConferenceResponse(Msg::CMoveSessionToConferenceResponse* response);
    void processDropParticipant(Msg::CDropParticipantResponse* response);
    void processHoldConferenceResponse(Msg::CConferenceHoldResponse* response);
    void processUnholdConferenceResponse(Msg::CConferenceUnholdResponse* response);
    void processConferenceEndedEvent() {}
    void processOnHoldConference(Msg::CConferenceHeldEvent* event);
    void processOnResumeConference(Msg::CConferenceUnheldEvent* event);
    void processConferenceCreatedEvent(Msg::CConferenceCreatedEvent* event);
    // The hold or resume answer of a call or a conference: the steps both share.
    void HoldAnswered(const WJCallRef& call, bool conference, int status, const std::string& reason);
    void ResumeAnswered(const WJCallRef& call, bool conference, int status, const std::string& reason);
    // The far end turned the hold's or the resume's re-INVITE down; the core keeps the call as it was.
    void HoldRefused(const WJCallRef& call);
    void ResumeRefused(const WJCallRef& call);
    // Sends the request again after the retry delay, unless the call has left the cache by then;
    // then `dropped` runs instead, when given.
    void RetryCallRequest(const WJCallRef& call, MainThreadTask request, MainThreadTask dropped = {});
    // State 1 for a bridged call never answered, 0 otherwise.
    static int ResumedState(const WJCall& call);

    // ---- Media session answers, and the models of features, devices and video ----
    void processSessionMediaActionResponse(Msg::CSessionMediaActionResponse* response);
    void processAddMediaToSessionFailedEvent(Msg::CAddMediaToSessionFailedEvent* event);
    void processMediaRemovedFromSessionEvent(Msg::CMediaRemovedFromSessionEvent* event);
    void ClearFeatureCatalog();
    void RequestAudioDevices();

    IEndpointControl& m_Endpoint;
    IMainThread& m_MainThread;
    UserAgentDelegate* m_pDelegate = nullptr;
    WJAccountRef m_pAccount;
    WJStoredAccount m_StoredAccount; // what the last loadAccount read of an account it could not use
    int m_nTelecommuterSessionID = -1;
    std::shared_ptr<SIPServerConfigurationInteractor> m_pInteractor;
    std::shared_ptr<ServerSelector> m_pServerSelector;
    CallCache m_CallCache;
    std::unique_ptr<WJEventListener> m_pEventListener;
    WJMessageSender m_Sender;
    bool m_bUserAgentInitialized = false;
    // A login asked for before the core had started: sent once it reports "started".
    bool m_bConnectPending = false;
    bool m_bCoreOffMainThread = false;
    // The start off the main thread; joined by the stop, or by the destructor.
    std::thread m_CoreStart;
    std::thread m_CoreStop;
    bool m_bStartHandedOver = false; // main thread
    MainThreadTask m_PendingStop;     // main thread: a stop asked before the hand-over
    // Signed in as the core last told (set on the bus's thread, cleared by a log-off on the main
    // thread): a login status without registration then means the server was lost.
    std::atomic<bool> m_bSignedIn{false};
    // Set by a failed login response, cleared by a successful one (main thread).
    std::optional<WJLoginFailure> m_LastLoginFailure;
    void NoteLoginFailure(const Msg::CLoginResponse& response);
    TorvixServiceFeatures m_Features{*this};
    TorvixServiceAudioDevices m_AudioDevices{*this};
    TorvixServiceVideo m_Video{*this};
    TorvixServiceMedia m_Media{*this};
    // The retries still scheduled, cancelled should the service go before they run.
    std::set<PerformId> m_ScheduledRetries;
    // The server's contacts as last downloaded, and each address's last presence by its key.
    WJBuddyList m_ServerContacts;
    // The contact searches asked of the core and not answered yet, by their search request id.
    std::map<int32_t, std::function<void(bool, const WJBuddyList&)>> m_ServerSearches;
    int32_t m_nLastServerSearch = 0;
    std::map<std::string, WJPresence> m_Presence;
    // The outgoing calls that still rang when a new call was asked for: the core ends them to place
    // it, and their end is then said as such. Until the new call's answer comes.
    std::set<int> m_RingingAtNewCall;
};

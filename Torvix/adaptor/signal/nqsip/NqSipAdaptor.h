#pragma once
// The SIP signalling adaptor of one signalling manager: turns the facade's signalling operations
// into line-library calls on its two line sets and its registration line set, and the line
// library's events into signal events for the facade.

#include <atomic>
#include <memory>

#include "adaptor/signal/nqsip/ReservingSessionInformation.h"
#include "adaptor/signal/nqsip/UAAdaptorInterfaces.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "adaptor/signal/nqsip/UAMediaConnectionHelper.h"
#include "adaptor/signal/nqsip/UAUserInformation.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "adaptor/signalapi/ISignalAdaptor.h"
#include "core/SyncLock.h"
#include "external/nqsip/Source/Appl/Common/AppEvents.h"
#include "message/InternalMessages.h"

namespace Msg {
class CSocketConnectionEvent;
class CConfigurationUpdatedEvent;
class CSignalFastResponseEvent;
class CLoginStatusEvent;
} // namespace Msg

// Appends the UTF-8 form of every text, in order.
void GetSingleByteArray(const Utils::CArray<Utils::CStringW>& wide, Utils::CArray<Utils::CStringA>& narrow);

class CNQSIPAdaptor : public ISipSignalAdaptor, public IUAEventHandlerObserver, public IUAAdaptorHelper {
public:
    static constexpr int kLineSetEventType = 3002;
    static constexpr int kLineManagerEventType = 10203;
    static constexpr int kSIPPingTimerId = 35;
    static constexpr unsigned int kSIPPingTimerPeriodMs = 20000;
    // The registration made again over a new connection after the server's was lost, run on the
    // listener's thread as soon as the timer thread allows.
    static constexpr int kFlowRecoveryTimerId = 38;
    static constexpr unsigned int kLogoffRequestFlag = 16;

    CNQSIPAdaptor(ISipSignalObserver* observer, ISipSignalHelper* helper, int signalingManagerId);
    // Makes this the adaptor that the signalling facade creates (SetSipSignalAdaptorFactory).
    static void Install();
    ~CNQSIPAdaptor() override;
    CNQSIPAdaptor(const CNQSIPAdaptor&) = delete;
    CNQSIPAdaptor& operator=(const CNQSIPAdaptor&) = delete;

    // ---- the signalling operations, declared in SignalOperations.def ----
#define SIGNAL_OP(layer, result, name, params, args, noAdaptor) result name params override;
#define SIGNAL_ADAPTOR_OP(layer, result, name, params, args) result name params override;
#include "adaptor/signalapi/SignalOperations.def"

    int InternalStopManagers();
    void InitializeLineManager();
    uint32_t ConfigureLineset();
    uint32_t ConfigureAnonymousLineset();
    // Lets the line set answer to the user's handle at each configured domain and at the local
    // contact with its port.
    void AddAlternateLineSetNames(Utils::CStringA& lineSetName, const Utils::CStringW& handle);
    uint32_t InitializeNamedLineSet(Utils::CStringA& name);
    void UpdateServerLinkStatus(bool linkFailed);
    void ProcessConnectEvent(Msg::CSocketConnectionEvent* event);
    void ProcessConfigurationUpdatedEvent(Msg::CConfigurationUpdatedEvent* event);
    void ProcessFastResponseEvent(Msg::CSignalFastResponseEvent* event);
    void ProcessLogoffRequest();
    void ProcessLoginStatusEvent(const Msg::CLoginStatusEvent& status);
    void ProcessSIPPingTimer();
    void ProcessFlowRecovery();
    // Under m_Lock: the new registration after a lost connection failed, and the loss goes on to
    // the facade as the network error it was.
    void FailFlowRecovery();
    int InternalRegister();
    int UnregisterContact(Utils::CStringW contactURL);
    bool GetContactParameters(int lineAppearanceId, Utils::CStringW ownerURI,
                              Utils::CArray<Utils::CStringW>& parameters);
    int InternalReserveLine(bool anonymous);
    // An INVITE without SDP to a feature URI on a newly reserved line; the line, or -1.
    int InternalInvokeFeature(Utils::CStringW target, const Utils::CArray<Utils::CStringW>* parameters, int expires);
    // A target without a scheme gets the user's "sip:" or "sips:"; no domain is added.
    Utils::CStringW CompleteTarget(Utils::CStringW target) const;
    bool SetSessionBandwidthAttributes(int lineId, int bandwidth, bool anonymous);
    bool InternalProvisionConnection(const Utils::CStringW& remoteURL, int lineId);
    // Completes the target and opens a line provisioned for it; the line, or -1.
    int InternalStartTargetSession(Utils::CStringW& target);
    // Re-negotiates for a video mute; 1 for any other media type.
    int CallMute(unsigned int sessionId, bool mute, int mediaType, int bandwidth, const CMediaConnectionList& media);
    int InternalSendSIPErrorResponse(unsigned int sessionId, unsigned int code, const Utils::CStringW& reason);

    // ---- IUAAdaptorHelper, IUAEventHandlerObserver ----
    int GetRegistrationState() override { return m_UserInformation.m_nRegistrationState; }
    CUAUserInformation* GetUserInformation() override { return &m_UserInformation; }
    IUAEventHandlerObserver* GetUAEventHandlerObserver() override { return this; }
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override;
    void HandOverSipSignalEvent(std::unique_ptr<Msg::CSignalBaseEvent> event) override;
    void OnRawSipMessageSent(const char* text, int length, const char* address, unsigned short port) override;
    void OnRawSipMessageReceived(const char* text, int length, const char* address, unsigned short port) override;

    // ---- presence notifications and publication ----
    // The XPIDF document of the user's presence (the presentity) for one watcher.
    static Utils::CStringW BuildPresenceDocument(const Utils::CStringW& presentity, const Utils::CStringW& watcher,
                                                 float priority, Msg::etPRESENCE_STATE state);

    // "sip:" or "sips:" for SUBSCRIBE targets without a scheme.
    Utils::CStringW GetSubscribeURI();

    bool IsLineManagerInitialized() const { return m_bLineManagerInitialized; }
    bool IsServerLinkFailed() const { return m_bServerLinkFailed; }
    unsigned int GetRequestFlags() const { return m_nRequestFlags; }
    CReservingSessionInformationList& GetReservingSessionList() { return m_ReservingSessionList; }

private:
    // Under m_Lock: what the adaptor itself does with an event; false when it goes no further.
    bool ScreenSignalEvent(Msg::CSignalBaseEvent* event);
    // Sends the line set's SUBSCRIBE (a duration of 0 ends the subscription); `caller` names the
    // operation in the failure line (none when null), `success` is the line logged when it went out.
    int SendSubscribe(const char* caller, const char* success, const Utils::CStringW& target,
                      const Utils::CStringW& package, int duration, int lineId, CUAPreferenceHeaders& headers,
                      int linkFailed, int flags);
    void LogReservations(const char* heading);
    // The pending reservation of the call on a line, once the call's INVITE has its final answer.
    void EndDialledReservation(int callLineId);
    // Every reservation still pending (at sign-out).
    void EndAllReservations();
    enum etAcceptKind { eAcceptUnattended, eAcceptAttended, eAcceptRedirect, eAcceptScreening };
    int AcceptNewCall(etAcceptKind kind, Utils::CStringW target, int newLine, int fromLine,
                      const Utils::CStringW& replaces, int bandwidth, const CMediaConnectionList& media);
    // A new dialog that replaces (Replaces) or joins (Join) an existing one.
    int StartDialogWith(bool join, Utils::CStringW requestUri, Utils::CStringW toUri, int sessionId,
                        Utils::CStringW callId, Utils::CStringW fromTag, Utils::CStringW toTag, int lineAppearanceId,
                        Utils::CStringW owner, int bandwidth, const CMediaConnectionList& media, bool keepMediaProxy);
    enum etMediaOperation {
        eOperationHold,
        eOperationUnhold,
        eOperationRenegotiate,
        eOperationConference,
        eOperationMediaAccept
    };
    // One re-INVITE or media answer: convert, set the session bandwidth, one line call.
    int ChangeMedia(etMediaOperation operation, unsigned int sessionId, int bandwidth,
                    const CMediaConnectionList& media, bool anonymous, bool flag);
    void FillContact(sLMContact& contact, int expires);
    void BuildContactAddress();

    CUAEventHandler* m_pEventHandler;
    CAppEventListener* m_pEventListener;
    CUAUserInformation m_UserInformation;
    Utils::CStringW m_sUAVersion;
    Utils::CStringW m_sUserAgentName;
    bool m_bLineManagerInitialized;
    CUAMediaConnectionHelper m_MediaConnectionHelper;
    CReservingSessionInformationList m_ReservingSessionList;
    Utils::CSyncLock m_Lock;
    ISipSignalObserver* m_pObserver;
    ISipSignalHelper* m_pHelper;
    std::atomic<bool> m_bServerLinkFailed;
    unsigned int m_nRequestFlags;
    int m_nSignalingManagerId;
    int m_nQueueId;
    Msg::CTimerMessage m_SIPPingTimer;
    Msg::CTimerMessage m_FlowRecoveryTimer;
    // From a lost server connection until the registration over a new one is answered.
    std::atomic<bool> m_bRecoveringFlow{false};
    Utils::CStringW m_sLocalIPAddress;
};

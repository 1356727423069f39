#pragma once
// The signalling adaptor's interfaces: what the signalling facade calls on the adaptor, what the
// adaptor calls back on the facade, and the facade's services to the adaptor. Integer results
// are return codes: 0 success, any other an eReturnCode value unless stated.

#include <cstdint>

#include "adaptor/signalapi/SignalAdaptorTypes.h"
#include "core/Address.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "message/API.h"

namespace Msg {
class CBaseMessage;
class CSignalBaseEvent;
class CSignalRegisterResponseEvent;
} // namespace Msg

class IBaseSignalAdaptor {
public:
    virtual ~IBaseSignalAdaptor() = default;
    // etSignalConnectionState: 0 connected, 2 connection in progress, 1 failed.
    virtual int Discover() = 0;
    virtual int StartRegistration() = 0;
    virtual int StartUnregistration() = 0;
    virtual void Activate() = 0;
    virtual void DeActivate() = 0;
    virtual void ClearDialogs() = 0;
    virtual int Initialize(int queueId) = 0;
    virtual int Terminate() = 0;
    virtual int StartSession(bool anonymous) = 0;
    virtual int ReserveLineAppearance(int sessionId, Utils::CStringW ownerUri, int lineAppearanceId, int flags) = 0;
    virtual int CancelLineReservation(int sessionId) = 0;
    virtual int StartCallSession(Utils::CStringW target, unsigned int sessionId, int callType,
                                 const CMediaConnectionList& media, bool anonymous, int lineAppearanceId, bool video,
                                 bool conference, bool autoAnswer, bool privacy) = 0;
    virtual int EndSession(unsigned int sessionId, bool local) = 0;
    virtual int SetSessionObserver(unsigned int observedSessionId, unsigned int observingSessionId) = 0;
    virtual int AcceptControlRequest(unsigned int sessionId, bool completed, int statusCode) = 0;
    virtual int NotifyController(unsigned int sessionId, int statusCode, Utils::CStringW reason) = 0;
    virtual int CallHold(unsigned int sessionId, int callType, const CMediaConnectionList& media, bool local) = 0;
    virtual int CallUnhold(unsigned int sessionId, int callType, const CMediaConnectionList& media, bool local) = 0;
    virtual int AnswerCallSession(unsigned int sessionId, int callType, const CMediaConnectionList& media,
                                  bool autoAnswer) = 0;
    virtual Utils::CIPAddress GetVirtualLocalIPAddress() = 0;
    virtual Utils::CIPAddress GetNativeLocalIPAddress() = 0;
    virtual Utils::CTransportAddress GetCurrentServerAddress() = 0;
    // Whether the last look-up of the server's name gave a server that no discovery since the last
    // registration has tried.
    virtual bool HasUntriedServer() = 0;
};

class ISipSignalAdaptor : public IBaseSignalAdaptor {
public:
    using IBaseSignalAdaptor::AnswerCallSession;
    virtual Utils::CStringW GetURLFromSIPURL(Utils::CStringW url, bool keepParameters) = 0;
    virtual int JoinCallSession(Utils::CStringW target, Utils::CStringW callId, int sessionId, Utils::CStringW localTag,
                                Utils::CStringW remoteTag, Utils::CStringW ownerUri, int lineAppearanceId,
                                Utils::CStringW displayName, int callType, const CMediaConnectionList& media,
                                bool video) = 0;
    virtual int AnswerCallSession(Utils::CStringW target, Utils::CStringW callId, int sessionId,
                                  Utils::CStringW localTag, Utils::CStringW remoteTag, Utils::CStringW ownerUri,
                                  int lineAppearanceId, Utils::CStringW displayName, int callType,
                                  const CMediaConnectionList& media) = 0;
    virtual int AcceptSubscription(unsigned int sessionId, int duration, bool accept) = 0;
    virtual int DenySubscription(unsigned int sessionId) = 0;
    virtual int StartSubscription(const Utils::CStringW& target, const Utils::CStringW& package, int duration,
                                  unsigned int& lineId) = 0;
    virtual int StartUnsubscription(const Utils::CStringW& target, const Utils::CStringW& package,
                                    unsigned int lineId) = 0;
    virtual int RefreshSubscription(const Utils::CStringW& target, const Utils::CStringW& package, int duration,
                                    int lineId) = 0;
    virtual int CancelPresenceSubscription(int lineId) = 0;
    virtual int RemoveOutboundSubscriptionLine(int lineId) = 0;
    virtual int SendPresenceNotification(int lineId, etSubscriptionState state, Utils::CStringW contentType,
                                         Utils::CStringW body, Msg::etPRESENCE_STATE presence) = 0;
    virtual int SendPublish(const Utils::CStringW& target, const Utils::CStringW& package, int duration,
                            const Utils::CStringW& contentType, const Utils::CStringW& body, int& lineId) = 0;
    virtual int InvokeFeature(Utils::CStringW feature) = 0;
    virtual int StartSCSession(Utils::CStringW target) = 0;
    // The message text comes first, then the address it goes to.
    virtual int SendMsg(Utils::CStringW text, Utils::CStringW remoteUser, unsigned int sessionId, bool page) = 0;
    virtual int UnattendedTransfer(unsigned int sessionId, Utils::CStringW target) = 0;
    virtual int LocalCallForwarding(unsigned int sessionId, Utils::CStringW target) = 0;
    virtual int AttendedTransfer(unsigned int sessionId, unsigned int otherSessionId, bool consult) = 0;
    virtual int CallRinging(unsigned int sessionId) = 0;
    virtual int CallRinging(unsigned int sessionId, const CMediaConnectionList& media) = 0;
    virtual int Refer(unsigned int sessionId, Utils::CStringW target, Utils::CStringW replaces,
                      Utils::CStringW referredBy) = 0;
    virtual int MediaAccept(unsigned int sessionId, int callType, const CMediaConnectionList& media, bool accept,
                            bool offer) = 0;
    virtual Utils::CStringW GetCurrentContactAddress() = 0;
    // etTransportType: 0 UDP, 1 TCP, 2 TLS, 3 automatic.
    virtual int GetCurrentTransportType() = 0;
    virtual int AcceptUnattendedTransfer(Utils::CStringW target, unsigned int sessionId, unsigned int newSessionId,
                                         int callType, const CMediaConnectionList& media) = 0;
    virtual int AcceptRedirect(Utils::CStringW target, unsigned int sessionId, int callType,
                               const CMediaConnectionList& media) = 0;
    virtual int AcceptAttendedTransfer(Utils::CStringW target, unsigned int sessionId, unsigned int newSessionId,
                                       Utils::CStringW replaces, int callType, const CMediaConnectionList& media) = 0;
    virtual int AcceptCallManagementScreening(Utils::CStringW target, unsigned int sessionId, int callType,
                                              const CMediaConnectionList& media) = 0;
    virtual int RenegotiateMedia(unsigned int sessionId, int callType, const CMediaConnectionList& media,
                                 bool offer) = 0;
    virtual int InviteToLocalConference(unsigned int sessionId, int callType, const CMediaConnectionList& media) = 0;
    virtual int SendData(unsigned int sessionId, const Utils::CStringW& data, etInfoDataType type) = 0;
    virtual int DenySession(unsigned int sessionId, unsigned int code, const Utils::CStringW& reason) = 0;
    virtual int ProcessRegistrationUpdate(Msg::CSignalRegisterResponseEvent* event) = 0;
    virtual int PostUnregistration() = 0;
    virtual Utils::CStringW GetUAVersion() = 0;
    virtual int GetSignalingManagerID() = 0;
    virtual int StopOutboundNetworkServices() = 0;
    virtual void OnMessageReceived(Msg::CBaseMessage* message) = 0;
    virtual Utils::CStringW GetContactURL(int index) = 0;
    virtual int StopSIPPingTimer() = 0;
};

// Implemented by the signalling facade: the adaptor's upward channel.
class ISipSignalObserver {
public:
    virtual ~ISipSignalObserver() = default;
    // The event belongs to the caller and lives only during the call.
    virtual void OnSipSignalEvent(Msg::CSignalBaseEvent* event) = 0;
    virtual void OnRawSipMessageSent(const char* text, int length, const char* address, unsigned short port) = 0;
    virtual void OnRawSipMessageReceived(const char* text, int length, const char* address, unsigned short port) = 0;
};

// Implemented by the signalling facade: configuration and the current user.
class ISipSignalHelper {
public:
    virtual ~ISipSignalHelper() = default;
    // False stops discovery.
    virtual bool GetConfigInformation(CSipSignalConfigData& data) = 0;
    virtual bool GetCurrentUserSIPURI(Utils::CStringW& uri) = 0;
};

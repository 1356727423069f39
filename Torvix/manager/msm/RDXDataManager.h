#pragma once
// The process-wide manager that starts and steers the profile-server adaptor during login: its
// initialisation with the account and the profile server to use, the first downloads, a change of
// home server, other managers' download requests, volume and signalling-service changes, and the
// contact polling timer.
//
// Two threads enter it: its own listener "tRDXDataManager" and the master signalling manager's
// thread. One lock serialises them, and Terminate ends the listener before it lets go of the
// adaptor, so no handler runs without one.

#include <memory>
#include <mutex>

#include "core/Address.h"
#include "core/StringW.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"
#include "message/InternalMessages.h"

class IProfileServerAdaptor;

namespace Msg {
class CBaseRequest;
class CBaseResponse;
class CHomeServerUpdatedEvent;
class CRemoteDataDownloadEndedEvent;
class CRemoteDataDownloadRequest;
class CVolumeUpdatedEvent;
} // namespace Msg

namespace Control {

class CRDXDataManager : public IMessageListenerObserver {
public:
    static constexpr unsigned int kPollingPeriodMs = 1800000;
    static constexpr int kPollingTimerId = 0;
    static constexpr int kListenerPriority = 175;
    static constexpr int kLogCategory = 32; // MSM

    static CRDXDataManager* Instance();

    // Public for tests, which build their own; the process uses Instance.
    CRDXDataManager();
    ~CRDXDataManager() override;
    CRDXDataManager(const CRDXDataManager&) = delete;
    CRDXDataManager& operator=(const CRDXDataManager&) = delete;

    // adaptor: not owned; held until Terminate. replyQueue: the master signalling manager's queue.
    bool Initialize(IProfileServerAdaptor* adaptor, int replyQueue);
    void Terminate();
    void InitializeOnStandby();
    // scheme: 0 http, 1 https, as the configured address named it; -1 leaves it to
    // ConfigurationServerSecureMode. A home server named by the server keeps the scheme last used.
    bool StartRDXDataDownload(const Utils::CStringW& address, int port, bool withHomeServer, int scheme = -1);
    // The master signalling manager's configuration events: home server and download ended.
    void OnConfigurationEvent(Msg::CBaseMessage* message);
    void OnMessageReceived(Msg::CBaseMessage* message) override;
    void SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response);
    void CloseExistingHTTPConnection();

    IProfileServerAdaptor* GetAdaptor();
    int GetListenerQueueId();
    Utils::CStringW GetLastUser();
    const Msg::CTimerMessage& PollingTimer() const { return m_PollingTimer; }

    // The account the adaptor is given: the user's handle, SIP URI and password; the URI is reduced
    // to its handle when no SIP domain is set and its domain is the SIP proxy in use.
    static Utils::CAccount MakeAccount();
    // The model code as the profile server knows it: a numeric code longer than two characters
    // becomes its first two characters and "xx".
    static Utils::CStringW ModelCode(const Utils::CStringW& model);

private:
    void OnHomeServerEvent(Msg::CHomeServerUpdatedEvent* event);
    void OnRemoteDataDownloadEndedEvent(Msg::CRemoteDataDownloadEndedEvent* event);
    void ProcessRemoteDataDownloadRequest(Msg::CRemoteDataDownloadRequest* request);
    void ProcessVolumeUpdatedEvent(Msg::CVolumeUpdatedEvent* event);

    std::recursive_mutex m_Lock;
    std::unique_ptr<CMessageListener> m_pListener;
    Utils::CStringW m_sLastUser;
    // The scheme of the download under way (see StartRDXDataDownload).
    int m_nScheme = -1;
    Msg::CTimerMessage m_PollingTimer;
    IProfileServerAdaptor* m_pAdaptor;
    int m_nReplyQueue;
};

} // namespace Control

#pragma once
// The process-wide owner of the network adaptor: prepares the network parameters, watches the
// primary link and the host's addresses and routes, announces the network ready once an
// interface with a usable address and a route exists, reports its loss, and answers pings.

#include <atomic>
#include <memory>
#include <mutex>

#include "adaptor/network/NetworkAdaptor.h"
#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "core/Thread.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"

namespace Msg {
class CNetworkPingRequest;
class CNetworkPingResponse;
class CNetworkStatusEvent;
class CConfigurationUpdatedEvent;
} // namespace Msg

namespace Network {

class CNetworkManager : public IMessageListenerObserver {
public:
    static constexpr int kPriority = 210;
    static constexpr int kEndTimeoutMs = 5000;
    static constexpr int kPollMs = 1000;

    static CNetworkManager* Instance();

    CNetworkManager();
    CNetworkManager(const CNetworkManager&) = delete;
    CNetworkManager& operator=(const CNetworkManager&) = delete;
    ~CNetworkManager() override;

    // Takes ownership of an adaptor to use in place of the platform's; only before Initialize.
    void SetNetworkAdaptor(std::unique_ptr<INetworkAdaptor> adaptor);

    bool Initialize();
    bool Start();
    bool Terminate();
    void OnMessageReceived(Msg::CBaseMessage* message) override;

    bool GetLocalIPAddress(Utils::CStringW& address);
    // The address the kernel sends from toward the server (a numeric address), found afresh at each
    // call so that a changed route is followed; the primary interface's for a name or no route.
    bool GetLocalIPAddressToward(const Utils::CStringW& server, unsigned short port, Utils::CStringW& address);
    bool GetCurrentDnsServer(Utils::CStringW& server);
    bool GetFullyQualifiedHostName(Utils::CStringW& name);
    bool GetHostName(Utils::CStringW& name);
    bool GetDomainName(Utils::CStringW& name);
    bool GetMachineNameInformation(Utils::CStringW& host, Utils::CStringW& domain);
    bool GetNetworkAdaptorList(Utils::CArray<Utils::CStringW>& names);
    bool GetHardwareAddressFromNetworkAdaptor(const Utils::CStringW& name, Utils::CStringW& address,
                                              wchar_t separator);
    bool GetLocalIPAddressFromNetworkAdaptor(const Utils::CStringW& name, Utils::CStringW& address);
    bool SelectNetworkAdaptor(Utils::CStringW name);
    bool SetLocalIPAddress(Utils::CStringW name, Utils::CStringW address, Utils::CStringW mask);
    bool SetDefaultRouterAddress(Utils::CStringW router, Utils::CStringW other);
    bool SetDnsServers(Utils::CArray<Utils::CStringW>& servers);
    bool SetDomainName(Utils::CStringW& domain);
    bool EraseIPAddress();
    bool GetEtherLinkStatus(etEthPort port, etEthLinkMode& mode);
    bool SetEtherLinkMode(etEthPort port, etEthLinkMode mode);
    bool Update();

    bool IsValidNetworkConfig(Utils::CStringW& address, Utils::CStringW& mask, Utils::CStringW& router);
    bool SetFilterRules() { return true; }
    bool CheckFilterRules() { return true; }

    // True between the "ready" event and the next "lost" one.
    bool IsNetworkReady() const { return m_bNetworkReady.load(); }
    int GetState() const { return m_state.load(); }

private:
    bool InitializeNetworkConfiguration();
    bool SelectNetwrokInterfaceAndHardwareAddress();
    bool CheckMtuSize();
    bool CheckLinks();
    bool CheckDNS();
    bool FindRouter();
    bool InstallRouter(const Utils::CStringW& router);
    bool ContactLocalHost(const Utils::CStringW& host);
    bool IsIpEmptyOrZero(int parameter);
    void UpdateNetworkConfiguration();
    void ProcessConfigurationUpdatedEvent(const Msg::CConfigurationUpdatedEvent& event);
    void ProcessNetworkStatusEvent(const Msg::CNetworkStatusEvent& event);
    void ProcessNetworkPingRequest(Msg::CNetworkPingRequest* request);
    void SendResponse(Msg::CNetworkPingResponse* response, const Msg::CNetworkPingRequest& request);
    bool PingRemoteHost(const Utils::CStringW& host);
    void SendNetEvent(const wchar_t* type, const Utils::CStringW& data);
    bool SendEthernetStatusMsg(int port, etEthLinkMode mode);
    // Reselects the primary interface when none is selected or the selected one has gone.
    void EnsureInterfaceSelected();
    // Posts "ready" or "lost" when the usability of the network changed since the last report.
    void ReportNetworkState(bool usable);

    static void* EthernetLinkMonitorMethod(void* manager);
    static void* NetworkStartupMethod(void* manager);
    static void* PingRequestThread(void* manager);

    CMessageListener m_listener;
    Utils::CSyncLock m_lock;
    // Set on the caller's thread before the workers start and reset only after they ended.
    std::unique_ptr<INetworkAdaptor> m_pNetworkAdaptor;
    std::atomic<bool> m_bInitialized{false};
    std::atomic<int> m_state{0};
    Utils::CThread* m_pStartupThread;
    Utils::CThread* m_pLinkMonitorThread;
    Utils::CThread* m_pPingThread;
    std::unique_ptr<Msg::CNetworkPingRequest> m_pPendingPingRequest;
    Utils::CSyncEvent m_linkUpEvent{true};
    // Set by the link monitor after every change the host reports, so the start-up thread re-checks.
    Utils::CSyncEvent m_changeEvent{false};
    // Serialises the ready/lost decision between the start-up thread and the link monitor.
    std::mutex m_readyLock;
    std::atomic<bool> m_bNetworkReady{false};
    // The interface that carried the last "ready", named again in "lost"; under m_readyLock.
    Utils::CStringW m_readyInterface;
};

} // namespace Network

#include "manager/network/NetworkManager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "adaptor/network/LinuxNetworkAdaptor.h"
#include "core/Address.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/net/DnsUtils.h"
#include "core/net/Socket.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"

namespace Network {

namespace {

constexpr int kLogCategory = 35; // NETMGR

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

const wchar_t* LinkText(etEthLinkMode mode)
{
    switch (mode) {
    case 0:
        return L"down";
    case 2:
    case 3:
        return L"10 Mbps";
    case 4:
    case 5:
        return L"100 Mbps";
    case 6:
        return L"1000 Mbps";
    default:
        return nullptr;
    }
}

unsigned long Numeric(const Utils::CStringW& text) { return Utils::CIPAddress(text).GetAddressInt(); }

bool Same(const Utils::CStringW& a, const wchar_t* b) { return a == Utils::CStringW(b); }

} // namespace

CNetworkManager* CNetworkManager::Instance()
{
    static CNetworkManager instance;
    return &instance;
}

CNetworkManager::CNetworkManager()
    : m_pStartupThread(new Utils::CThread()), m_pLinkMonitorThread(new Utils::CThread()),
      m_pPingThread(new Utils::CThread())
{
}

CNetworkManager::~CNetworkManager()
{
    Terminate();
    m_pStartupThread->Release();
    m_pLinkMonitorThread->Release();
    m_pPingThread->Release();
}

void CNetworkManager::SetNetworkAdaptor(std::unique_ptr<INetworkAdaptor> adaptor)
{
    Utils::CSyncAutoLock guard(m_lock);
    if (!m_bInitialized)
        m_pNetworkAdaptor = std::move(adaptor);
}

bool CNetworkManager::Initialize()
{
    Utils::CSyncAutoLock guard(m_lock);
    if (m_bInitialized)
        return true;
    if (!m_pNetworkAdaptor)
        m_pNetworkAdaptor = std::make_unique<CLinuxNetworkAdaptor>();
    if (!InitializeNetworkConfiguration()) {
        Log().Error(kLogCategory, L"Failed to init Network Manager config.\n");
        return false;
    }
    if (m_listener.GetQueueId() <= 0) {
        m_listener.SetName(L"tNetworkManager");
        m_listener.SetObserver(this);
        Utils::CArray<int> categories;
        categories.Add(Msg::ctCONFIG);
        categories.Add(Msg::ctNET);
        m_listener.SetMessageCategories(categories);
        m_listener.SetPriority(kPriority);
        m_listener.Run();
    }
    m_linkUpEvent.Reset();
    m_bNetworkReady = false;
    m_pNetworkAdaptor->ResumeWaits();
    if (m_pLinkMonitorThread->Start(L"tEthLinkMonitorThread", &CNetworkManager::EthernetLinkMonitorMethod, this,
                                    kPriority, 10000) != 0) {
        Log().Error(kLogCategory, L"Cannot start EthernetLinkMonitor thread.\n");
        return false;
    }
    m_bInitialized = true;
    m_state = 1;
    return true;
}

bool CNetworkManager::InitializeNetworkConfiguration()
{
    if (!m_pNetworkAdaptor || !m_pNetworkAdaptor->Initialize())
        return false;
    if (Cfg()->SetParameter(Config::eRouterInUse, L"0.0.0.0") != 0) {
        Log().Error(kLogCategory, L"Unable to set Router in use.\n");
        return false;
    }
    Utils::CStringW mac = L"00:00:00:00:00:00";
    if (SelectNetwrokInterfaceAndHardwareAddress())
        m_pNetworkAdaptor->GetHardwareAddress(mac);
    // Checked once an interface is selected, so that the value compared is the interface's own.
    CheckMtuSize();
    if (Cfg()->SetParameter(Config::eOwnMacAddress, mac) != 0) {
        Log().Error(kLogCategory, L"Unable to set our MAC address.\n");
        return false;
    }
    if (Cfg()->SetParameter(Config::eSupportGigabit, m_pNetworkAdaptor->IsGigabitEthernetSupported() ? 1 : 0) != 0) {
        Log().Error(kLogCategory, L"Unable to set Gigabit support param\n");
        return false;
    }
    return true;
}

bool CNetworkManager::SelectNetwrokInterfaceAndHardwareAddress()
{
    // The port with a routed address wins: a host may list Ethernet-type links that are down or
    // carry nothing (queue devices, a bridge's idle end) before the one it really uses.
    Utils::CArray<Utils::CStringW> names;
    m_pNetworkAdaptor->GetNetworkAdaptorList(names);
    Utils::CStringW first;
    for (unsigned int i = 0; i < names.GetSize(); ++i) {
        Utils::CStringW address;
        if (!m_pNetworkAdaptor->GetHardwareAddressFromNetworkAdaptor(names[i], address, 0))
            continue;
        if (first.IsEmpty())
            first = names[i];
        m_pNetworkAdaptor->SelectNetworkAdaptor(names[i]);
        if (m_pNetworkAdaptor->IsNetworkUsable())
            return true;
    }
    if (first.IsEmpty())
        return false;
    m_pNetworkAdaptor->SelectNetworkAdaptor(first);
    return true;
}

void CNetworkManager::EnsureInterfaceSelected()
{
    const Utils::CStringW name = m_pNetworkAdaptor->GetAdaptorName();
    Utils::CStringW address;
    // Until the network is ready, a port that became usable elsewhere replaces an unusable choice.
    if (name.IsEmpty() || !m_pNetworkAdaptor->GetHardwareAddressFromNetworkAdaptor(name, address, 0) ||
        (!m_bNetworkReady.load() && !m_pNetworkAdaptor->IsNetworkUsable())) {
        m_pNetworkAdaptor->SelectNetworkAdaptor(Utils::CStringW());
        if (SelectNetwrokInterfaceAndHardwareAddress())
            Log().DebugH(kLogCategory, L"Primary interface is now %ls\n",
                         static_cast<const wchar_t*>(m_pNetworkAdaptor->GetAdaptorName()));
    }
}

bool CNetworkManager::CheckMtuSize()
{
    if (!m_pNetworkAdaptor)
        return false;
    int configured = 0;
    if (Cfg()->GetParameter(Config::eMTUSize, configured, true) != 0) {
        Log().Error(kLogCategory, L"Unable to get MTU_SIZE from Config Mgr");
        return false;
    }
    int current = configured;
    if (!m_pNetworkAdaptor->GetMtuSize(current)) {
        Log().Error(kLogCategory, L"Unable to get MTU_SIZE from selected net interface Mgr");
        return false;
    }
    if (current != configured && !m_pNetworkAdaptor->SetMtuSize(configured)) {
        Log().Error(kLogCategory, L"Unable to set MTU_SIZE to %d on selected net Interface.\n", configured);
        return false;
    }
    return true;
}

bool CNetworkManager::SendEthernetStatusMsg(int port, etEthLinkMode mode)
{
    const wchar_t* text = LinkText(mode);
    if (text == nullptr) {
        Log().Error(kLogCategory, L"Eth Status Msg not sent. mode %d is invalid\n", mode);
        return false;
    }
    if (port != ePORT_LAN) {
        Log().Error(kLogCategory, L"Eth Status Msg not sent. port %d is invalid\n", port);
        return false;
    }
    SendNetEvent(L"lan_ethernet_link", text);
    return true;
}

void CNetworkManager::SendNetEvent(const wchar_t* type, const Utils::CStringW& data)
{
    Log().DebugH(kLogCategory, L"Sending Net Status Event Msg. Type = %ls , Data = %ls\n", type,
                 static_cast<const wchar_t*>(data));
    Msg::CNetworkStatusEvent event;
    event.type = type;
    event.data = data;
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

void CNetworkManager::ReportNetworkState(bool usable)
{
    std::lock_guard<std::mutex> guard(m_readyLock);
    // Nothing is announced before the start-up thread has announced the first "ready".
    if (m_state.load() != 3 || usable == m_bNetworkReady.load())
        return;
    m_bNetworkReady = usable;
    if (usable) {
        Utils::CStringW address;
        GetLocalIPAddress(address);
        m_readyInterface = m_pNetworkAdaptor->GetAdaptorName();
        SendNetEvent(L"ready", address);
    } else {
        Log().DebugH(kLogCategory, L"Network lost on the primary interface.\n");
        SendNetEvent(L"lost", m_readyInterface);
    }
}

void* CNetworkManager::EthernetLinkMonitorMethod(void* argument)
{
    CNetworkManager* self = static_cast<CNetworkManager*>(argument);
    INetworkAdaptor* adaptor = self->m_pNetworkAdaptor.get();
    Utils::CThread* thread = self->m_pLinkMonitorThread;
    auto setOperationalMode = [](etEthLinkMode mode) {
        Cfg()->SetParameter(Config::eEthernet1InterfaceCurrentOperationalMode, mode == 0 ? 1 : mode);
    };
    etEthLinkMode reported = 0;
    adaptor->GetEtherLinkStatus(ePORT_LAN, reported);
    self->SendEthernetStatusMsg(ePORT_LAN, reported);
    setOperationalMode(reported);
    int changes = 0;
    while (!thread->IsSignaledForShutdown()) {
        // A host notification wakes the loop early; otherwise the link is read once a second.
        const bool notified = adaptor->WaitForChange(kPollMs);
        if (thread->IsSignaledForShutdown())
            break;
        if (notified)
            self->EnsureInterfaceSelected();
        etEthLinkMode mode = 0;
        if (adaptor->GetEtherLinkStatus(ePORT_LAN, mode)) {
            if (mode == reported) {
                changes = 0;
            } else if (++changes >= 2) {
                setOperationalMode(mode);
                Log().DebugH(kLogCategory, L"Primary Ethernet link status changed from <%d> to <%d>\n", reported,
                             mode);
                self->SendEthernetStatusMsg(ePORT_LAN, mode);
                reported = mode;
                changes = 0;
            }
        }
        self->ReportNetworkState(adaptor->IsNetworkUsable());
        self->m_changeEvent.Set();
    }
    return nullptr;
}

bool CNetworkManager::Start()
{
    if (!m_pNetworkAdaptor || !m_bInitialized) {
        Log().Error(kLogCategory, L"No Net Adaptor available.\n");
        return false;
    }
    if (m_pStartupThread->IsRunning() || m_pStartupThread->IsSignaledForShutdown()) {
        Log().Error(kLogCategory, L"Thread is running.\n");
        return true;
    }
    if (m_pStartupThread->Start(L"tNetworkStartupThread", &CNetworkManager::NetworkStartupMethod, this, kPriority,
                                50000) != 0) {
        Log().Error(kLogCategory, L"Cannot start thread.\n");
        return false;
    }
    return true;
}

void* CNetworkManager::NetworkStartupMethod(void* argument)
{
    CNetworkManager* self = static_cast<CNetworkManager*>(argument);
    Utils::CThread* thread = self->m_pStartupThread;
    self->m_state = 2;
    // Waits for a working link, then for a usable address with a route: "ready" before that
    // would send the endpoint to register over a network that cannot carry it.
    while (!thread->IsSignaledForShutdown() && self->m_linkUpEvent.Wait(1) != Utils::CSyncEvent::wrSignaled) {
    }
    while (!thread->IsSignaledForShutdown() && !self->m_pNetworkAdaptor->IsNetworkUsable())
        self->m_changeEvent.Wait(1);
    if (thread->IsSignaledForShutdown())
        return nullptr;
    self->FindRouter();
    Utils::CStringW address;
    self->GetLocalIPAddress(address);
    self->CheckDNS();
    std::lock_guard<std::mutex> guard(self->m_readyLock);
    self->m_state = 3;
    self->m_bNetworkReady = true;
    self->m_readyInterface = self->m_pNetworkAdaptor->GetAdaptorName();
    self->SendNetEvent(L"ready", address);
    return nullptr;
}

bool CNetworkManager::FindRouter()
{
    Utils::CSyncAutoLock guard(m_lock);
    Utils::CArray<Utils::CStringW> gateways;
    if (Cfg()->GetParameter(Config::eDefaultGatewayAddressList, gateways, true) != 0) {
        Log().Error(kLogCategory, L"FindRouter(): Unable to get gateway list from Config Mgr.\n");
        return false;
    }
    bool anyCandidate = false;
    for (unsigned int i = 0; i < gateways.GetSize(); ++i)
        anyCandidate = anyCandidate || Numeric(Utils::CTransportAddress(gateways[i]).GetAddress().GetHostText()) != 0;
    if (!anyCandidate || !m_pNetworkAdaptor)
        return false;
    Utils::CStringW maskText, localText;
    if (!m_pNetworkAdaptor->GetSubnetMask(maskText)) {
        Log().Error(kLogCategory, L"FindRouter(): Unable to get subnet mask.\n");
        return false;
    }
    if (!m_pNetworkAdaptor->GetLocalIPAddress(localText)) {
        Log().Error(kLogCategory, L"FindRouter(): Unable to get local IP address.\n");
        return false;
    }
    for (unsigned int i = 0; i < gateways.GetSize(); ++i) {
        const Utils::CStringW host = Utils::CTransportAddress(gateways[i]).GetAddress().GetHostText();
        if (ContactLocalHost(host))
            return InstallRouter(host);
    }
    int reuse = 0;
    if (Cfg()->GetParameter(Config::eReUse, reuse, true) != 0) {
        Log().Error(kLogCategory, L"Unable to get eCONFIG_RE_USE.\n");
        reuse = 0;
    }
    if (reuse == 1) {
        Utils::CStringW router = L"0.0.0.0";
        if (Cfg()->GetParameter(Config::eReUseRouterInUse, router, true) != 0) {
            Log().Error(kLogCategory, L"Unable to get Router used in last time.\n");
            router = L"0.0.0.0";
        }
        if (!m_pNetworkAdaptor->SetDefaultRouterAddress(router, L"0.0.0.0")) {
            Log().Error(kLogCategory, L"Unable to set default route.\n");
            return false;
        }
        if (Cfg()->SetParameter(Config::eRouterInUse, router) != 0)
            Log().Error(kLogCategory, L"Unable to set router in use.\n");
        return true;
    }
    const unsigned long mask = Numeric(maskText);
    const unsigned long local = Numeric(localText);
    for (unsigned int i = 0; i < gateways.GetSize(); ++i) {
        const Utils::CStringW host = Utils::CTransportAddress(gateways[i]).GetAddress().GetHostText();
        const unsigned long a = Numeric(host);
        if (a != 0 && Utils::IsLegalHostAddress(a, mask) && Utils::IsSameSubnet(a, local, mask)) {
            Log().Debug(kLogCategory, L"No routers replied to ARP requests\n");
            return InstallRouter(host);
        }
    }
    return false;
}

bool CNetworkManager::InstallRouter(const Utils::CStringW& router)
{
    if (!m_pNetworkAdaptor->SetDefaultRouterAddress(router, L"0.0.0.0")) {
        Log().Error(kLogCategory, L"Unable to set default route.\n");
        return false;
    }
    if (Cfg()->SetParameter(Config::eRouterInUse, router) != 0)
        Log().Error(kLogCategory, L"Unable to set router in use.\n");
    Log().Debug(kLogCategory, L"Default router installed.  IP address = %ls\n", static_cast<const wchar_t*>(router));
    return true;
}

bool CNetworkManager::ContactLocalHost(const Utils::CStringW& host)
{
    if (!m_pNetworkAdaptor)
        return false;
    Utils::CStringW maskText, localText;
    if (!m_pNetworkAdaptor->GetSubnetMask(maskText)) {
        Log().Error(kLogCategory, L"ContactLocalHost(): Unable to get subnet mask.\n");
        return false;
    }
    if (!m_pNetworkAdaptor->GetLocalIPAddress(localText)) {
        Log().Error(kLogCategory, L"ContactLocalHost(): Unable to get local IP address.\n");
        return false;
    }
    const unsigned long mask = Numeric(maskText);
    const unsigned long a = Numeric(host);
    if (a != 0 && Utils::IsLegalHostAddress(a, mask) && Utils::IsSameSubnet(a, Numeric(localText), mask)) {
        Utils::CStringW hardware;
        if (m_pNetworkAdaptor->ARPResolve(host, hardware, 3, 1))
            return true;
        Log().Debug(kLogCategory, L"ContactLocalHost(): Local host can not be contacted.\n");
        return false;
    }
    Log().Debug(kLogCategory, L"ContactLocalHost(): Host is not on local subnet.\n");
    return false;
}

bool CNetworkManager::CheckDNS()
{
    if (!m_pNetworkAdaptor)
        return false;
    Utils::CArray<Utils::CStringW> servers;
    if (Cfg()->GetParameter(Config::eDnsServerList, servers, true) != 0) {
        Log().Error(kLogCategory, L"Unable to get DNS Server list from Config Mgr.\n");
        return false;
    }
    Utils::CStringW domain;
    if (Cfg()->GetParameter(Config::eDnsDomain, domain, true) != 0) {
        Log().Error(kLogCategory, L"Unable to get domain name from Config Mgr.\n");
        return false;
    }
    bool result = true;
    if (!m_pNetworkAdaptor->SetDnsServers(servers)) {
        Log().Error(kLogCategory, L"Unable to update the DNS server addresses.\n");
        Cfg()->RestoreDefaultParameterValue(Config::eDnsServerInUse);
        result = false;
    }
    if (!m_pNetworkAdaptor->SetDomainName(domain)) {
        Log().Error(kLogCategory, L"Unable to update the DNS Domain name.\n");
        result = false;
    }
    Utils::CStringW inUse;
    if (!m_pNetworkAdaptor->GetCurrentDnsServer(inUse)) {
        Log().Error(kLogCategory, L"Unable to get the DNS server address in use.\n");
        result = false;
    } else if (Cfg()->SetParameter(Config::eDnsServerInUse, inUse) != 0) {
        Log().Error(kLogCategory, L"Unable to set DNS Server in use to Config Mgr.\n");
        result = false;
    }
    return result;
}

bool CNetworkManager::CheckLinks()
{
    int configured = 0;
    if (Cfg()->GetParameter(Config::eEthernet1InterfaceStatus, configured, true) != 0) {
        Log().Error(kLogCategory, L" Unable to get config LAN Ethernet link mode.\n");
        return false;
    }
    etEthLinkMode current = 0;
    if (!m_pNetworkAdaptor->GetEtherLinkMode(ePORT_LAN, current)) {
        Log().Error(kLogCategory, L" Unable to get current LAN Ethernet link mode.\n");
        return false;
    }
    if (current != configured && !m_pNetworkAdaptor->SetEtherLinkMode(ePORT_LAN, configured)) {
        Log().Error(kLogCategory, L"Unable to set current LAN Ethernet link mode %d\n", configured);
        return false;
    }
    return true;
}

bool CNetworkManager::IsIpEmptyOrZero(int parameter)
{
    Utils::CStringW text;
    if (Cfg()->GetParameter(parameter, text, true) != 0) {
        Log().Error(kLogCategory, L"Unable to get IP\n");
        return true;
    }
    return text.IsEmpty() || Numeric(text) == 0;
}

void CNetworkManager::UpdateNetworkConfiguration()
{
    Utils::CSyncAutoLock guard(m_lock);
    if (!m_pNetworkAdaptor)
        return;
    CheckLinks();
    if (IsIpEmptyOrZero(Config::eRouterInUse) && m_state == 2)
        FindRouter();
    CheckDNS();
    CheckFilterRules();
    CheckMtuSize();
}

void CNetworkManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    // Chosen by the type id alone, whatever category the message came through.
    constexpr int kAny = Bus::kAnyCategory;
    using Rows = Bus::CDispatch<CNetworkManager,
                                Bus::On<Msg::CNetworkStatusEvent, &CNetworkManager::ProcessNetworkStatusEvent, kAny>,
                                Bus::On<Msg::CNetworkPingRequest, &CNetworkManager::ProcessNetworkPingRequest, kAny>,
                                Bus::On<Msg::CConfigurationUpdatedEvent,
                                        &CNetworkManager::ProcessConfigurationUpdatedEvent, kAny>>;
    Utils::CSyncAutoLock guard(m_lock);
    if (!m_bInitialized || message == nullptr)
        return;
    Rows::Deliver(*this, message, kLogCategory);
}

void CNetworkManager::ProcessNetworkStatusEvent(const Msg::CNetworkStatusEvent& event)
{
    Log().DebugH(kLogCategory, L"Received eMSG_NETWORK_STATUS_EVENT\n");
    if (!Same(event.type, L"lan_ethernet_link"))
        return;
    if (Same(event.data, L"down"))
        m_linkUpEvent.Reset();
    else
        m_linkUpEvent.Set();
}

void CNetworkManager::ProcessConfigurationUpdatedEvent(const Msg::CConfigurationUpdatedEvent& event)
{
    Log().DebugH(kLogCategory, L"Received eMSG_CONFIGURATION_UPDATED_EVENT\n");
    if (Same(event.type, L"NetworkInfo"))
        UpdateNetworkConfiguration();
}

void CNetworkManager::ProcessNetworkPingRequest(Msg::CNetworkPingRequest* request)
{
    Log().DebugH(kLogCategory, L"Received eMSG_NETWORK_PING_EVENT\n");
    if (request->numAttempts != 0) {
        if (!m_pPingThread->IsRunning()) {
            // The previous ping thread has ended, so nothing else reads the pending request now.
            m_pPendingPingRequest.reset(request->Clone());
            if (m_pPingThread->Start(L"tNetworkPingRequestThread", &CNetworkManager::PingRequestThread, this,
                                     kPriority, 10000) == 0)
                return;
            Log().Error(kLogCategory, L"Cannot start PingRequest thread.\n");
            m_pPendingPingRequest.reset();
        }
    } else {
        m_pPingThread->End(kEndTimeoutMs);
    }
    Msg::CNetworkPingResponse response;
    response.remoteAddress = request->remoteAddress;
    response.numSent = 0;
    response.numReceived = 0;
    SendResponse(&response, *request);
}

void* CNetworkManager::PingRequestThread(void* argument)
{
    CNetworkManager* self = static_cast<CNetworkManager*>(argument);
    Utils::CThread* thread = self->m_pPingThread;
    const Msg::CNetworkPingRequest& request = *self->m_pPendingPingRequest;
    int received = 0;
    for (int round = 0; round < request.numAttempts && !thread->IsSignaledForShutdown(); ++round) {
        if (self->PingRemoteHost(request.remoteAddress)) {
            ++received;
            for (int slice = 0; slice < 5 && !thread->IsSignaledForShutdown(); ++slice)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!thread->IsSignaledForShutdown()) {
        Msg::CNetworkPingResponse response;
        response.remoteAddress = request.remoteAddress;
        response.numSent = request.numAttempts;
        response.numReceived = received;
        self->SendResponse(&response, request);
    }
    return nullptr;
}

bool CNetworkManager::PingRemoteHost(const Utils::CStringW& host)
{
    return m_pNetworkAdaptor && m_pNetworkAdaptor->Ping(host, 1000);
}

void CNetworkManager::SendResponse(Msg::CNetworkPingResponse* response, const Msg::CNetworkPingRequest& request)
{
    response->sourceQueueId = request.sourceQueueId;
    response->requestId = request.requestId;
    response->clientId = request.clientId;
    CCoreMsgManager::Instance()->PutResponse(response);
}

bool CNetworkManager::IsValidNetworkConfig(Utils::CStringW& address, Utils::CStringW& mask, Utils::CStringW& router)
{
    const unsigned long a = Numeric(address), m = Numeric(mask), r = Numeric(router);
    if (!Utils::IsLegalHostAddress(a, m)) {
        Log().Error(kLogCategory, L"Local IP address is illegal: %ls.\n", static_cast<const wchar_t*>(address));
        SendNetEvent(L"bad_ip", address);
        return false;
    }
    if (r != 0 && !Utils::IsLegalHostAddress(r, m)) {
        Log().Error(kLogCategory, L"Local Router address is illegal: %ls\n", static_cast<const wchar_t*>(router));
        SendNetEvent(L"bad_router", router);
        return false;
    }
    if (!Utils::IsLegalSubnetMask(m)) {
        Log().Error(kLogCategory, L"Local Subnet mask is illegal: %ls\n", static_cast<const wchar_t*>(mask));
        SendNetEvent(L"bad_subnet", mask);
        return false;
    }
    if (r != 0 && !Utils::IsSameSubnet(a, r, m)) {
        Log().Error(kLogCategory, L"Phone's configured IP address and router address are not on the same subnet.\n");
        SendNetEvent(L"subnet_conflict", L"");
        return false;
    }
    if (m_pNetworkAdaptor && m_pNetworkAdaptor->IsIPAddressAvailable(address))
        return true;
    Log().Error(kLogCategory, L" %ls %ls Terminating use of %ls - conflict detected \n", L".TEL", L"IPADD-301",
                static_cast<const wchar_t*>(address));
    SendNetEvent(L"address_conflict", address);
    return false;
}

bool CNetworkManager::Terminate()
{
    // The listener ends first and outside the lock: its handler takes the lock, so ending it while
    // holding the lock waited out the bound and left its thread running into a manager being freed.
    m_listener.End();
    Utils::CSyncAutoLock guard(m_lock);
    m_linkUpEvent.Set();
    m_pStartupThread->End(kEndTimeoutMs);
    // The link monitor's second-long wait ends at once; its loop then sees the stop.
    if (m_pNetworkAdaptor)
        m_pNetworkAdaptor->CancelWaits();
    m_pLinkMonitorThread->End(kEndTimeoutMs);
    m_pPingThread->End(kEndTimeoutMs);
    m_bInitialized = false;
    // Only threads that have ended may lose the adaptor under them.
    if (!m_pStartupThread->IsRunning() && !m_pLinkMonitorThread->IsRunning() && !m_pPingThread->IsRunning())
        m_pNetworkAdaptor.reset();
    m_pPendingPingRequest.reset();
    m_state = 0;
    m_bNetworkReady = false;
    return true;
}

#define NETWORK_PASS_THROUGH(call)                                                                                     \
    if (!m_pNetworkAdaptor)                                                                                            \
        return false;                                                                                                  \
    return m_pNetworkAdaptor->call

bool CNetworkManager::GetLocalIPAddress(Utils::CStringW& a) { NETWORK_PASS_THROUGH(GetLocalIPAddress(a)); }

bool CNetworkManager::GetLocalIPAddressToward(const Utils::CStringW& server, unsigned short port,
                                              Utils::CStringW& address)
{
    sockaddr_storage target{};
    Utils::CStringA text = Utils::UnicodeToUTF8(server.GetBuffer());
    if (!server.IsEmpty() && Utils::ParseSocketAddress(text.GetBuffer(), port == 0 ? 5060 : port, target)) {
        // Connecting a UDP socket sends nothing; it only has the kernel choose the route and its source.
        const int probe = ::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage own{};
        socklen_t length = sizeof(own);
        const bool found = probe >= 0 &&
                           ::connect(probe, reinterpret_cast<sockaddr*>(&target),
                                     target.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) == 0 &&
                           ::getsockname(probe, reinterpret_cast<sockaddr*>(&own), &length) == 0;
        if (probe >= 0)
            ::close(probe);
        if (found) {
            char ownText[64] = {};
            Utils::SocketAddressToText(own, ownText, sizeof(ownText), nullptr);
            address = Utils::ConvertToUnicode(ownText);
            Log().Debug(kLogCategory, L"Local address toward %ls: %ls.\n", server.GetBuffer(), address.GetBuffer());
            return true;
        }
    }
    return GetLocalIPAddress(address);
}
bool CNetworkManager::GetCurrentDnsServer(Utils::CStringW& s) { NETWORK_PASS_THROUGH(GetCurrentDnsServer(s)); }
bool CNetworkManager::GetFullyQualifiedHostName(Utils::CStringW& n) { NETWORK_PASS_THROUGH(GetFullyQualifiedHostName(n)); }
bool CNetworkManager::GetHostName(Utils::CStringW& n) { NETWORK_PASS_THROUGH(GetHostName(n)); }
bool CNetworkManager::GetDomainName(Utils::CStringW& n) { NETWORK_PASS_THROUGH(GetDomainName(n)); }
bool CNetworkManager::GetMachineNameInformation(Utils::CStringW& h, Utils::CStringW& d)
{
    NETWORK_PASS_THROUGH(GetMachineNameInformation(h, d));
}
bool CNetworkManager::GetNetworkAdaptorList(Utils::CArray<Utils::CStringW>& n) { NETWORK_PASS_THROUGH(GetNetworkAdaptorList(n)); }
bool CNetworkManager::GetHardwareAddressFromNetworkAdaptor(const Utils::CStringW& n, Utils::CStringW& a, wchar_t s)
{
    NETWORK_PASS_THROUGH(GetHardwareAddressFromNetworkAdaptor(n, a, s));
}
bool CNetworkManager::GetLocalIPAddressFromNetworkAdaptor(const Utils::CStringW& n, Utils::CStringW& a)
{
    NETWORK_PASS_THROUGH(GetLocalIPAddressFromNetworkAdaptor(n, a));
}
bool CNetworkManager::SelectNetworkAdaptor(Utils::CStringW n) { NETWORK_PASS_THROUGH(SelectNetworkAdaptor(n)); }
bool CNetworkManager::SetLocalIPAddress(Utils::CStringW n, Utils::CStringW a, Utils::CStringW m)
{
    NETWORK_PASS_THROUGH(SetLocalIPAddress(n, a, m));
}
bool CNetworkManager::SetDefaultRouterAddress(Utils::CStringW r, Utils::CStringW o) { NETWORK_PASS_THROUGH(SetDefaultRouterAddress(r, o)); }
bool CNetworkManager::SetDnsServers(Utils::CArray<Utils::CStringW>& s) { NETWORK_PASS_THROUGH(SetDnsServers(s)); }
bool CNetworkManager::SetDomainName(Utils::CStringW& d) { NETWORK_PASS_THROUGH(SetDomainName(d)); }
bool CNetworkManager::EraseIPAddress() { NETWORK_PASS_THROUGH(EraseIPAddress()); }
bool CNetworkManager::GetEtherLinkStatus(etEthPort p, etEthLinkMode& m) { NETWORK_PASS_THROUGH(GetEtherLinkStatus(p, m)); }
bool CNetworkManager::SetEtherLinkMode(etEthPort p, etEthLinkMode m) { NETWORK_PASS_THROUGH(SetEtherLinkMode(p, m)); }
bool CNetworkManager::Update() { NETWORK_PASS_THROUGH(Update()); }

#undef NETWORK_PASS_THROUGH

} // namespace Network

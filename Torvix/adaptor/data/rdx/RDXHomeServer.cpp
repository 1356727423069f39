// The home server: where the user lives (profile server, SIP server and domain, transports), the
// proxy transport choice, the maintenance values, and the hand-over of everything the profile
// server contributes to the configuration.

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "config/SipConfigParameter.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Msg::CStringParameter Parameter(const Utils::CStringW& name, const Utils::CStringW& value)
{
    Msg::CStringParameter parameter;
    parameter.name = name;
    parameter.value = value;
    return parameter;
}
} // namespace

Msg::CStringParameter MaintenanceParameter(const CRDXMaintenanceData& item)
{
    Utils::CStringW value = item.MDValue;
    if (item.MDName == L"FAILBACK_POLICY")
        value.MakeLower();
    return Parameter(item.MDName, value);
}

// Maps a transport name of the server to the transport numbers (lower-cases it in place).
Msg::etTRANSPORT_TYPE TransportFromName(Utils::CStringW& name)
{
    name.MakeLower();
    if (name == L"tls")
        return Msg::eTRANSPORT_TYPE_TLS;
    if (name == L"tcp")
        return Msg::eTRANSPORT_TYPE_TCP;
    if (name == L"udp")
        return Msg::eTRANSPORT_TYPE_UDP;
    return Msg::eTRANSPORT_TYPE_AUTO;
}

void CRDXDataAdaptor::ProxyServerInfo::SelectTransportType(Msg::etTRANSPORT_TYPE type, int port)
{
    int offered = static_cast<int>(type);
    if (m_ePreferredTransportType == Msg::eTRANSPORT_TYPE_AUTO) {
        if (offered == Msg::eTRANSPORT_TYPE_AUTO)
            offered = Msg::eTRANSPORT_TYPE_TLS;
        if (offered > m_eTransportType) {
            m_eTransportType = offered;
            m_nPort = port;
        }
    } else if (offered == m_ePreferredTransportType) {
        m_eTransportType = offered;
        if (m_nPort == 0)
            m_nPort = port;
    }
    // The standard port of the chosen transport wins wherever it is offered.
    const bool tls = m_eTransportType == Msg::eTRANSPORT_TYPE_TLS;
    if ((tls && port == 5061) || (!tls && port == 5060))
        m_nPort = port;
}

eReturnCode CRDXDataAdaptor::GetHomeServer()
{
    GetHomeServerRequest request;
    request.handle = UserName();
    GetHomeServerResponse answer;
    const eReturnCode code = Ask(request, answer);
    if (code != eRC_SUCCESS)
        return code;
    CacheResponse(answer);
    ProcessResponse(answer);
    return eRC_SUCCESS;
}

void CRDXDataAdaptor::ProcessResponse(GetHomeServerResponse& answer)
{
    Msg::CHomeServerUpdatedEvent event;
    Utils::CStringW server;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_homeServerConfig.parameter.RemoveAll();
        server = m_strServer;
    }
    event.rdxServerAddress = ExtractIPfromURL(answer.rdxServer);
    event.sipDomain = answer.sipDomain;
    event.sipServerAddress = answer.sipServer;
    event.statusCode = 0;
    if (!answer.sipServer.IsEmpty()) {
        for (unsigned int i = 0; i < answer.Transports.GetSize(); ++i) {
            CRDXTransportData& item = answer.Transports[i];
            Msg::CTransportTypeInfo info;
            info.type = TransportFromName(item.transportName);
            info.port = item.transportPort;
            event.transportTypeInfo.Add(info);
        }
    }
    if (!answer.sipDomain.IsEmpty()) {
        const Utils::CStringW configured =
            Config::CConfigurationManager::Instance()->GetStringParameter(Config::eSipDomain, L"");
        if (configured != answer.sipDomain)
            Log().Error(kLogCategory, L"Configured SIP DOMAIN (%ls) does not match RDX SIP Domain (%ls)\n",
                        configured.GetBuffer(), answer.sipDomain.GetBuffer());
        Utils::CSyncAutoLock state(m_stateLock);
        m_homeServerConfig.parameter.Add(Parameter(L"SipDomain", answer.sipDomain));
    }
    if (!event.rdxServerAddress.IsEmpty() && event.rdxServerAddress != server) {
        // The user has moved to another profile server: what was queued against this one goes.
        const etRequest dropped[] = {eREQ_CAPABILITIES, eREQ_ENDPOINT, eREQ_ACL};
        const wchar_t* kinds[] = {kKindCapabilities, kKindEndpoint, kKindACL};
        for (int i = 0; i < 3; ++i)
            if (m_requests[dropped[i]].exchange(false))
                SendRemoteDataDownloadEndedEvent(kinds[i], kRC_HomeServerMoved);
        ClearRequest(eREQ_CONFIG_READ);
        ClearRequest(eREQ_CONFIG_WRITE);
        ClearRequest(eREQ_MAINTENANCE);
        ClearRequest(eREQ_TERMINAL_INFO);
        m_bDeviceDataLoaded = false;
        m_bVolumeSettingsKnown = false;
        ClearRequest(eREQ_VOLUME);
    }
    PostMessage(event);
}

Utils::CStringW CRDXDataAdaptor::ExtractIPfromURL(Utils::CStringW const& url)
{
    const int scheme = url.Find(L"://");
    // Not a URL: no address is taken from it, so it never moves the user to another server.
    if (scheme < 0)
        return Utils::CStringW();
    const int slash = url.Find(L'/', scheme + 3);
    if (slash < 0)
        return url;
    return url.Mid(scheme + 3, slash - scheme - 3);
}

eReturnCode CRDXDataAdaptor::GetMaintenanceData()
{
    Log().Debug(kLogCategory, L"GetMaintenanceData().\n");
    GetMaintenanceDataRequest request;
    request.handle = UserName();
    int group = 0;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        group = m_nGroup;
    }
    if (group > 0)
        request.Scope = Utils::CStringW(group);
    GetMaintenanceDataResponse answer;
    const eReturnCode code = Ask(request, answer);
    if (code != eRC_SUCCESS)
        return code;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_maintenanceConfig.parameter.RemoveAll();
        for (int i = 0; i < answer.ListOfMaintenanceData.GetCount(); ++i)
            m_maintenanceConfig.parameter.Add(MaintenanceParameter(answer.ListOfMaintenanceData[i]));
    }
    UpdateConfigDataObserver(eRC_SUCCESS);
    return eRC_SUCCESS;
}

void CRDXDataAdaptor::UpdateConfigDataObserver(eReturnCode code)
{
    Msg::CConfigData data;
    Utils::CSyncAutoLock calls(m_configObserverCallLock);
    IConfigDataObserver* observer = nullptr;
    {
        Utils::CSyncAutoLock config(m_configLock);
        observer = m_pConfigDataObserver;
    }
    if (observer == nullptr)
        return;
    Utils::CArray<Config::CSipConfigParameter> controllers;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        for (const Msg::CConfigData* block : {&m_endpointConfig, &m_deviceConfig, &m_maintenanceConfig})
            for (unsigned int i = 0; i < block->parameter.GetSize(); ++i)
                data.parameter.Add(block->parameter[i]);
        data.version = m_deviceConfig.version;
        for (unsigned int i = 0; i < m_proxyServers.GetSize(); ++i) {
            const ProxyServerInfo& proxy = m_proxyServers[i];
            if (proxy.m_eTransportType == -1)
                continue;
            Config::CSipConfigParameter entry;
            entry.SetProxyServer(proxy.m_strName);
            entry.SetTransportType(static_cast<etTransportType>(proxy.m_eTransportType));
            if (proxy.m_nPort != 0)
                entry.SetTransportPort(proxy.m_nPort);
            bool known = false;
            for (unsigned int j = 0; j < controllers.GetSize() && !known; ++j)
                known = controllers[j] == entry;
            if (!known)
                controllers.Add(entry);
        }
    }
    if (Config::CConfigurationManager::Instance()->GetBoolParameter(Config::eEnableRdxSipProxy, false) &&
        controllers.GetSize() > 0)
        data.parameter.Add(
            Parameter(L"SipControllerList", Config::CSipConfigParameter::GetParameterString(controllers)));
    {
        Utils::CSyncAutoLock state(m_stateLock);
        for (unsigned int i = 0; i < m_homeServerConfig.parameter.GetSize(); ++i)
            data.parameter.Add(m_homeServerConfig.parameter[i]);
    }
    // Without the configuration lock: the observer may call back into the adaptor.
    observer->OnConfigDataRead(CAdaptorInfo(this), code, data);
}

} // namespace RDX

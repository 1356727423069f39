#include "adaptor/signal/nqsip/UAUserInformation.h"

#include <arpa/inet.h>

#include <cstring>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "adaptor/signal/nqsip/UAUtils.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

int ReadConfigInt(int id, int fallback)
{
    int value = fallback;
    if (Config::CConfigurationManager::Instance()->GetParameter(id, value, true) != 0)
        return fallback;
    return value;
}

Utils::CStringW ReadConfigText(int id)
{
    Utils::CStringW value;
    if (Config::CConfigurationManager::Instance()->GetParameter(id, value, true) != 0)
        return Utils::CStringW();
    return value;
}

bool IsIPv4Text(const Utils::CStringW& text)
{
    Utils::CStringA narrow = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(text));
    in_addr address;
    return inet_pton(AF_INET, narrow.GetBuffer(), &address) == 1;
}

} // namespace

Utils::CStringW GetTransportAddress(const CUATransportAddress& address)
{
    if (address.port == 0)
        return address.address;
    Utils::CStringW text;
    text.Format(L"%ls:%d", static_cast<const wchar_t*>(address.address), address.port);
    return text;
}

CUAUserInformation::CUAUserInformation()
    : m_bSipMode(false), m_nTransportType(0), m_nRegistrationDuration(0), m_sSIPPrefix(L"sip:"),
      m_nLineTransport(515), m_nSecureSipPort(0), m_nSipPort(0), m_nUASPort(0), m_nRegistrationState(0),
      m_pRawMessageObserver(nullptr)
{
}

void CUAUserInformation::SetAccountInfo(const Utils::CAccount& account)
{
    std::lock_guard<std::mutex> guard(m_SettingsLock);
    m_Account = account;
    m_sPassword = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(account.m_strPassword));
    m_sDisplayName = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(account.m_strDisplayName));
}

void CUAUserInformation::SetConfigData(const CSipSignalConfigData& data)
{
    std::lock_guard<std::mutex> guard(m_SettingsLock);
    m_ConfigData = data;
}

CUAControllerIdentity CUAUserInformation::GetControllerIdentity() const
{
    std::lock_guard<std::mutex> guard(m_SettingsLock);
    CUAControllerIdentity identity;
    identity.ownUrl = GetURLFromPrefixedURL(m_Account.m_strUserName, false);
    const int at = identity.ownUrl.Find(L'@');
    if (at >= 0)
        identity.domain = identity.ownUrl.Mid(at + 1, identity.ownUrl.GetLength() - at - 1);
    for (unsigned int i = 0; i < m_ConfigData.m_Servers.GetSize(); ++i) {
        const Utils::CIPAddress& server = m_ConfigData.m_Servers[i].GetAddress();
        if (!server.GetHostText().IsEmpty())
            identity.serverHosts.push_back(server.GetHostText());
        if (!server.GetNumericText().IsEmpty() && !(server.GetNumericText() == server.GetHostText()))
            identity.serverHosts.push_back(server.GetNumericText());
    }
    return identity;
}

void CUAUserInformation::SetSIPPrefix()
{
    bool enforce = ReadConfigInt(Config::eEnforceSipsUri, 0) != 0;
    m_sSIPPrefix = (m_ConfigData.m_bSecureMedia && enforce) ? L"sips:" : L"sip:";
}

void CUAUserInformation::TakeServerFromList(const DNSPreferredServerListStruct& entry)
{
    m_nTransportType = entry.transport;
    m_CurrentServerAddress.SetTransportAddress(Utils::ConvertToUnicode(entry.address),
                                               static_cast<unsigned short>(entry.port));
    m_DNSPreferredServerList.Add(entry);
}

// A server is its address and its port: two SRV targets on one host are two servers.
bool CUAUserInformation::WasTried(const DNSPreferredServerListStruct& entry) const
{
    for (unsigned int j = 0; j < m_DNSPreferredServerList.GetSize(); ++j)
        if (std::strcmp(m_DNSPreferredServerList[j].address, entry.address) == 0 &&
            m_DNSPreferredServerList[j].port == entry.port)
            return true;
    return false;
}

bool CUAUserInformation::HasUntriedServer() const
{
    for (const DNSPreferredServerListStruct& entry : m_LastResolution)
        if (!WasTried(entry))
            return true;
    return false;
}

bool CUAUserInformation::FindNextAvailableServer()
{
    m_LastResolution.clear();
    if (m_ConfigData.m_Servers.GetSize() == 0) {
        SignalLog().ErrorSB(SignalLogCategory(), "No SIP server configured.\n");
        return false;
    }
    Utils::CTransportAddress candidate = m_ConfigData.m_Servers[0];
    const Utils::CStringW& host = candidate.GetAddress().GetHostText();
    if (IsIPv4Text(host)) {
        m_CurrentServerAddress = candidate;
        m_nTransportType = m_ConfigData.m_nTransport == eTransportAuto ? eTransportTLS : m_ConfigData.m_nTransport;
        return true;
    }
    Utils::CStringA hostName = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(host));
    SignalLog().DebugSB(SignalLogCategory(), "Current DNS server URI: %s\n", hostName.GetBuffer());
    if (m_ConfigData.m_DNSServers.GetSize() == 0) {
        SignalLog().ErrorSB(SignalLogCategory(), "Unable to resolve host name.\n");
        return false;
    }
    Utils::CStringA dnsServer = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(m_ConfigData.m_DNSServers[0]));
    SignalLog().DebugSB(SignalLogCategory(), "Current DNS server Address: %s\n", dnsServer.GetBuffer());
    DNSPreferredServerListStruct results[CDnsUtils::kMaxServerEntries];
    std::memset(results, 0, sizeof results);
    int count = CDnsUtils::kMaxServerEntries;
    bool resolved = false;
    {
        // The SRV, NAPTR and address queries go to that server, as the line library's own do.
        CDnsServerScope scope(dnsServer.GetBuffer());
        resolved = CDnsUtils::PerformDNSResolution(hostName.GetBuffer(), dnsServer.GetBuffer(),
                                                   m_ConfigData.m_nTransport, results, count, candidate.GetPort());
    }
    if (!resolved || count <= 0) {
        SignalLog().ErrorSB(SignalLogCategory(), "Unable to resolve host name.\n");
        return false;
    }
    if (count > CDnsUtils::kMaxServerEntries)
        count = CDnsUtils::kMaxServerEntries;
    m_LastResolution.assign(results, results + count);
    for (int i = 0; i < count; ++i) {
        if (!WasTried(results[i])) {
            TakeServerFromList(results[i]);
            return true;
        }
    }
    // Every result was used: start over from the first.
    m_DNSPreferredServerList.RemoveAll();
    TakeServerFromList(results[0]);
    return true;
}

void CUAUserInformation::PrepareTransportInformation()
{
    if (m_bSipMode || m_nTransportType == eTransportUDP)
        m_nLineTransport = 414;
    else if (m_nTransportType == eTransportTCP)
        m_nLineTransport = 313;
    else
        m_nLineTransport = 515;

    unsigned short low = m_SigPortRange.GetLowPort();
    unsigned short high = m_SigPortRange.GetHighPort();
    if (m_bSipMode) {
        if (m_nSipPort >= low && m_nSipPort <= high)
            m_SigPortRange = Utils::CPortRange(static_cast<unsigned short>(m_nSipPort), high);
    } else if (low == 1024 && high == 65535) {
        int port = m_nLineTransport == 515 ? m_nSecureSipPort : m_nSipPort;
        if (port > 0 && port <= 65535)
            m_SigPortRange = Utils::CPortRange(static_cast<unsigned short>(port), high);
    }
    if (!m_bSipMode && m_CurrentServerAddress.GetPort() == 0)
        m_CurrentServerAddress.SetPort(m_nTransportType == eTransportTLS ? 5061 : 5060);
}

void CUAUserInformation::PrepareSIPInformation()
{
    Utils::CURI userUri(m_Account.m_strUserName);
    Utils::CStringW handle = userUri.GetHandle();
    const Utils::CStringW& local = m_VirtualLocalAddress.address;

    m_sLineSetURI = m_sSIPPrefix + handle + L"@" + local;
    m_sLineSetName = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(m_sLineSetURI));
    m_sLineSetAddress = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(local));
    m_sAnonymousLineSetURI = m_sSIPPrefix + L"anonymous@" + local;
    m_sAnonymousLineSetName = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(m_sAnonymousLineSetURI));

    if (m_bSipMode) {
        m_Account.m_strUserName = m_sLineSetURI;
    } else {
        m_sProxyDomain = userUri.GetDomain();
        Utils::CStringW sipDomain = ReadConfigText(Config::eSipDomain);
        Utils::CStringW domain =
            sipDomain.IsEmpty() ? m_CurrentServerAddress.GetAddress().GetHostText() : sipDomain;
        if (m_Account.m_strUserName.Find(L'@') < 0)
            m_Account.m_strUserName = m_sSIPPrefix + handle + L"@" + domain;
        else
            m_Account.m_strUserName = m_sSIPPrefix + m_Account.m_strUserName;
        m_sAnonymousUserURI = m_sSIPPrefix + L"anonymous@" + domain;
    }
    m_sContactAddress = handle + L"@" + local;
}

void CUAUserInformation::Log()
{
    Utils::CLogger& log = SignalLog();
    int category = SignalLogCategory();
    log.Debug(category, L"User Record for user= %ls.\n", static_cast<const wchar_t*>(m_Account.m_strUserName));
    log.DebugSB(category, "Line set name= %s.\n", m_sLineSetName.GetBuffer());
    log.DebugSB(category, "Line set address= %s.\n", m_sLineSetAddress.GetBuffer());
    log.Debug(category, L"Proxy domain= %ls.\n", static_cast<const wchar_t*>(m_sProxyDomain));
    Utils::CStringW server = m_CurrentServerAddress.GetAddress().GetHostText();
    log.Debug(category, L"Server address= %ls.\n", static_cast<const wchar_t*>(server));
    log.DebugSB(category, "Server port= %d.\n", m_CurrentServerAddress.GetPort());
    log.Debug(category, L"User name: %ls\n", static_cast<const wchar_t*>(m_Account.m_strAuthName));
    log.DebugSB(category, "Registration State= %d.\n", m_nRegistrationState.load());
    log.DebugSB(category, "Transport Type= %d.\n", m_nLineTransport);
    log.DebugSB(category, "Registration Duration= %d.\n", m_nRegistrationDuration);
}

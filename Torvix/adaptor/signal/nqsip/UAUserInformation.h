#pragma once
// The SIP adaptor's record of who it is and where it talks to, and the configuration snapshot
// that the signalling facade hands it before it starts.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "adaptor/signalapi/SignalAdaptorTypes.h"
#include "core/Address.h"
#include "core/Array.h"
#include "core/StringA.h"
#include "core/StringW.h"
#include "core/net/DnsUtils.h"
#include "core/net/Socket.h"

class IUAEventHandlerObserver;

// An address text with a port; the port is -1 until set.
struct CUATransportAddress {
    Utils::CStringW address;
    int port = -1;
};

// "address:port" when the port is not 0, else the address.
Utils::CStringW GetTransportAddress(const CUATransportAddress& address);

// Who may drive the line from outside: the registered user's own URL (user@host), the user's SIP
// domain (the host of that URL) and the text forms of every configured server, copied out together.
struct CUAControllerIdentity {
    Utils::CStringW ownUrl;
    Utils::CStringW domain;
    std::vector<Utils::CStringW> serverHosts;
};

class CUAUserInformation {
public:
    CUAUserInformation();
    CUAUserInformation(const CUAUserInformation&) = delete;
    CUAUserInformation& operator=(const CUAUserInformation&) = delete;

    // The account and the configuration change on the manager's thread while the line library's
    // event thread checks controllers against them: both are written under m_SettingsLock, and
    // that thread reads them only through GetControllerIdentity.
    void SetAccountInfo(const Utils::CAccount& account);
    void SetConfigData(const CSipSignalConfigData& data);
    CUAControllerIdentity GetControllerIdentity() const;
    // "sips:" for SRTP over TLS when the configuration enforces SIPS URIs, else "sip:".
    void SetSIPPrefix();
    // Chooses the current server: the configured address, or the next DNS result not yet tried.
    // The look-up asks the configuration's DNS server.
    bool FindNextAvailableServer();
    // A result of the last look-up that has not been tried since the list of tried servers was emptied.
    bool HasUntriedServer() const;
    void PrepareTransportInformation();
    void PrepareSIPInformation();
    Utils::CTransportAddress& GetCurrentServerAddress() { return m_CurrentServerAddress; }
    void SetCurrentServerAddress(const Utils::CTransportAddress& address) { m_CurrentServerAddress = address; }
    void SetNativeLocalAddress(const Utils::CStringW& text) { m_NativeLocalAddress.address = text; }
    void SetVirtualLocalAddress(const Utils::CStringW& text) { m_VirtualLocalAddress.address = text; }
    void Log();

    Utils::CAccount m_Account;
    Utils::CTransportAddress m_CurrentServerAddress;
    bool m_bSipMode;
    int m_nTransportType;
    Utils::CPortRange m_SigPortRange;
    int m_nRegistrationDuration;
    Utils::CStringW m_sSIPPrefix;
    int m_nLineTransport;
    int m_nSecureSipPort;
    int m_nSipPort;
    int m_nUASPort;
    CUATransportAddress m_NativeLocalAddress;
    CUATransportAddress m_VirtualLocalAddress;
    Utils::CStringW m_sProxyDomain;
    Utils::CStringW m_sLineSetURI;
    Utils::CStringA m_sLineSetName;
    Utils::CStringW m_sAnonymousLineSetURI;
    Utils::CStringA m_sAnonymousLineSetName;
    Utils::CStringW m_sAnonymousUserURI;
    Utils::CStringA m_sPassword;
    Utils::CStringA m_sDisplayName;
    Utils::CStringA m_sLineSetAddress;
    Utils::CStringW m_sContactAddress;
    // 0 unregistered, 3 unregistering, 4 registering, 5 registered; read by the line library's
    // event thread while the manager's thread changes it.
    std::atomic<int> m_nRegistrationState;
    CSipSignalConfigData m_ConfigData;
    IUAEventHandlerObserver* m_pRawMessageObserver;
    Utils::CArray<DNSPreferredServerListStruct> m_DNSPreferredServerList;

private:
    mutable std::mutex m_SettingsLock;
    // What the last look-up of the server's name gave, in its order.
    std::vector<DNSPreferredServerListStruct> m_LastResolution;
    void TakeServerFromList(const DNSPreferredServerListStruct& entry);
    bool WasTried(const DNSPreferredServerListStruct& entry) const;
};

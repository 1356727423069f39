#pragma once
// The types that cross the signalling adaptor's interface: the configuration record the facade
// fills, INFO body kinds, subscription states and the numbers that callers test in results.

#include <cstdint>

#include "core/Address.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "core/media/MediaConnection.h"
#include "core/net/DnsUtils.h"
#include "core/net/Socket.h"

// The kind of an INFO body.
enum etInfoDataType : int32_t {
    eInfoDataTypeUnknown = 1,
    eInfoDataTypeMediaControl = 2,
    eInfoDataTypeTorvix = 3,
    eInfoDataTypeVorkl = 4,
};

// The state of one SIP subscription as its owner reports it.
enum etSubscriptionState : int32_t {
    eSubscriptionActive = 0,
    eSubscriptionPending = 1,
    eSubscriptionTerminated = 2,
    eSubscriptionUnsubscribeFailed = 3,
    eSubscriptionTimedOut = 4,
};

// Results of the adaptor's operations: the general return codes it uses and its own.
enum etSignalAdaptorResult : int32_t {
    eSignalResultSuccess = 0,
    eSignalResultFailed = 1,
    eSignalResultMethodNotSupported = 4,
    eSignalResultNotSupported = 8,
    eSignalResultLineNotFound = 19,
    eSignalResultBadRequest = 20,
    eSignalResultInitializationFailed = 24,
    eSignalResultRegistrationInProgress = 26,
    eSignalResultRegistrationFailed = 27,
    eSignalResultUnregistrationFailed = 38,
    eSignalResultUnregistrationInProgress = 39,
    eSignalResultLineNotConnected = 53,
};

// What operations that hand out a line id answer when they have none.
constexpr int kSignalNoLine = -1;

// What Discover reports about the link to the controller.
enum etSignalConnectionState : int32_t {
    eSignalConnected = 0,
    eSignalConnectionFailed = 1,
    eSignalConnectionInProgress = 2,
};

// The registration state of the adaptor's line set.
enum etSignalRegistrationState : int32_t {
    eSignalUnregistered = 0,
    eSignalUnregistering = 3,
    eSignalRegistering = 4,
    eSignalRegistered = 5,
};

typedef Utils::CArray<Utils::CBaseMediaConnection*> CMediaConnectionList;

// The configuration snapshot that the signalling facade hands the adaptor before it starts.
class CSipSignalConfigData {
public:
    CSipSignalConfigData();
    CSipSignalConfigData(const CSipSignalConfigData& other) = default;
    CSipSignalConfigData& operator=(const CSipSignalConfigData& other) = default;

    int m_nSipPort;
    int m_nSecureSipPort;
    int m_nRegistrationDuration;
    int m_nLineReservationTime;
    int m_nLayer2Priority;
    int m_nDscp;
    // etTransportType: 0 UDP, 1 TCP, 2 TLS, 3 any.
    int m_nTransport;
    bool m_bPeerToPeer;
    // SRTP-capable endpoint over TLS.
    bool m_bSecureMedia;
    bool m_bNoSRTPConfigured;
    bool m_bNativeTransport;
    bool m_bQuadZeroHold;
    bool m_bSipTrace;
    bool m_bTcpKeepAlive;
    int m_nTcpKeepAliveTime;
    int m_nTcpKeepAliveInterval;
    int m_nFastResponseTimeout;
    int m_nWaitForRegistration;
    int m_nWaitForUnregistration;
    // Seconds a TCP or TLS connect (with its handshake) may take before it counts as failed.
    int m_nConnectTimeout;
    Utils::CStringW m_sLineAppearanceIdFormat;
    Utils::CStringW m_sLineOwnerFormat;
    Utils::CStringW m_sLineOwnerDomainFormat;
    Utils::CStringW m_sUserAgent;
    Utils::CPortRange m_SigPortRange;
    Utils::CStringW m_sLocalIPAddress;
    Utils::CStringW m_sHostName;
    Utils::CStringW m_sFQHostName;
    Utils::CArray<Utils::CStringW> m_DNSServers;
    Utils::CStringW m_sLogDirectory;
    Utils::CAccount m_Account;
    Utils::CArray<Utils::CTransportAddress> m_Servers;
};

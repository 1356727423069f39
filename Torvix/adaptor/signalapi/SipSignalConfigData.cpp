#include "adaptor/signalapi/SignalAdaptorTypes.h"

CSipSignalConfigData::CSipSignalConfigData()
    : m_nSipPort(0), m_nSecureSipPort(0), m_nRegistrationDuration(0), m_nLineReservationTime(0),
      m_nLayer2Priority(0), m_nDscp(0), m_nTransport(1), m_bPeerToPeer(false), m_bSecureMedia(false),
      m_bNoSRTPConfigured(true), m_bNativeTransport(false), m_bQuadZeroHold(false), m_bSipTrace(false),
      m_bTcpKeepAlive(false), m_nTcpKeepAliveTime(0), m_nTcpKeepAliveInterval(0), m_nFastResponseTimeout(0),
      m_nWaitForRegistration(0), m_nWaitForUnregistration(0), m_nConnectTimeout(16)
{
}

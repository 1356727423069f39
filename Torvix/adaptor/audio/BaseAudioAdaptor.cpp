// Default bodies of the media and audio adaptor interfaces: stored settings and the results that
// callers read as "nothing done".

#include "adaptor/audio/BaseAudioAdaptor.h"

namespace Media {

IBaseMediaAdaptor::~IBaseMediaAdaptor() = default;
int IBaseMediaAdaptor::InitializeThread() { return 1; }
int IBaseMediaAdaptor::TerminateThread() { return 1; }
void IBaseMediaAdaptor::SetSDESParamValues(Utils::CStringW, Utils::CStringW, Utils::CStringW) {}
void IBaseMediaAdaptor::SetLocalIPAddress(Utils::CStringW address) { m_strLocalIPAddress = address; }
Utils::CStringW IBaseMediaAdaptor::GetLocalIPAddress() { return m_strLocalIPAddress; }
void IBaseMediaAdaptor::SetMediaPortRange(Utils::CPortRange range) { m_PortRange = range; }
void IBaseMediaAdaptor::SetRTCP(bool enabled) { m_bRTCP = enabled; }
void IBaseMediaAdaptor::SetOverridingRTPPort(int port) { m_nOverridingRTPPort = port; }
void IBaseMediaAdaptor::SetQoS(int vlanId, int priority, int dscp)
{
    m_nVlanId = vlanId;
    m_nLayer2Priority = priority;
    m_nDscp = dscp;
}
int IBaseMediaAdaptor::PlayAlert(etAlert, bool) { return 0; }
int IBaseMediaAdaptor::PlayTone(etTone, bool) { return 0; }
int IBaseMediaAdaptor::PlayTone(const Utils::CStringW&, bool) { return 0; }
int IBaseMediaAdaptor::StopPlay(unsigned int) { return 0; }

IBaseAudioObserver::~IBaseAudioObserver() = default;

IBaseAudioAdaptor::~IBaseAudioAdaptor() = default;
void IBaseAudioAdaptor::SetSDESParamValues(Utils::CStringW, Utils::CStringW, Utils::CStringW) {}
void IBaseAudioAdaptor::SetRFC2833DTMFSupported(bool supported) { m_bRFC2833DTMFSupported = supported; }
bool IBaseAudioAdaptor::IsRFC2833DTMFSupported() { return m_bRFC2833DTMFSupported; }
void IBaseAudioAdaptor::RegisterAudioObserver(IBaseAudioObserver* observer) { m_pAudioObserver = observer; }
void IBaseAudioAdaptor::UnregisterAudioObserver(IBaseAudioObserver* observer)
{
    if (m_pAudioObserver == observer)
        m_pAudioObserver = nullptr;
}
int IBaseAudioAdaptor::PlayAudio(Utils::CStringW const&, etPlayType, bool, bool, bool, bool, bool) { return 4; }
int IBaseAudioAdaptor::SetDefaultAudioDevice(Utils::CStringW) { return 0; }
int IBaseAudioAdaptor::SetAudioOperationalModes(int, int) { return 0; }
bool IBaseAudioAdaptor::SetDeviceAGC(Utils::CStringW, bool) { return true; }
void IBaseAudioAdaptor::UpdateAudioEnvSettings(int, int, int) {}
bool IBaseAudioAdaptor::GetNetworkInfoData(CNtwkEventData& data, bool)
{
    data.m_bValid = false;
    return true;
}
bool IBaseAudioAdaptor::IsAudioAvailable() { return true; }
int IBaseAudioAdaptor::GetFarEndAudioPortNumber() { return 0; }
int IBaseAudioAdaptor::GetNearEndAudioPortNumber() { return 0; }
Utils::CStringW IBaseAudioAdaptor::GetFarEndAudioIpAddress() { return Utils::CStringW(L"0.0.0.0"); }
void IBaseAudioAdaptor::SetFarEndAudioPortNumber(int) {}
void IBaseAudioAdaptor::SetFarEndAudioIpAddress(Utils::CStringW) {}
void IBaseAudioAdaptor::SetRtcpMonitorParameters(Utils::CStringW, unsigned int, unsigned int) {}
void IBaseAudioAdaptor::SetZXEProxyAddress(Utils::CIPAddress&) {}
void IBaseAudioAdaptor::ProcessLayer2AndLayer3Header(int, const char*, int) {}
Utils::CStringW IBaseAudioAdaptor::GetTransmitAudioCodecName() const { return Utils::CStringW(L""); }
Utils::CStringW IBaseAudioAdaptor::GetReceiveAudioCodecName() const { return Utils::CStringW(L""); }
int IBaseAudioAdaptor::GetActiveVoIPSessions(int, bool) { return -1; }
int IBaseAudioAdaptor::UpdateRtpAudioParameters(unsigned int, unsigned int, unsigned int, unsigned int, int)
{
    return 0;
}
int IBaseAudioAdaptor::ProgramRingTone(Msg::CXmlRingToneParsedEvent*) { return 0; }
void IBaseAudioAdaptor::UpdateCallProgressTones(Utils::CStringW) {}
void IBaseAudioAdaptor::processAudioConfigurationChanges() {}
void IBaseAudioAdaptor::UpdateLoggingSettings(int, Utils::CStringW) {}

} // namespace Media

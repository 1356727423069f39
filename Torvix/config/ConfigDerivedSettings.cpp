// Settings that components need in a richer shape than one parameter: SIP controllers, server
// address lists, user identities, SRTP, feature switches, bit rate and port ranges. Each reads
// the value in effect; a getter reading several parameters does not hold the lock across them.

#include <algorithm>

#include "core/Logger.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"

namespace Config {
namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kDefaultSessionMaxBitRate = 64;
constexpr int kPortCount = 65536;

// A port setting as a 16-bit value; false when it cannot be read or lies outside 0..65535.
bool ReadPort(CConfigurationManager* manager, int id, uint16_t& value)
{
    int number = -1;
    if (manager->GetParameter(id, number, true) != eRC_SUCCESS || number < 0 || number >= kPortCount)
        return false;
    value = static_cast<uint16_t>(number);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SIP controllers

int CConfigurationManager::GetSipParameters(Utils::CArray<CSipConfigParameter>& entries)
{
    entries.RemoveAll();
    CSipConfigParameter entry(GetStringParameter(eSipProxyServerInUse, L"0.0.0.0"));
    entry.SetDataSource(static_cast<etDataSource>(kInternalWriteSource));
    entries.Add(entry);
    return eRC_SUCCESS;
}

Utils::CStringW CConfigurationManager::GetCurrentServerAddress()
{
    return CSipConfigParameter(GetStringParameter(eSipProxyServerInUse, L"0.0.0.0")).GetProxyServer();
}

int CConfigurationManager::GetPermSipParameters(Utils::CArray<CSipConfigParameter>& entries)
{
    entries.RemoveAll();
    Utils::CArray<Utils::CStringW> values;
    Utils::CArray<etDataSource> sources;
    GetParameterAggregate(ePermSipControllerList, values, sources);
    if (values.GetSize() != sources.GetSize()) {
        Log().ErrorSB(kLogCategory, "GetSipParameters: Controller and source arrays differ in size.\n");
        return eRC_FAILED;
    }
    for (unsigned int i = 0; i < values.GetSize(); ++i) {
        // Split at "," only: the transport suffix after ";" belongs to its entry.
        Utils::CArray<Utils::CStringW> items;
        GetArrayFromString(values[i], items);
        for (unsigned int j = 0; j < items.GetSize(); ++j) {
            CSipConfigParameter entry(items[j]);
            entry.SetDataSource(sources[i]);
            entries.Add(entry);
        }
    }
    return EliminateSipConfigDuplicates(entries);
}

int CConfigurationManager::EliminateSipConfigDuplicates(Utils::CArray<CSipConfigParameter>& entries)
{
    // Entries compare by host text only, so the first (highest-precedence) entry of a host stays.
    entries.RemoveDuplicates();
    return eRC_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Server address lists

int CConfigurationManager::GetServerAddresses(int id, Utils::CArray<Utils::CTransportAddress>& addresses)
{
    Utils::CArray<Utils::CStringW> items;
    GetParameter(id, items, true);
    for (unsigned int i = 0; i < items.GetSize(); ++i)
        addresses.Add(Utils::CTransportAddress(items[i]));
    return eRC_SUCCESS;
}

Utils::CTransportAddress CConfigurationManager::GetFirstServerAddress(int id)
{
    Utils::CArray<Utils::CStringW> items;
    GetParameter(id, items, true);
    return items.IsEmpty() ? Utils::CTransportAddress() : Utils::CTransportAddress(items[0]);
}

bool CConfigurationManager::IsServerAddressAvailable(int id)
{
    Utils::CArray<Utils::CTransportAddress> addresses;
    GetServerAddresses(id, addresses);
    for (unsigned int i = 0; i < addresses.GetSize(); ++i) {
        const Utils::CStringW& host = addresses[i].GetAddress().GetHostText();
        if (!host.IsEmpty() && host != L"0.0.0.0")
            return true;
    }
    return false;
}

int CConfigurationManager::SetServerAddresses(int id, const Utils::CArray<Utils::CTransportAddress>& addresses)
{
    Utils::CArray<Utils::CStringW> items;
    for (unsigned int i = 0; i < addresses.GetSize(); ++i) {
        // Ports are kept ("host:port"), so what is written reads back the same; a host holding a
        // list separator would read back as other items.
        const Utils::CStringW item = static_cast<Utils::CStringW>(addresses[i]);
        if (item.Find(L',') >= 0 || item.Find(L';') >= 0) {
            Log().Error(kLogCategory, L"SetServerAddresses(id= %d): address %d holds a list separator.\n", id,
                        static_cast<int>(i));
            return eRC_INVALID_ARGUMENT;
        }
        items.Add(item);
    }
    Utils::CStringW text;
    GetStringFromArray(items, text);
    return SetParameter(id, text);
}

// ---------------------------------------------------------------------------------------------
// Identities

bool CConfigurationManager::AddressMatchesLocalUserIdentities(const Utils::CStringW& address)
{
    // An empty address would equal any identity not configured yet.
    if (address.IsEmpty())
        return false;
    const Utils::CStringW userName = GetCurrentUserName();
    const Utils::CStringW identities[] = {GetCurrentUserShortFormURI(), GetCurrentUserLongFormURI(), userName,
                                          GetCurrentUserE164URI()};
    for (const Utils::CStringW& identity : identities) {
        if (identity == address)
            return true;
    }
    return userName.EndsWith(address);
}

// ---------------------------------------------------------------------------------------------
// SRTP

bool CConfigurationManager::IsNoneSRTPInCfg()
{
    Utils::CArray<Utils::CStringW> items;
    GetArrayFromString(GetStringParameter(eMediaEncryptionParameters, L""), items);
    for (unsigned int i = 0; i < items.GetSize(); ++i) {
        if (IsNoneSRTPAllowed(items[i].ToInt()))
            return true;
    }
    return false;
}

bool CConfigurationManager::IsSRTPCapable()
{
    return GetIntParameter(eSipSignalTransportType, -1) == eTransportTLS && !IsNoneSRTPInCfg();
}

int CConfigurationManager::GetSRTPCrypto(int id, Utils::CArray<int>& values)
{
    Utils::CArray<Utils::CStringW> items;
    GetArrayFromString(GetStringParameter(id, L""), items);
    for (unsigned int i = 0; i < items.GetSize(); ++i) {
        const int value = items[i].ToInt();
        if (values.Find(value) < 0)
            values.Add(value);
    }
    return eRC_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Switches and bit rate

bool CConfigurationManager::IsVideoEnabled()
{
    return GetBoolParameter(eEnableVideo, false) && GetBoolParameter(eUserEnableVideo, false);
}

bool CConfigurationManager::IsBriskoPortalEnabled()
{
    return GetBoolParameter(eEnableBriskoPortal, false) && GetBoolParameter(eUserEnableBriskoPortal, false);
}

bool CConfigurationManager::IsIEC2DEnabled()
{
    return GetBoolParameter(eEnableWebDialIE, false) && GetBoolParameter(eUserEnableWebDialIE, false);
}

bool CConfigurationManager::IsFFC2DEnabled()
{
    return GetBoolParameter(eEnableWebDialFirefox, false) && GetBoolParameter(eUserEnableWebDialFirefox, false);
}

int CConfigurationManager::GetSessionMaxBitRate()
{
    const int administered = GetIntParameter(eSessionMaxBitRate, kDefaultSessionMaxBitRate);
    const int user = GetIntParameter(eUserSessionMaxBitRate, 0);
    return user == 0 ? administered : std::min(administered, user);
}

// ---------------------------------------------------------------------------------------------
// Port ranges

bool CConfigurationManager::GetSignalingPorts(uint16_t& low, uint16_t& range)
{
    uint16_t first = 0;
    uint16_t count = 0;
    if (!ReadPort(this, eSigPortLow, first) || !ReadPort(this, eSigPortRange, count))
        return false;
    if (GetBoolParameter(eUserOverridePorts, false)) {
        uint16_t userRange = 0;
        if (!ReadPort(this, eUserOverridePortLow, first) || !ReadPort(this, eUserOverridePortRange, userRange))
            return false;
        // The user's range is shared: signalling takes the lower half.
        count = static_cast<uint16_t>(userRange / 2);
    }
    if (first == 0 || count == 0)
        return false;
    low = first;
    range = count;
    return true;
}

bool CConfigurationManager::GetAudioRTPPorts(uint16_t& low, uint16_t& range)
{
    uint16_t first = 0;
    uint16_t count = 0;
    if (!ReadPort(this, eRtpPortLow, first) || !ReadPort(this, eRtpPortRange, count))
        return false;
    if (GetBoolParameter(eUserOverridePorts, false)) {
        uint16_t userLow = 0;
        uint16_t userRange = 0;
        if (!ReadPort(this, eUserOverridePortLow, userLow) || !ReadPort(this, eUserOverridePortRange, userRange))
            return false;
        // Audio follows the signalling half of the user's range.
        count = static_cast<uint16_t>(userRange / 2);
        if (userLow + count >= kPortCount)
            return false;
        first = static_cast<uint16_t>(userLow + count);
    }
    if (IsVideoEnabled()) {
        // Video takes the upper half, but audio keeps at least half the smallest allowed range.
        const int floor = GetParameterMinValue(eRtpPortRange) / 2;
        count = static_cast<uint16_t>(std::max<int>(count / 2, floor));
    }
    if (first == 0 || count == 0)
        return false;
    low = first;
    range = count;
    return true;
}

bool CConfigurationManager::GetVideoRTPPorts(uint16_t& low, uint16_t& range)
{
    uint16_t audioLow = 0;
    uint16_t audioRange = 0;
    if (!IsVideoEnabled() || !GetAudioRTPPorts(audioLow, audioRange))
        return false;
    // A range that would run past the last port has no room for video.
    if (audioLow + audioRange >= kPortCount)
        return false;
    const uint16_t videoLow = static_cast<uint16_t>(audioLow + audioRange);
    SetParameter(eVideoRtpPortLow, static_cast<int>(videoLow));
    SetParameter(eVideoRtpPortRange, static_cast<int>(audioRange));
    low = videoLow;
    range = audioRange;
    return true;
}

bool CConfigurationManager::SetAdminRTPPorts(uint16_t low, uint16_t range)
{
    const int minimum = GetParameterMinValue(eRtpPortRange);
    const int count = std::max<int>(range, minimum);
    SetParameter(eRtpPortRange, count);
    SetParameter(eRtpPortLow, static_cast<int>(low));
    uint16_t videoLow = 0;
    uint16_t videoRange = 0;
    GetVideoRTPPorts(videoLow, videoRange);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Feature labels

int CConfigurationManager::UpdatePhoneFeatureLabels()
{
    Utils::CSyncAutoLock guard(m_Lock);
    IConfigDataAdaptor* adaptor = GetAdaptorBySource(eRDX);
    auto* labels = dynamic_cast<IFeatureLabelsAdaptor*>(adaptor);
    if (adaptor == nullptr || labels == nullptr || !adaptor->IsAdaptorInitialized()) {
        Log().Error(kLogCategory, L"UpdatePhoneFeatureLabels: the profile server data adaptor is not initialized.\n");
        return eRC_FAILED;
    }
    return labels->UpdatePhoneFeatureLabels();
}

} // namespace Config

// The user's own settings kept on the server as the device data item "Config"/"XML", and the
// local copy "ConfigDeviceDataCache.xml" of a save that could not be uploaded. A version is the
// time of a save in seconds; the greater number is the newer copy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/File.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr const wchar_t* kConfigCategory = L"Config";
constexpr const wchar_t* kConfigName = L"XML";
constexpr const wchar_t* kConfigCacheFile = L"ConfigDeviceDataCache.xml";
constexpr const wchar_t* kHidden = L"***content not displayed for security purposes***";
// A settings document larger than this is not one of ours.
constexpr size_t kMaxConfigCacheBytes = 4 * 1024 * 1024;

// A null buffer becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string Narrow(const Utils::CStringW& text)
{
    const Utils::CStringA bytes = Utils::UnicodeToUTF8(text.GetBuffer());
    return bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "";
}

// The id is checked against both ends of the range before it is used, so IsSecure is asked about
// known parameters only.
bool IsSecretName(const Utils::CStringW& name)
{
    const int id = Config::GetParamEnumFromParamName(name);
    return id >= 0 && id < Config::eCONFIG_PARAMETER_COUNT && Config::CConfigurationManager::Instance()->IsSecure(id);
}


// Reads a settings document; an empty text is an empty configuration.
bool ReadConfig(const Utils::CStringW& text, Msg::CConfigData& data)
{
    // Parsed into a local object first, so a document that fails to parse leaves the caller's data
    // as it was.
    Msg::CConfigData read;
    if (!text.IsEmpty() && !read.Deserialize(text))
        return false;
    data = read;
    return true;
}
} // namespace

// Accepts plain decimal digits only: a sign, a blank or an empty text fails, and seconds is
// written on success alone. With at most 18 digits the largest value is 999999999999999999, which
// fits in a signed 64-bit number, so the multiplication below cannot overflow.
bool CRDXDataAdaptor::VersionSeconds(Utils::CStringW const& version, long long& seconds)
{
    const int length = version.GetLength();
    if (length == 0 || length > 18)
        return false;
    long long value = 0;
    for (int i = 0; i < length; ++i) {
        const wchar_t c = version[i];
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + (c - L'0');
    }
    seconds = value;
    return true;
}

// Writes the current time as decimal digits, the form VersionSeconds reads back.
void CRDXDataAdaptor::SetVersionInformation(Msg::CConfigData& data)
{
    data.version = Utils::CStringW(std::to_wstring(static_cast<long long>(std::time(nullptr))).c_str());
}

// Only marks the read as wanted. ServeConfigRead does the work, and its outcome reaches the
// observer rather than this caller. While the mark is still set, a second call is turned away with
// eRC_IN_PROGRESS.
eReturnCode CRDXDataAdaptor::StartConfigDataRead()
{
    if (!IsRunningForRequests())
        return eRC_NOT_INITIALIZED;
    if (m_requests[eREQ_CONFIG_READ])
        return eRC_IN_PROGRESS;
    m_requests[eREQ_CONFIG_READ] = true;
    return eRC_SUCCESS;
}

// In standby the save runs at once on the caller's thread; otherwise the data is parked and a flag
// raised for ServeConfigWrite. Success here means the settings were accepted, not that they
// reached the server: that result goes to the observer.
eReturnCode CRDXDataAdaptor::StartConfigDataWrite(Msg::CConfigData const& data)
{
    if (m_bStandby) {
        Log().DebugH(kLogCategory, L"StartConfigDataWrite(): In standby mode. Caching config data.\n");
        {
            Utils::CSyncAutoLock config(m_configLock);
            m_PendingDeviceData = data;
        }
        // Called after m_configLock is released, so that neither the server request nor the
        // observer call inside SaveConfigData runs while this function holds that lock.
        SaveConfigData();
        return eRC_SUCCESS;
    }
    if (!IsRunningForRequests()) {
        Log().DebugH(kLogCategory,
                     L"StartConfigDataWrite(): In update thread is not running. Unable to save config data.\n");
        return eRC_NOT_INITIALIZED;
    }
    if (m_requests[eREQ_CONFIG_WRITE]) {
        Log().DebugH(kLogCategory, L"StartConfigDataWrite(): Request already in progress.\n");
        return eRC_IN_PROGRESS;
    }
    {
        // The data is put in place before the flag is raised, both under the lock, so a write is
        // not announced ahead of the settings it should carry.
        Utils::CSyncAutoLock config(m_configLock);
        m_PendingDeviceData = data;
        m_requests[eREQ_CONFIG_WRITE] = true;
    }
    return eRC_SUCCESS;
}

void CRDXDataAdaptor::RegisterConfigDataObserver(IConfigDataObserver* observer)
{
    // There is room for one observer; registering another replaces the earlier one.
    Utils::CSyncAutoLock guard(m_configLock);
    m_pConfigDataObserver = observer;
}

void CRDXDataAdaptor::UnregisterConfigDataObserver(IConfigDataObserver* observer)
{
    // Taken after any hand-over under way has returned: the observer is not called afterwards.
    Utils::CSyncAutoLock calls(m_configObserverCallLock);
    // The call lock comes first and m_configLock second, the same order as at the end of
    // SaveConfigData. Taking them the other way round could deadlock with a save that is about to
    // notify.
    Utils::CSyncAutoLock guard(m_configLock);
    // Cleared only if it is still the registered one, so a late call from a replaced observer does
    // not remove its successor.
    if (m_pConfigDataObserver == observer)
        m_pConfigDataObserver = nullptr;
}

// Asks the server rather than the cache and lets the observer see the real result code. The return
// value is success because the outcome has already been reported that way.
eReturnCode CRDXDataAdaptor::ServeConfigRead()
{
    LoadConfigData(false, false);
    return eRC_SUCCESS;
}

// As with the read, the outcome of the save is reported through the observer, not through the
// return value.
eReturnCode CRDXDataAdaptor::ServeConfigWrite()
{
    SaveConfigData();
    return eRC_SUCCESS;
}

// Moves the pending settings into m_deviceConfig under the locks, then works on a copy with the
// locks released: it uploads the copy or keeps it in the local file, sets the ringer and notifies
// the observer. An empty pending list ends the save before anything is stored or sent.
void CRDXDataAdaptor::SaveConfigData()
{
    Utils::CStringW ringTone;
    bool hasRingTone = false;
    Msg::CConfigData toStore;
    Utils::CStringW text;
    bool changed = false;
    {
        Utils::CSyncAutoLock config(m_configLock);
        Log().DebugH(kLogCategory, L"SaveConfigData().\n");
        if (m_PendingDeviceData.parameter.GetSize() == 0) {
            Log().Error(kLogCategory, L"SaveConfigData: Parameter list in m_PendingDeviceData is empty\n");
            return;
        }
        // Taken out now because the pending list is emptied at the end of this block. The first
        // entry with the name is used.
        for (unsigned int i = 0; i < m_PendingDeviceData.parameter.GetSize() && !hasRingTone; ++i)
            if (m_PendingDeviceData.parameter[i].name == L"PersonalRingTonePattern") {
                hasRingTone = true;
                ringTone = m_PendingDeviceData.parameter[i].value;
            }
        // Taken inside m_configLock. Code that needs both locks must keep this order.
        Utils::CSyncAutoLock state(m_stateLock);
        // Versions do not count in the comparison: only the settings themselves.
        Msg::CConfigData current = m_deviceConfig;
        Msg::CConfigData pendingSettings = m_PendingDeviceData;
        current.version.Empty();
        pendingSettings.version.Empty();
        changed = !(current == pendingSettings);
        if (changed) {
            // Logs settings that exist on both sides with different values; a setting that was
            // only added or removed gets no line. For secret names both values are replaced by the
            // fixed text.
            if (Log().IsCategoryLogged(kLogCategory))
                for (unsigned int i = 0; i < m_deviceConfig.parameter.GetSize(); ++i)
                    for (unsigned int j = 0; j < m_PendingDeviceData.parameter.GetSize(); ++j) {
                        const Msg::CStringParameter& current = m_deviceConfig.parameter[i];
                        const Msg::CStringParameter& pending = m_PendingDeviceData.parameter[j];
                        if (!(current.name == pending.name) || current.value == pending.value)
                            continue;
                        const bool secret = IsSecretName(current.name);
                        Log().DebugH(kLogCategory,
                                     L"SaveConfigData: parameter different. Name= %ls, current value= %ls, pending "
                                     L"value= %ls.\n",
                                     current.name.GetBuffer(), secret ? kHidden : current.value.GetBuffer(),
                                     secret ? kHidden : pending.value.GetBuffer());
                        break;
                    }
            // Only the parameter list is taken over. The version is then stamped afresh, so the
            // version that came with the pending data is not kept.
            m_deviceConfig.parameter = m_PendingDeviceData.parameter;
            SetVersionInformation(m_deviceConfig);
            toStore = m_deviceConfig;
        }
        // Emptied so that the same settings are not saved again: a further call without new data
        // stops at the size check above.
        m_PendingDeviceData.parameter.RemoveAll();
    }
    eReturnCode result = eRC_SUCCESS;
    bool keptLocally = false;
    if (changed) {
        text = toStore.Serialize();
        // Without an enabled, primary connection no upload is tried. The settings go to the local
        // file and the result stays success.
        if (!IsEnabled() || !m_bPrimary) {
            keptLocally = SaveConfigDeviceDataCache(toStore);
        } else {
            result = SetDeviceData(kConfigCategory, kConfigName, text);
            if (result != eRC_SUCCESS) {
                Log().Error(kLogCategory,
                            L"SaveConfigData: SetDeviceData returned error. Saving data to config device data cache.\n");
                // The error code is kept in result, so the observer hears of the failed upload
                // even though the file now holds the settings for a later LoadConfigData.
                keptLocally = SaveConfigDeviceDataCache(toStore);
            } else {
                // After a successful upload the local file is out of date, and a later load should
                // not find it and weigh it against the server's copy again.
                RemoveConfigDeviceDataCache();
            }
        }
    }
    // The ring tone is a separate request, left out when the settings were only kept locally. It
    // is sent even when no setting differed, since keptLocally is then still false.
    if (!keptLocally && hasRingTone)
        result = static_cast<eReturnCode>(SetRingerCadence(ringTone.ToInt()));
    // Held through the callback, so that UnregisterConfigDataObserver waits for it. m_configLock
    // is held just long enough to read the pointer, so other threads can hand in settings while
    // the observer runs.
    Utils::CSyncAutoLock calls(m_configObserverCallLock);
    IConfigDataObserver* observer = nullptr;
    {
        Utils::CSyncAutoLock config(m_configLock);
        observer = m_pConfigDataObserver;
    }
    if (observer != nullptr)
        observer->OnConfigDataWrite(CAdaptorInfo(this), result);
}

// With bUseCache the local file, if readable, wins without any comparison of versions. Otherwise
// the server's copy is adopted first and the local one is compared with it: server 1000 and local
// 1200 sends the local copy up through SaveConfigData, while local 900 removes the file.
void CRDXDataAdaptor::LoadConfigData(bool bUseCache, bool bIgnoreResult)
{
    Utils::CStringW text;
    eReturnCode code = GetDeviceData(kConfigCategory, kConfigName, text, bUseCache);
    Log().Debug(kLogCategory, L"LoadConfigData: bUseCache= %d, return from GetDeviceData= %d.\n", bUseCache ? 1 : 0,
                static_cast<int>(code));
    Msg::CConfigData server;
    // A value that is not a settings document leaves the settings as they were.
    const bool serverRead = code == eRC_SUCCESS && ReadConfig(text, server);
    if (code == eRC_SUCCESS && !serverRead)
        Log().Error(kLogCategory, L"LoadConfigData: the server's settings could not be read.\n");
    Msg::CConfigData local;
    if (bUseCache) {
        if (GetConfigDeviceDataCache(local)) {
            Log().Debug(kLogCategory, L"LoadConfigData: Config device data cache exists.\n");
            Utils::CSyncAutoLock state(m_stateLock);
            m_deviceConfig = local;
        } else {
            Log().Debug(kLogCategory, L"LoadConfigData: Config device data cache does not exist.\n");
            if (serverRead) {
                Utils::CSyncAutoLock state(m_stateLock);
                m_deviceConfig = server;
            }
        }
    } else {
        if (serverRead) {
            // Must happen before IsCachedConfigDeviceDataNewer, which compares the local copy with
            // the version held in m_deviceConfig.
            Utils::CSyncAutoLock state(m_stateLock);
            m_deviceConfig = server;
        }
        if (GetConfigDeviceDataCache(local)) {
            Log().Debug(kLogCategory, L"LoadConfigData: Config device data cache exists.\n");
            if (IsCachedConfigDeviceDataNewer(local)) {
                Log().Debug(kLogCategory, L"LoadConfigData: Config device data cache is newer. Saving cache data.\n");
                {
                    Utils::CSyncAutoLock config(m_configLock);
                    m_PendingDeviceData = local;
                }
                SaveConfigData();
            } else {
                Log().Debug(kLogCategory, L"LoadConfigData: Config device data cache is older. Removing cache data.\n");
                RemoveConfigDeviceDataCache();
            }
        }
    }
    // The caller may ask that a failed read be reported to the observer as success.
    if (bIgnoreResult)
        code = eRC_SUCCESS;
    UpdateConfigDataObserver(code);
}

Utils::CStringW CRDXDataAdaptor::GetConfigDeviceDataCachePath() { return GetUserCacheFolder() + L"/" + kConfigCacheFile; }

// A missing file and an unreadable one both return false, but only the second is logged as an
// error. In either case data is left unchanged.
bool CRDXDataAdaptor::GetConfigDeviceDataCache(Msg::CConfigData& data)
{
    const Utils::CStringW path = GetConfigDeviceDataCachePath();
    if (::access(Narrow(path).c_str(), F_OK) != 0) {
        Log().DebugH(kLogCategory, L"GetConfigDeviceDataCache(): Config device data cache file does not exist.\n");
        return false;
    }
    Utils::CStringW text;
    if (!ReadOwnDocument(Narrow(path), kMaxConfigCacheBytes, text) || !ReadConfig(text, data)) {
        Log().Error(kLogCategory, L"GetConfigDeviceDataCache(): Unable to read from %ls.\n", path.GetBuffer());
        return false;
    }
    Log().DebugH(kLogCategory, L"GetConfigDeviceDataCache(): Data read the from config device data cache file.\n");
    return true;
}

// A local copy without a valid version is never newer. If the current version is missing or not a
// number, a valid local copy wins. Otherwise it must be strictly greater: 1200 against 1200 is not
// newer.
bool CRDXDataAdaptor::IsCachedConfigDeviceDataNewer(Msg::CConfigData& cached)
{
    long long cachedSeconds = 0;
    if (!VersionSeconds(cached.version, cachedSeconds))
        return false;
    Utils::CStringW current;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        current = m_deviceConfig.version;
    }
    long long currentSeconds = 0;
    if (current.IsEmpty() || !VersionSeconds(current, currentSeconds))
        return true;
    return cachedSeconds > currentSeconds;
}

bool CRDXDataAdaptor::SaveConfigDeviceDataCache(Msg::CConfigData& data)
{
    const Utils::CStringW path = GetConfigDeviceDataCachePath();
    // Replaced whole, so that a crash while writing never loses the settings saved before.
    if (!Utils::WriteFileAtomically(path, data.Serialize())) {
        Log().Error(kLogCategory, L"SaveConfigDeviceDataCache(): Unable to cache to %ls.\n", path.GetBuffer());
        return false;
    }
    Log().DebugH(kLogCategory, L"SaveConfigDeviceDataCache(): Data saved to the config device data cache file.\n");
    return true;
}

// A file that is already gone counts as removed, so the call can be repeated. Before the adaptor
// is initialized nothing is deleted and the result is false.
bool CRDXDataAdaptor::RemoveConfigDeviceDataCache()
{
    if (!IsAdaptorInitialized()) {
        Log().Debug(kLogCategory, L"RemoveConfigDeviceDataCache: RDX Adaptor not initialized.\n");
        return false;
    }
    const Utils::CStringW path = GetConfigDeviceDataCachePath();
    Log().Debug(kLogCategory, L"RemoveConfigDeviceDataCache: file= %ls.\n", path.GetBuffer());
    const std::string file = Narrow(path);
    if (::remove(file.c_str()) != 0 && errno != ENOENT) {
        Log().Error(kLogCategory, L"RemoveConfigDeviceDataCache: Unable to remove file= %ls.\n", path.GetBuffer());
        return false;
    }
    return true;
}

Msg::CConfigData CRDXDataAdaptor::GetDeviceConfig()
{
    // Returns a copy made under the lock, so the caller can read it while a load or save replaces
    // the settings.
    Utils::CSyncAutoLock state(m_stateLock);
    return m_deviceConfig;
}

} // namespace RDX

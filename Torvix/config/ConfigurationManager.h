#pragma once
// The process-wide configuration store: declares every parameter from the parameter table, merges
// the values of the data sources by precedence, answers typed reads from any thread, holds changes
// that wait for a logoff or a restart, announces changes on the bus and keeps the cache file.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <cstdint>

#include "core/Address.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "config/ConfigDataAdaptor.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"
#include "message/signal/SignalMessages.h"
#include "config/ConfigParameters.h"
#include "config/ConfigTypes.h"
#include "config/MasterTable.h"
#include "config/SipConfigParameter.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"
#include "message/InternalMessages.h"

namespace Config {

class CConfigurationCache;

// One item of a list-valued parameter ("key=value").
class CResourceInfo {
public:
    Utils::CStringW m_sValue;
    Utils::CStringW m_sKey;
    bool operator==(const CResourceInfo& other) const { return m_sValue == other.m_sValue && m_sKey == other.m_sKey; }
};
using CResourceInfoList = Utils::CArray<CResourceInfo>;

// "eDEFAULT" ... "eINTERNAL", "UNKNOWN" for any other value.
const char* GetDataSourceName(etDataSource source);

class CConfigurationManager : public IMessageListenerObserver, public IConfigDataObserver {
public:
    static constexpr int kUpdateEventTimerId = 0;
    static constexpr int kAutoSaveTimerId = 1;
    static constexpr int kListenerPriority = 140;
    static constexpr int kInitialReadWaitSeconds = 10;
    static constexpr int kSynchronousSaveWaitSeconds = 5;
    // Starts of one save that an adaptor busy with its own cycles may refuse.
    static constexpr unsigned int kBusySaveTries = 4;

    static CConfigurationManager* Instance();
    // Deletes the singleton; must not race with its users.
    static void Destroy();

    // ---- Start-up, data sources, saving ----
    bool Initialize();
    bool CompleteInitialization();
    void ConfigDone();
    bool Terminate();
    bool IsInitialized() const { return m_bInitialized.load(); }
    bool GetInitialDataRead();

    bool AddAdaptor(IConfigDataAdaptor* adaptor);
    IConfigDataAdaptor* GetAdaptorBySource(etDataSource source);
    // The caller holds m_Lock; the record is not changed.
    void SetConfigDataToMasterTable(const Msg::CConfigData& data, etDataSource source, bool cached);
    void OnConfigDataRead(CAdaptorInfo info, eReturnCode status, const Msg::CConfigData& data) override;
    void OnConfigDataWrite(CAdaptorInfo info, eReturnCode status) override;
    void Save(bool synchronous, bool localOnly);
    bool SaveToAdaptor(IConfigDataAdaptor* adaptor);
    void ProcessTimeoutAutoSave();
    void ClearAllLocalData();
    void RemoveCachedParameter(const Msg::CStringParameter& item);
    int StartRegistration();
    int StartUnregistration();
    void ApplyCurrentLogSettings();
    void ApplyCurrentCallSettings() {}
    void ApplyCurrentConnectionSettings() {}

    // Login state: while logged in, changes to logoff parameters wait; logging out releases them
    // and announces their categories.
    void SetLoggedIn(bool loggedIn);
    bool IsLoggedIn() const { return m_bLoggedIn.load(); }

    // Secure values as the data adaptors store them: sealed under the key file (SetKeyFile), in
    // place. Encrypt fails when no key is usable; Decrypt takes the earlier scrambled form too and
    // fails for a value sealed under another key or altered (the value is then unchanged).
    static bool EncryptString(Utils::CStringW& value);
    static bool DecryptString(Utils::CStringW& value);

    // ---- Paths and overrides ----
    void SetInstallationPath(const Utils::CStringW& path);
    Utils::CStringW GetInstallationPath();
    // Ends with a separator: the cache file name is appended as it is.
    void SetApplicationDataPath(const Utils::CStringW& path);
    Utils::CStringW GetApplicationDataPath();
    void SetWorkingDirectory(Utils::CStringW path);
    Utils::CStringW GetWorkingDirectory();
    void SetLogDirectory(const Utils::CStringW& path);
    Utils::CStringW GetLogDirectory();
    // The file holding the key that seals secure values in the cache file and in the data sources.
    void SetKeyFile(const Utils::CStringW& path);
    Utils::CStringW GetKeyFile();
    void SetOverridingAutoLogin(int value) { m_nOverridingAutoLogin = value; }
    void SetOverridingXMLListenPort(int value) { m_nOverridingXMLListenPort = value; }
    void SetOverridingUASListenPort(int value) { m_nOverridingUASListenPort = value; }
    void SetOverridingAudioVoIPPort(int value) { m_nOverridingAudioVoIPPort = value; }
    void SetOverridingVideoVoIPPort(int value) { m_nOverridingVideoVoIPPort = value; }
    int GetOverridingAutoLogin() const { return m_nOverridingAutoLogin; }
    int GetOverridingXMLListenPort() const { return m_nOverridingXMLListenPort; }
    int GetOverridingUASListenPort() const { return m_nOverridingUASListenPort; }
    int GetOverridingAudioVoIPPort() const { return m_nOverridingAudioVoIPPort; }
    int GetOverridingVideoVoIPPort() const { return m_nOverridingVideoVoIPPort; }
    // The start-up override of the account; the password is a secret and never logged.
    void SetOverridingCredentials(const Utils::CAccount& account);
    Utils::CAccount GetOverridingCredentials();
    CConfigurationCache* GetConfigurationCache() { return m_pConfigCache.get(); }

    // ---- Parameter access ----
    int GetParameter(int id, Utils::CStringW& value, bool inEffect);
    int GetParameter(int id, int& value, bool inEffect);
    int GetParameter(int id, bool& value, bool inEffect);
    int GetParameter(int id, Utils::CArray<Utils::CStringW>& values, bool inEffect);
    int GetParameter(const Utils::CStringW& name, etAttributeType& type, Utils::CStringW& text, int& number,
                     bool inEffect);
    Utils::CStringW GetStringParameter(int id, const Utils::CStringW& defaultValue);
    int GetIntParameter(int id, int defaultValue);
    // GetIntParameter's value without waiting and without making the manager: false while another
    // thread holds the configuration's lock or before there is a manager. For readers that must
    // not wait on it, such as a bus filter, which runs under the bus lock that the configuration
    // takes while it posts.
    static bool TryGetIntParameter(int id, int defaultValue, int& value);
    bool GetBoolParameter(int id, bool defaultValue);
    Utils::CStringW GetPersistentStringParameter(int id, const Utils::CStringW& defaultValue);
    int GetPersistentIntParameter(int id, int defaultValue);
    bool GetPersistentBoolParameter(int id, bool defaultValue);

    int SetParameter(int id, const Utils::CStringW& value, etDataSource source);
    int SetParameter(int id, const Utils::CStringW& value);
    int SetParameter(int id, const wchar_t* value) { return SetParameter(id, Utils::CStringW(value)); }
    int SetParameter(int id, int value);
    int SetParameter(int id, bool value);
    int ClearParameterFromSource(int id, etDataSource source);
    int RestoreDefaultParameterValue(int id);

    int GetParameterDefaultValue(int id, Utils::CStringW& value);
    int GetParameterDefaultValue(int id, int& value);
    int GetParameterDefaultValue(int id, bool& value);
    bool GetDefaultValue(int id, Utils::CStringW& value);
    int GetParameterRange(int id, int& minimum, int& maximum);
    int GetParameterMinValue(int id);
    etRequiredAction GetRequiredAction(int id);
    etDataSource GetCurrentDataSource(int id);
    bool GetParameterBySource(int id, etDataSource source, Utils::CStringW& value);
    int GetDataSourcePriority(int id, etDataSource source);
    int GetParameterAggregate(int id, Utils::CArray<Utils::CStringW>& values, Utils::CArray<etDataSource>& sources);
    static int GetArrayFromString(const Utils::CStringW& text, Utils::CArray<Utils::CStringW>& values);
    static int GetStringFromArray(const Utils::CArray<Utils::CStringW>& values, Utils::CStringW& text);
    bool IsNumeric(int id);
    bool IsReadAccessPermitted(int) { return true; }
    bool IsWriteAccessPermitted(int) { return true; }
    bool IsSecure(int id);
    // Why a secure parameter's stored value was not taken (its sealed value did not open); false
    // when every value read for it was taken.
    bool GetSecureValueRefusal(int id, int& problem);
    // Prints the parameter's values per source to the standard output (a debugging aid); values
    // of secure parameters are shown as "(hidden)".
    void ShowParameter(int id);
    void ShowParameter(const char* utf8Name);

    // ---- Change notification ----
    void TrackUpdateEventCategories(int id);
    void ProcessTimeoutGenerateUpdateEvents();
    void SendConfigurationUpdatedEvent(Utils::CStringW type, int param);
    // A download of remote data of the type began or ended, told to every listener; the ended event
    // carries no status of its own (-1) and no reason.
    void SendRemoteDataDownloadStartedEvent(Utils::CStringW type);
    void SendRemoteDataDownloadEndedEvent(Utils::CStringW type);

    void OnMessageReceived(Msg::CBaseMessage* message) override;

    // ---- Batch access ----
    // Reads the ids of the records (value in effect, or the default when asked), typed by the row;
    // one result per record. 9 without per-record results before start-up, else 0 or 1.
    int GetParameters(Utils::CArray<Msg::CParameterById>& parameters, Utils::CArray<int>& results,
                      bool defaultValues);
    // Writes each record as an application write (boolean part, else integer, else text).
    int SetParameters(const Utils::CArray<Msg::CParameterById>& parameters, Utils::CArray<int>& results);

    // ---- Requests and events on the bus ----
    void SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response);
    void SendRequest(Msg::CBaseRequest* request);
    void SendEvent(Msg::CBaseMessage* message);
    // Requests posted from this queue count as coming from inside the process (the user-agent
    // bridge); every other requester is an outside client: it never reads a secure value and
    // writes only what the table's client permission allows.
    void SetTrustedRequesterQueue(int queueId) { m_nTrustedRequesterQueue = queueId; }
    bool IsRequestFromInside(const Msg::CBaseRequest* request) const;
    // The permission digit of a parameter that governs outside clients grants writing.
    bool IsOutsideWritePermitted(int id);

    int GetResourceList(int id, CResourceInfoList& items);
    int SetResourceList(int id, const CResourceInfoList& items);
    static Utils::CStringW GetApplicationTitle();
    static Utils::CStringW GetApplicationVersion();
    static Utils::CStringW GetApplicationTitleAndVersion();

    void ProcessGetSettingsRequest(Msg::CGetSettingsRequest* request);
    void ProcessGetDefaultSettingsRequest(Msg::CGetDefaultSettingsRequest* request);
    void ProcessSetSettingsRequest(Msg::CSetSettingsRequest* request);
    void ProcessResetSettingsRequest(Msg::CResetSettingsRequest* request);
    void ProcessSetPermissionLevelRequest(Msg::CSetPermissionLevelRequest* request);
    void ProcessClientDisconnectedEvent(Msg::CClientDisconnectedEvent* event);

    // ---- Login and signalling environment ----
    void ProcessLoginStatusEvent(Msg::CLoginStatusEvent* event);
    void ProcessLogoffStartedEvent(Msg::CLogoffStartedEvent* event);
    void ProcessCapabilitiesUpdatedEvent(Msg::CCapabilitiesUpdatedEvent* event);
    void ProcessGetEndpointInfoRequest(Msg::CGetEndpointInfoRequest* request);
    void ProcessSignalingServiceStatusEvent(Msg::CSignalingServiceStatusEvent* event);
    void ProcessSignalingEnvironmentInfo(Msg::CFeatureSetDiscovered* event);

    // ---- Access-control list and search directories ----
    int SetAccessControlList(const Msg::CAccessControlSettings& settings, bool updateRemote);
    bool IsUserBlocked(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type);
    Msg::CAccessControlSettings GetAccessControlSettings();
    void ProcessGetAccessControlSettingsRequest(Msg::CGetAccessControlSettingsRequest* request);
    void ProcessSetAccessControlSettingsRequest(Msg::CSetAccessControlSettingsRequest* request);
    void ProcessAccessControlListUpdatedEvent(Msg::CAccessControlListUpdatedEvent* event);
    void ProcessGetSearchDirectoryListRequest(Msg::CGetSearchDirectoryListRequest* request);
    void ProcessGetSearchDirectoryRequest(Msg::CGetSearchDirectoryRequest* request);
    void ProcessAddSearchDirectoryRequest(Msg::CAddSearchDirectoryRequest* request);
    void ProcessChangeSearchDirectoryRequest(Msg::CChangeSearchDirectoryRequest* request);
    void ProcessDeleteSearchDirectoryRequest(Msg::CDeleteSearchDirectoryRequest* request);

    // ---- Identities of the local user ----
    Utils::CStringW GetCurrentUserSIPURI();
    Utils::CStringW GetCurrentUserName();
    Utils::CStringW GetCurrentUserLongFormURI();
    Utils::CStringW GetCurrentUserShortFormURI();
    Utils::CStringW GetCurrentUserE164URI();
    // True when the address is one of the user's identities, or the tail of the user name (the
    // last digits of a number); an empty address matches nothing.
    bool AddressMatchesLocalUserIdentities(const Utils::CStringW& address);

    // ---- SIP controllers and derived settings ----
    // The controller in use, as one entry marked with source 9.
    int GetSipParameters(Utils::CArray<CSipConfigParameter>& entries);
    // Every source's controllers, highest precedence first, one entry per host.
    int GetPermSipParameters(Utils::CArray<CSipConfigParameter>& entries);
    // Keeps the first entry of each host text (exact match), in order.
    static int EliminateSipConfigDuplicates(Utils::CArray<CSipConfigParameter>& entries);
    Utils::CStringW GetCurrentServerAddress();
    Utils::CTransportAddress GetFirstServerAddress(int id);
    // Appends the items of an address list ("host[:port]", "," or ";" between items).
    int GetServerAddresses(int id, Utils::CArray<Utils::CTransportAddress>& addresses);
    int SetServerAddresses(int id, const Utils::CArray<Utils::CTransportAddress>& addresses);
    bool IsServerAddressAvailable(int id);

    bool IsNoneSRTPInCfg();
    // SRTP is required only over TLS signalling and when unencrypted media is not also offered.
    bool IsSRTPCapable();
    // Appends each distinct configured value (-1 for a non-numeric item) in order of appearance.
    int GetSRTPCrypto(int id, Utils::CArray<int>& values);
    bool IsVideoEnabled();
    bool IsBriskoPortalEnabled();
    bool IsIEC2DEnabled();
    bool IsFFC2DEnabled();
    int GetSessionMaxBitRate();
    // Each gives the lowest port and the number of ports; false (outputs untouched) when either
    // would be zero or a setting cannot be read.
    bool GetSignalingPorts(uint16_t& low, uint16_t& range);
    bool GetAudioRTPPorts(uint16_t& low, uint16_t& range);
    // The upper half of the RTP range while video is on; also stored as the video port settings.
    bool GetVideoRTPPorts(uint16_t& low, uint16_t& range);
    // Stores the administrator's RTP range and lets the video settings follow; always false.
    bool SetAdminRTPPorts(uint16_t low, uint16_t range);

    // Has the profile server reapply the user's personal labels to the feature buttons; 1 when
    // that adaptor is missing or not ready.
    int UpdatePhoneFeatureLabels();

private:
    CConfigurationManager();
    ~CConfigurationManager() override;

    // The bus messages the manager handles, and its listener's broadcast filter.
    struct CBusRows;

    void SetDefaultPaths();
    void RestartAutoSaveTimer();
    // Reports of the read and write cycles of each data source, counted so that a save that a
    // running cycle made the adaptor refuse (busy) is made again once that cycle has reported.
    unsigned int ReportsOf(int source);
    void CountReport(int source, bool write = false);
    bool WaitForReportAfter(int source, unsigned int seen);
    // Write cycles of each source started and not yet reported. A source's cycles run one at a
    // time, so a save's own cycle has reported once none is left, whichever cycle's report came
    // while its start was made (an adaptor may let an earlier cycle end before it starts the next).
    unsigned int UnreportedWritesOf(int source);
    void CountWriteStart(int source, bool started);
    void ForgetUnreportedWrites(int source);
    static void Split(const Utils::CStringW& text, wchar_t separator, Utils::CArray<Utils::CStringW>& values);
    // Fills the reply of a reading request (values in effect or defaults).
    void AnswerSettingsRead(const Msg::CBaseRequest* request, const Utils::CArray<Utils::CStringW>& names,
                            bool defaultValues, Utils::CArray<Msg::CParameter>& data,
                            Utils::CArray<Msg::CFailureInformation>& failures, int32_t& statusCode);

    static std::atomic<CConfigurationManager*> m_pSelf;

public:
    // The store lock of every parameter read and write; recursive.
    static Utils::CSyncLock m_Lock;
    // Serialises saves.
    static Utils::CSyncLock m_WriteLock;

private:
    int m_nUpdateEventTimerPeriod = 500;
    int m_nAutoSaveTimerPeriod = 5000;
    std::atomic<bool> m_bInitialized{false};
    bool m_bInitialDataRead = false;
    std::atomic<bool> m_bLoggedIn{false};
    bool m_bWaitingForInitialData = false;
    std::atomic<bool> m_bWaitingForWrites{false};
    bool m_bInitialDataOk = false;
    int m_nOverridingUASListenPort = -1;
    int m_nOverridingXMLListenPort = -1;
    int m_nOverridingAudioVoIPPort = -1;
    int m_nOverridingVideoVoIPPort = -1;
    int m_nOverridingAutoLogin = -1;
    Utils::CAccount m_OverridingCredentials;
    Utils::CStringW m_sWorkingDirectory;
    Utils::CStringW m_sLogDirectory;
    CMessageListener m_Listener;
    Msg::CTimerMessage m_AutoSaveTimer;
    Msg::CTimerMessage m_UpdateEventTimer;
    CMasterTable m_MasterTable;
    std::unique_ptr<CConfigurationCache> m_pConfigCache;
    Utils::CArray<IConfigDataAdaptor*> m_ConfigAdaptors;
    Utils::CArray<int> m_PendingInitialReads;
    Utils::CArray<int> m_PendingWrites;
    Utils::CSyncEvent m_InitialDataEvent;
    Utils::CSyncEvent m_WriteDoneEvent;
    std::mutex m_ReportMutex;
    std::condition_variable m_ReportArrived;
    std::map<int, unsigned int> m_Reports;
    // The secure parameters whose stored value did not open, with why (etSecureValueProblem).
    std::map<int, int> m_SecureRefusals;
    std::map<int, unsigned int> m_UnreportedWrites;
    Utils::CStringW m_sInstallationPath;
    Utils::CStringW m_sApplicationDataPath;
    Utils::CStringW m_sKeyFile;
    std::atomic<int> m_nTrustedRequesterQueue{-1};
    // Facts of the signalling side; written on the listener thread, read under m_Lock.
    Utils::CStringW m_sServerVersion;
    Utils::CStringW m_sPhoneName;
    Utils::CStringW m_sE164URI;
    // Kept in memory only; replaced on the listener thread, read by IsUserBlocked from any thread.
    Msg::CAccessControlSettings m_AccessControlSettings;
    // Categories waiting for the update timer, in order of first arrival.
    Utils::CArray<Utils::CStringW> m_UpdateCategories;
};

} // namespace Config

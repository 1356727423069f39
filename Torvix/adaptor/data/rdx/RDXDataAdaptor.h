#pragma once
// The profile-server adaptor: a configuration source, contact source and directory that talks
// SOAP to the user-profile server from its own update thread and keeps the last answers of each
// kind in the user's cache folder. One class; its sources are split by concern:
//   RDXDataAdaptor.cpp  set-up, lifecycle, message log, small setters
//   RDXRequests.cpp     sending one request: retries, waits and fault rules
//   RDXUpdateThread.cpp the update thread, its request flags, events and the answer cache
//   RDXHomeServer.cpp   home server, proxy choice, maintenance data, configuration hand-over
//   RDXCapabilities.cpp server capabilities and features
//   RDXDeviceData.cpp   device data, terminal information, status report, volumes, queries
//   RDXEndpointConfig.cpp the endpoint configuration answer: its parameter table, buttons, identities
//   RDXConfigData.cpp   the user's own settings kept on the server, and their local copy
//   RDXButtonLabels.cpp the user's own button labels, server volumes, the one-touch button map
//   RDXContacts.cpp     the server contact list, its id map, changes and the offline change cache
//   RDXContactSearch.cpp contact search, contact limits and the directory face
//   RDXAccessList.cpp   the presence access list, its policy, and the group operations
//   RDXMessageLog.cpp  the SOAP trace file, with secret values hidden

#include <atomic>
#include <memory>
#include <string>

#include "adaptor/data/rdx/RDXMessageLog.h"
#include "adaptor/data/rdx/RDXMessages.h"
#include "adaptor/soap/SOAPInterface.h"
#include "core/Address.h"
#include "core/Array.h"
#include "core/FileLogger.h"
#include "core/Logger.h"
#include "core/StringW.h"
#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "core/Thread.h"
#include "config/ConfigDataAdaptor.h"
#include "config/ConfigurationManager.h"
#include "config/ProfileServerAdaptor.h"
#include "contact/ContactDataAdaptor.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"

namespace RDX {

// Result codes of this adaptor beyond those the configuration layer names.
constexpr eReturnCode kRC_Unauthenticated = static_cast<eReturnCode>(44);
constexpr eReturnCode kRC_NotLoaded = static_cast<eReturnCode>(17);
constexpr eReturnCode kRC_NoInterface = static_cast<eReturnCode>(5001);
constexpr eReturnCode kRC_GenericError = static_cast<eReturnCode>(5003);
constexpr eReturnCode kRC_ClientFault = static_cast<eReturnCode>(5006);
constexpr eReturnCode kRC_HomeServerMoved = static_cast<eReturnCode>(6);

// Log category "RDXDATA".
constexpr int kLogCategory = 37;

// One rule of the fault table: what a failed attempt's status, fault texts and transport result
// lead to. Rules are tried in order; the first that matches decides.
struct SRDXFaultRule {
    enum etMatch {
        eSTATUS_503,         // any answer with HTTP status 503
        eTRANSPORT_RETRY,    // time-out or refused connection
        eTRANSPORT_OTHER,    // any other transport failure
        eSTRING_500,         // status 500 and the fault string contains one of the texts
        eCODE_EQUALS_500,    // status 500 and the fault code equals the text
        eCODE_CONTAINS,      // the fault code contains the text
        eBUSY,               // the fault string or code names a busy server
        eSTRING_CONTAINS,    // the fault string contains one of the texts
        eSTATUS_4XX,         // any other fault with a status from 400 to 499
        eOTHER               // everything else
    };
    enum etWait { eNO_WAIT, eCURRENT_WAIT, eRETRY_AFTER, eDETAIL_WAIT };
    etMatch match;
    const wchar_t* const* texts; // null-terminated; null when the rule needs none
    eReturnCode result;          // 0 when the rule asks for another attempt
    etWait wait;
};
extern const SRDXFaultRule kRDXFaultRules[];
extern const int kRDXFaultRuleCount;

// Operations never repeated: a second attempt could apply the change twice.
extern const wchar_t* const kRDXNonRepeatable[];

// One configuration value taken from the endpoint configuration answer. The table of these rows
// is the single place that says which values the answer gives, under which names and when.
struct SEndpointParameter {
    enum etWhen {
        eALWAYS,     // always given
        eNOT_EMPTY,  // given when the value is not empty
        eNOT_ZERO,   // given when the number is not 0
        eEACH_TIMER  // once for each timer of the name, in the answer's order
    };
    const wchar_t* name;  // the configuration parameter's name, as handed over
    int id;               // its id in the parameter table
    const wchar_t* alias; // its alias in the parameter table
    const wchar_t* field; // the answer field the value comes from
    etWhen when;
    const wchar_t* timerName; // eEACH_TIMER only
    // The value from the answer, the account's user name and the server's interface level; null
    // for timer rows, whose value is the timer's own.
    Utils::CStringW (*value)(CRDXAllConfigInfo const& info, Utils::CStringW const& userName,
                             Utils::CStringW const& serverVersion);
};
extern const SEndpointParameter kEndpointParameters[];
extern const int kEndpointParameterCount;

// One maintenance value as it is handed over, from either answer that carries the list:
// "FAILBACK_POLICY" lower-cased, every other value as the server gave it.
Msg::CStringParameter MaintenanceParameter(const CRDXMaintenanceData& item);

// One one-touch button: its id, and what the button dials. Nothing in this system fills the map yet;
// the fields are those of a one-touch dial entry of the endpoint configuration answer.
struct RDXOneTouchButtonMap {
    int id = -1;
    int location = -1;
    Utils::CStringW address;
    Utils::CStringW label;
    bool readOnly = false;
};

// One server contact as the contact side knows it: the id handed to callers for the lifetime of one
// download, the address the server stores it under, and its server group.
struct RDXContactMap {
    int id = -1;
    Utils::CStringW address;
    Utils::CStringW group;
};

class CRDXDataAdaptor : public IConfigDataAdaptor,
                        public IContactDataAdaptor,
                        public IDirectoryDataAdaptor,
                        public IProfileServerAdaptor,
                        public IAccessControlAdaptor,
                        public IFeatureLabelsAdaptor {
public:
    enum etAutoAnswerType { eAA_NONE = 0, eAA_ICOM = 1, eAA_ACD = 2, eAA_ALL = 3 };

    // The kinds of download announced on the bus.
    static constexpr const wchar_t* kKindHomeServer = L"HomeServer";
    static constexpr const wchar_t* kKindCapabilities = L"ServerCapabilities";
    static constexpr const wchar_t* kKindEndpoint = L"EndpointInfo";
    static constexpr const wchar_t* kKindACL = L"AccessControlList";

    static constexpr const wchar_t* kDefaultNamespaceHost = L"xml.kelvane.com";
    // One stalled server must not hold the update thread for long: 10 s to connect, 60 s for a whole
    // exchange (the HTTP client also ends one that stalls 20 s without a byte).
    static constexpr int kDefaultConnectTimeout = 10;
    static constexpr int kDefaultTransferTimeout = 60;
    static constexpr int kDefaultStatusReportTimeout = 5;
    static constexpr long kMessageLogLimit = 50000000;

    // A proxy service of the capabilities answer with the transport and port chosen for it.
    class ProxyServerInfo {
    public:
        ProxyServerInfo() = default;
        explicit ProxyServerInfo(Utils::CStringW name) : m_strName(name) {}
        ProxyServerInfo(const ProxyServerInfo&) = default;
        ProxyServerInfo& operator=(const ProxyServerInfo&) = default;
        ~ProxyServerInfo() = default;
        ProxyServerInfo& SetPreferredTransportType(Msg::etTRANSPORT_TYPE type)
        {
            m_ePreferredTransportType = type;
            return *this;
        }
        void SelectTransportType(Msg::etTRANSPORT_TYPE type, int port);

        Utils::CStringW m_strName;
        int32_t m_eTransportType = -1;
        int32_t m_nPort = 0;
        int32_t m_ePreferredTransportType = 3;
    };

    CRDXDataAdaptor();
    // Borrows the SOAP client.
    explicit CRDXDataAdaptor(IBaseSOAPInterface* soap);
    CRDXDataAdaptor(const CRDXDataAdaptor&) = delete;
    CRDXDataAdaptor& operator=(const CRDXDataAdaptor&) = delete;
    ~CRDXDataAdaptor() override;

    // ---- set-up and lifecycle
    eReturnCode Initialize(Utils::CAccount const& account, Utils::CStringW const& server, int port, bool https,
                           int retryAttempts, int initialRetryTime, int maxRetryTime, Utils::CStringW logDirectory,
                           Utils::CStringW userAgent, Utils::CStringW applicationTitle, Utils::CStringW phoneModel,
                           int group) override;
    eReturnCode InitializeOnStandby(Utils::CAccount const& account) override;
    // Ends a retry wait and a running exchange at once, then waits for the update thread.
    eReturnCode Terminate() override;

    void AddBaseDataObserver(IBaseDataObserver* observer) override;
    void RemoveBaseDataObserver(IBaseDataObserver* observer) override;
    void SendInitStatus(eReturnCode code);

    bool InitializeRDXMessageLogger();
    bool StartRDXMessageLogging();
    bool BackupRDXMessageLogs();
    bool StopRDXMessageLogging();
    void RemoveCachedResponses(Utils::CStringW const& user);

    void SetPrimary(bool primary) override;
    void SetServiceAvailabilityStatus(bool available) override { m_bServiceAvailable = available; }
    void SetPushClearAllContacts(bool push) override { m_bPushClearAllContacts = push; }
    bool IsHTTPRequestInProgress() const override { return m_bHTTPRequestInProgress.load(); }
    void ResetVolumeSettings();

    Utils::CStringW GetServiceURL(Utils::CStringW const& server, int port);
    Utils::CStringW GetServiceName() { return L"RDXService"; }
    Utils::CStringW GetServicePort() { return L"RDX"; }
    Utils::CStringW GetRDXNamespace();

    // Settings (tests shorten them): the namespace host, the SOAP client's time-outs for the
    // update thread's exchanges, and the single time-out of a status report.
    void SetNamespaceHost(Utils::CStringW host) { m_strNamespaceHost = host; }
    void SetRequestTimeouts(int connectSeconds, int transferSeconds);
    void SetStatusReportTimeout(int seconds) { m_nStatusReportTimeout = seconds; }

    // The user's cache folder: the application data path and the user name as one safe component.
    Utils::CStringW GetUserCacheFolder() const;
    static Utils::CStringW SafePathComponent(Utils::CStringW const& name);

    // ---- requests
    eReturnCode SendRequest(CSOAPMessage& request, CSOAPMessage* response);
    // The exchange of an operation whose answer is read: a failure is logged as "<request class> has failed.".
    template <class Request, class Response>
    eReturnCode Ask(Request& request, Response& answer)
    {
        const eReturnCode code = SendRequest(request, &answer);
        if (code != eRC_SUCCESS)
            Utils::CLogger::Instance().Debug(kLogCategory, L"%ls has failed.\n", Request::kClassName);
        return code;
    }
    bool IsRetryRequired(CSOAPMessage& request);
    void DelayBeforeRetry(int seconds);
    static bool GetXMLElement(Utils::CStringW const& text, Utils::CStringW& value, wchar_t const* name);
    void CloseHttpConnection() override;

    // ---- update thread and cached answers
    int BeginGetHomeServer() override;
    int BeginUpdateServerInfo() override;
    int BeginUpdateEndpointConfiguration() override;
    int BeginUpdateAccessControlList() override;
    int BeginGetMaintenanceData() override;
    int BeginSetTerminalInfo() override;
    static void* UpdateThread(void* adaptor);
    void UpdateThreadProcess();
    bool CacheResponse(Utils::CStringW const& relative, CSOAPMessage& answer);
    bool GetCachedResponse(Utils::CStringW const& relative, CSOAPMessage& answer);
    bool CacheResponse(GetHomeServerResponse& answer);
    bool CacheResponse(GetHomeCapabilitiesResponse& answer);
    bool CacheResponse(GetAllEndpointConfigurationResponse& answer);
    bool CacheResponse(GetPermissionsTypeResponse& answer);
    bool CacheResponse(GetDeviceDataResponse& answer);
    bool GetCachedResponse(GetHomeServerResponse& answer);
    bool GetCachedResponse(GetHomeCapabilitiesResponse& answer);
    bool GetCachedResponse(GetAllEndpointConfigurationResponse& answer);
    bool GetCachedResponse(GetPermissionsTypeResponse& answer);
    bool GetCachedResponse(GetDeviceDataResponse& answer);
    void SendRemoteDataDownloadStartedEvent(Utils::CStringW type);
    void SendRemoteDataDownloadEndedEvent(Utils::CStringW type, eReturnCode code);
    // Reads one of the adaptor's own documents: a regular file (no link) of at most maxBytes that is
    // well-formed in its declared encoding and carries no document type (ours never do).
    static bool ReadOwnDocument(std::string const& path, size_t maxBytes, Utils::CStringW& text);
    // Removes the temporaries a crash left in a folder; false when the folder is unreadable.
    static bool RemoveStaleTemporaries(Utils::CStringW const& folder);

    // ---- home server, maintenance data, configuration hand-over
    eReturnCode GetHomeServer();
    void ProcessResponse(GetHomeServerResponse& answer);
    static Utils::CStringW ExtractIPfromURL(Utils::CStringW const& url);
    eReturnCode GetMaintenanceData();
    void UpdateConfigDataObserver(eReturnCode code);

    // ---- capabilities
    eReturnCode UpdateServerInfo();
    void ProcessResponse(GetHomeCapabilitiesResponse& answer);
    void ParseServiceFeatures(CRDXServiceData service);
    bool ParseFNUFeature(CRDXFnuFeature const& item, Msg::CZTFFNUFeature& feature);

    // ---- device data, terminal information, status, volumes, queries
    eReturnCode GetDeviceData(Utils::CStringW const& category, Utils::CStringW const& name, Utils::CStringW& value,
                              bool fromCache);
    eReturnCode SetDeviceData(Utils::CStringW category, Utils::CStringW name, Utils::CStringW value);
    eReturnCode DeleteDeviceData(Utils::CStringW category, Utils::CStringW name);
    void SetDeviceIdentity(CRDXDeviceIdentity& identity);
    eReturnCode SetTerminalInformation();
    eReturnCode ReportStatus(Utils::CStringW ipAddress, Utils::CStringW hostName, Utils::CStringW presence,
                             bool switchHook) override;
    int SetRingerVolumeSettings(int volume) override;
    int SetSpeakerVolumeSettings(int volume) override;
    int SetReceiverVolumeSettings(int volume) override;
    int SetRingerCadence(int cadence);
    int BeginSetVolumeSettings(int ringer, int speaker, int receiver, int cadence);
    eReturnCode SetVolumeSettings();
    static int NormalizeValue(int outLow, int outHigh, int& value, int inLow, int inHigh);
    eReturnCode GetMessageWaitingExtension(Utils::CStringW& extension);
    eReturnCode GetVolumeSettings(int& ringer, int& speaker, int& receiver, int& cadence);
    eReturnCode GetAutoAnswerType(etAutoAnswerType& type);
    // The getters that RDXMessages.decl names with the fields they copy out.
#include "adaptor/data/rdx/RDXGetters.inc"

    // ---- endpoint configuration
    eReturnCode UpdateEndpointConfigurationAll();
    void ProcessResponse(GetAllEndpointConfigurationResponse& answer, bool fromCache);
    void ApplyEndpointParameters(CRDXAllConfigInfo const& info, bool fromCache);
    bool ParseButton(CRDXButtonData const& record, Msg::CZTFFeatureButton& button);
    // The same with the personal labels already read.
    bool ParseButton(CRDXButtonData const& record, Msg::CZTFFeatureButton& button,
                     Config::CResourceInfoList const& labels);
    void UpdateEndpointRingerSettings(CRDXRingerOnOffListInfo& list);
    // Fills the four identity fields of the event from the answer's identities.
    static void ParseIdentities(CRDXIdentityListInfo const& list, Msg::CCapabilitiesUpdatedEvent& event);
    Msg::CConfigData GetEndpointConfig();
    Msg::CConfigData GetMaintenanceConfig();
    Utils::CArray<Msg::CZTFFeatureButton> GetFeatureButtons();

    // ---- configuration read and write
    eReturnCode StartConfigDataRead() override;
    eReturnCode StartConfigDataWrite(Msg::CConfigData const& data) override;
    void RegisterConfigDataObserver(IConfigDataObserver* observer) override;
    void UnregisterConfigDataObserver(IConfigDataObserver* observer) override;
    void LoadConfigData(bool bUseCache, bool bIgnoreResult);
    void SaveConfigData();
    static void SetVersionInformation(Msg::CConfigData& data);
    bool GetConfigDeviceDataCache(Msg::CConfigData& data);
    bool IsCachedConfigDeviceDataNewer(Msg::CConfigData& cached);
    bool SaveConfigDeviceDataCache(Msg::CConfigData& data);
    bool RemoveConfigDeviceDataCache();
    Utils::CStringW GetConfigDeviceDataCachePath();
    Msg::CConfigData GetDeviceConfig();
    // A version as a number of seconds; false when it is not a plain decimal number.
    static bool VersionSeconds(Utils::CStringW const& version, long long& seconds);

    // ---- button labels, server volumes, one-touch buttons
    void RemoveUnusedPersonalizedLabels();
    int UpdatePhoneFeatureLabels() override;
    static Utils::CStringW GetButtonLabelKey(int location, int type, Utils::CStringW const& address,
                                             Utils::CStringW const& fnuType);
    void UpdateEndpointVolumeSettings(CRDXVolumeSettings& settings);
    int GetOneTouchButtonMap(int id);

    // ---- contact list and its map
    static constexpr int kContactCacheFull = 25;
    static constexpr int kMaxContacts = 250;
    static constexpr int kMaxContactNumbers = 6;
    static constexpr eReturnCode kRC_NotFound = static_cast<eReturnCode>(7);
    static constexpr eReturnCode kRC_NoSuchContact = static_cast<eReturnCode>(54);
    static constexpr eReturnCode kRC_NotSent = static_cast<eReturnCode>(70);
    static constexpr eReturnCode kRC_Cached = static_cast<eReturnCode>(71);
    static constexpr eReturnCode kRC_CachedFull = static_cast<eReturnCode>(72);
    static constexpr eReturnCode kRC_PendingInCache = static_cast<eReturnCode>(73);
    static constexpr eReturnCode kRC_TooManyContacts = static_cast<eReturnCode>(74);

    eReturnCode GetContacts(Utils::CArray<Msg::CContact>& contacts, int start, int count) override;
    void AddContactDataObserver(IContactDataObserver* observer) override;
    void RemoveContactDataObserver(IContactDataObserver* observer) override;
    void OnContactListUpdated() override;
    void OnLoadingContactCache(bool loading);
    void OnDeleteAllContactsInProgress(bool inProgress);
    void OnRDXTimerRunning(bool running) override;
    void SetContactCacheLoadRequired(bool required) override { m_bContactCacheLoadRequired = required; }
    bool IsContactCacheLoadRequired() const { return m_bContactCacheLoadRequired.load(); }
    int GetContactMap(Utils::CStringW const& address);
    int GetContactMap(int id);
    Utils::CStringW GetURIFromId(int id);
    int GetIdFromURI(Utils::CStringW const& address);
    static Utils::CStringW CreateArtificialURI();
    static bool IsArtificialURI(Utils::CStringW const& address);
    bool ParseContact(CRDXContact const& record, Msg::CContact& contact);
    static bool ParseContactPhone(CRDXContactPhone const& record, Msg::CContactNumber& number);
    static void GetFirstLastName(Utils::CStringW name, Utils::CStringW& first, Utils::CStringW& last);
    static Msg::etCONTACT_NUMBER_TYPE GetContactNumberTypeFromName(Utils::CStringW const& name);
    Utils::CArray<Utils::CStringW> GetEmptyGroups();

    // ---- contact changes and the offline change cache
    eReturnCode AddContact(Msg::CContact& contact) override;
    eReturnCode UpdateContact(Msg::CContact& contact) override;
    eReturnCode DeleteContact(int id) override;
    eReturnCode DeleteAllContacts() override;
    void LoadContactData();
    bool SaveContactCache(Msg::CContactListRequest& request);
    bool GetContactCache(Msg::CContactListRequest& request);
    bool RemoveContactCache();
    bool IsContactCacheExists();
    bool IsContactCacheFull();
    bool IsDeleteAllContactsRequestPresent();
    bool IsMultipleCacheOperations(Utils::CStringW const& address);
    void SetVersionInformation();
    Utils::CStringW GetContactCachePath();
    // The pending changes as they stand in memory (tests and diagnostics).
    Msg::CContactListRequest GetPendingContactChanges();
    static Utils::CStringW GetContactNumber(Msg::CContact const& contact, Msg::etCONTACT_NUMBER_TYPE type);
    static Utils::CStringW GetContactNumberNameFromType(Msg::etCONTACT_NUMBER_TYPE type);

    // ---- search and directory
    eReturnCode FindContact(Msg::CContact& contact) override;
    eReturnCode SearchContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams const& params, int maximum,
                               int searchRequestId) override;
    static bool ParseSearchResultEntry(CRDXSearchResult const& record, Msg::CContact& contact);
    void GetContactDataRules(Msg::CContactDataRules& rules) const override;
    Utils::CStringW GetDirectoryName() override;
    eReturnCode SearchDirectory(Utils::CArray<Msg::CContact>& results, CDirectorySearchParams const& params,
                                int maximum) override;

    // ---- presence access list and groups
    eReturnCode UpdateAccessControlList();
    void ProcessResponse(GetPermissionsTypeResponse& answer);
    static bool ParseAccessControlEntry(CRDXAccessEntry const& entry, Msg::CAccessControlSettings& settings);
    int AuthorizeUser(Utils::CStringW const& address, Msg::etACCESS_CONTROL_TYPE area) override;
    int BlockUser(Utils::CStringW const& address, Msg::etACCESS_CONTROL_TYPE area) override;
    int RemoveUserFromAccessControlList(Utils::CStringW const& address, Msg::etACCESS_CONTROL_TYPE area) override;
    int SetPermissionsType(Msg::etACCESS_CONTROL_POLICY_TYPE policy, Msg::etACCESS_CONTROL_TYPE area) override;
    static Utils::CStringW GetAccessTypeString(int area);
    static Utils::CStringW GetDefaultPolicyString(int policy);
    int AddGroup(Utils::CStringW const& group, Utils::CStringW parent);
    int UpdateGroup(Utils::CStringW const& oldName, Utils::CStringW const& newName);
    int DeleteGroup(Utils::CStringW const& group, Utils::CStringW target);
    bool IsEmptyGroup(Utils::CStringW const& group);

    // ---- read access for tests and the data manager
    Utils::CStringW GetServerVersion();
    bool IsDeviceDataSupported() const { return m_bDeviceDataSupported.load(); }
    bool IsTerminalInfoSupported() const { return m_bTerminalInfoSupported.load(); }
    bool IsStandby() const { return m_bStandby.load(); }
    void GetVolumes(int& ringer, int& speaker, int& receiver, int& cadence);
    // Set by the endpoint-configuration download; tests set it directly.
    void SetVolumeSettingsKnown(bool known) { m_bVolumeSettingsKnown = known; }
    SetVolumeSettingsRequest GetPendingVolumeRequest();
    Utils::CArray<ProxyServerInfo> GetProxyServers();
    Utils::CArray<Msg::CZTFFNUFeature> GetFNUFeatures();
    int GetRetryAttempts() const { return m_nRetryAttempts; }
    int GetInitialRetryTime() const { return m_nInitialRetryTime; }
    int GetMaxRetryTime() const { return m_nMaxRetryTime; }
    Utils::CStringW GetApplicationTitle();

    // The request flags, one per kind of work of the update thread, in the order served.
    enum etRequest {
        eREQ_HOME_SERVER,
        eREQ_CAPABILITIES,
        eREQ_ENDPOINT,
        eREQ_ACL,
        eREQ_CONFIG_READ,
        eREQ_CONFIG_WRITE,
        eREQ_MAINTENANCE,
        eREQ_TERMINAL_INFO,
        eREQ_VOLUME,
        eREQ_COUNT
    };
    // One row of the request table: how the flag is set and served.
    struct SRequestRow {
        etRequest flag;
        const wchar_t* beginOperation; // null when no Begin... operation sets it
        const wchar_t* notInitializedLog;
        const wchar_t* serveLog; // null when serving logs nothing
        eReturnCode (CRDXDataAdaptor::*work)();
        bool primaryOnly;
        const wchar_t* eventKind; // null when no started and ended events are posted
        bool clearBeforeWork;
    };
    static const SRequestRow kRequestTable[eREQ_COUNT];
    bool IsRequestPending(etRequest flag) const { return m_requests[flag].load(); }
    // Sets a flag as its Begin... operation does: 0 queued, 1 not initialised.
    int BeginRequest(etRequest flag);

    // The replay hook: one cached kind read and processed before the live exchange.
    void ReplayCachedAnswers();

private:
    void Construct();
    void ClearRequest(etRequest flag) { m_requests[flag] = false; }
    eReturnCode SendWith(IBaseSOAPInterface* client, CSOAPMessage& request, CSOAPMessage* response, int attempts,
                         bool waits);
    bool IsRunningForRequests() const { return m_bAdaptorInitialized.load() && !m_bStopUpdateThread.load(); }
    void JoinUpdateThread();
    void PostMessage(Msg::CBaseMessage& message);
    std::shared_ptr<CSOAPInterface> StatusClient();
    Utils::CStringW UserName() const;
    bool CacheText(Utils::CStringW const& relative, Utils::CStringW const& text);
    void InServiceNamespace(CSOAPMessage& answer);
    eReturnCode ServeConfigRead();
    eReturnCode ServeConfigWrite();
    eReturnCode ServeEndpoint();
    eReturnCode ServeACL();
    // The tail shared by the single-contact changes that could not reach the server.
    eReturnCode CacheChange(const wchar_t* operation, Msg::CContact const& contact);
    // Once per run, before the first change is cached: the pending changes of the file go first.
    void MergeContactCacheFile();
    eReturnCode ServeTerminalInfo() { return SetTerminalInformation(); }
    eReturnCode ServeVolume() { return SetVolumeSettings(); }

    std::atomic<bool> m_bRDXTimerRunning{false};
    std::atomic<bool> m_bPrimary{false};
    std::atomic<bool> m_bServiceAvailable{false};
    std::atomic<bool> m_bPushClearAllContacts{false};
    Utils::CStringW m_strCachePath;
    Utils::CAccount m_account;
    Utils::CStringW m_strServer;
    Utils::CStringW m_strApplicationTitle;
    Utils::CStringW m_strPhoneModel;
    Utils::CStringW m_strServerVersion;
    IBaseSOAPInterface* m_pSOAPInterface = nullptr;
    CRDXMessageLog m_messageLogger;
    std::atomic<bool> m_bDeviceDataSupported{false};
    std::atomic<bool> m_bTerminalInfoSupported{false};
    bool m_bOwnsSOAPInterface = false;
    // The contact side; guarded by the adaptor lock m_lock, but for m_emptyGroups (m_stateLock),
    // which the group operations read on the configuration manager's thread.
    int m_nNextContactId = 1;
    Utils::CArray<Utils::CStringW> m_emptyGroups;
    Utils::CArray<RDXContactMap> m_contactMap;
    Msg::CContactListRequest m_contactCache;
    bool m_bLoadingContactCache = false;
    bool m_bDeleteAllInProgress = false;
    // Whether the cache file of an earlier run has been merged into m_contactCache in this run.
    bool m_bContactCacheFileMerged = false;
    std::atomic<bool> m_bContactCacheLoadRequired{false};
    Utils::CArray<RDXOneTouchButtonMap> m_oneTouchButtonMap;
    IConfigDataObserver* m_pConfigDataObserver = nullptr;
    Utils::CArray<IBaseDataObserver*> m_baseDataObservers;
    Utils::CArray<IContactDataObserver*> m_contactObservers;
    // Read by requests on other threads (status report, access list) while Initialize sets them.
    std::atomic<int> m_nRetryAttempts{1};
    std::atomic<int> m_nInitialRetryTime{1};
    std::atomic<int> m_nMaxRetryTime{1};
    Utils::CThread* m_pUpdateThread = nullptr;
    Utils::CSyncLock m_lock;
    Utils::CSyncLock m_configLock;
    Utils::CSyncLock m_observerLock;
    // Held across a call of the configuration observer, so that unregistering waits for it.
    Utils::CSyncLock m_configObserverCallLock;
    std::atomic<bool> m_bStopUpdateThread{false};
    std::atomic<bool> m_requests[eREQ_COUNT] = {};
    std::atomic<bool> m_bDeviceDataLoaded{false};
    std::atomic<bool> m_bVolumeSettingsKnown{false};
    Msg::CConfigData m_deviceConfig;
    Msg::CConfigData m_PendingDeviceData;
    Msg::CConfigData m_endpointConfig;
    Msg::CConfigData m_maintenanceConfig;
    Msg::CConfigData m_homeServerConfig;
    Utils::CArray<Msg::CZTFFeatureButton> m_featureButtons; // guarded by m_stateLock
    Utils::CArray<ProxyServerInfo> m_homeProxyServers;
    Utils::CArray<ProxyServerInfo> m_proxyServers;
    int m_nRingerVolume = -1;
    int m_nReceiverVolume = -1;
    int m_nSpeakerVolume = -1;
    int m_nRingerCadence = -1;
    Utils::CArray<Msg::CZTFFNUFeature> m_fnuFeatures;
    int m_nGroup = -1;
    bool m_bRemoveCachedResponsesPending = false;
    Utils::CStringW m_strRemoveCachedResponsesUser;
    SetVolumeSettingsRequest m_pendingVolumeRequest;
    std::atomic<bool> m_bStandby{false};
    Utils::CSyncEvent m_updateEvent;

    // Per adaptor rather than per process: one adaptor's Terminate must not cancel another's.
    std::atomic<bool> m_bHTTPRequestInProgress{false};
    // The status report's own client, so that it never queues behind a long download.
    std::shared_ptr<CSOAPInterface> m_pStatusSOAPInterface; // guarded by m_stateLock
    Utils::CStringW m_strNamespaceHost = kDefaultNamespaceHost;
    int m_nConnectTimeout = kDefaultConnectTimeout;
    int m_nTransferTimeout = kDefaultTransferTimeout;
    int m_nStatusReportTimeout = kDefaultStatusReportTimeout;
    // Guards the texts and lists that callers on other threads read while a pass writes them.
    mutable Utils::CSyncLock m_stateLock;
};

} // namespace RDX

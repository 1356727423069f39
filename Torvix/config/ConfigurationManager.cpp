/*
 * Merges the configuration of several data sources into one master table and serves reads and
 * writes of it by parameter id or name. Initialize fills the table from the cache file and the
 * local adaptors; later records arrive through OnConfigDataRead. A changed value queues an update
 * event on one timer and a save on another, and Save hands each writable adaptor a filtered
 * record. m_Lock guards the table, the paths and the lists and is re-entered by nested calls,
 * m_WriteLock covers saves, and m_ReportMutex the report counters. GetParameter and SetParameter
 * answer eRC_NOT_INITIALIZED unless Initialize has succeeded.
 */
#include "config/ConfigurationManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/TokenizedString.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigurationCache.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "config/resource/Resource.h"
#include "config/resource/ResourceManager.h"
#include "message/catalogue/CatalogueSupport.h"

namespace Config {
namespace {

// The secure parameters as the message catalogue asks for them when it writes a trace. A trace is
// written on a posting thread under the bus's lock, so the answer comes from a fixed snapshot and
// never from a lock of the manager's.
struct SSecretParameters {
    // Attribute names and aliases in one list, so a trace that uses either spelling is matched. It
    // does not run parallel to ids.
    std::vector<Utils::CStringW> names;
    std::vector<int> ids;
};
// Replaced as a whole and never changed once published. It must be reached through
// std::atomic_load and std::atomic_store, because a plain copy that races with an assignment is
// undefined behaviour. A reader that still holds the previous table keeps it alive until it is
// done.
std::shared_ptr<const SSecretParameters> g_SecretParameters;

bool IsSecretParameterName(const Utils::CStringW& name)
{
    std::shared_ptr<const SSecretParameters> table = std::atomic_load(&g_SecretParameters);
    // Until the first publish there is no table, and no name counts as secret.
    if (table == nullptr || name.IsEmpty())
        return false;
    for (const Utils::CStringW& secret : table->names)
        if (!secret.IsEmpty() && secret == name)
            return true;
    return false;
}

bool IsSecretParameterId(int id)
{
    std::shared_ptr<const SSecretParameters> table = std::atomic_load(&g_SecretParameters);
    return table != nullptr && std::find(table->ids.begin(), table->ids.end(), id) != table->ids.end();
}

void PublishSecretParameters(const std::vector<Utils::CStringW>& names, const std::vector<int>& ids)
{
    auto table = std::make_shared<SSecretParameters>();
    table->names = names;
    table->ids = ids;
    // The table is filled completely before this store, so a reader sees either the old lists or
    // the new ones, never half of each.
    std::atomic_store(&g_SecretParameters, std::shared_ptr<const SSecretParameters>(std::move(table)));
    // Registered after the store, so that a check called at once already finds its table.
    Msg::SetSecretParameterChecks(&IsSecretParameterName, &IsSecretParameterId);
}

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Ties one parameter to the category name its change is announced under. With immediate set the
// event goes out at once and carries the parameter id; otherwise it is gathered with others until
// the update timer expires.
struct UpdateCategory {
    int id;
    const wchar_t* name;
    bool immediate;
};

// The included list is expanded by the macro into rows of this array. A line with the arguments
// (X, Log, 1) would become {eX, L"Log", true}: the parameter gets its enum prefix and the category
// turns into a wide string.
const UpdateCategory kUpdateCategories[] = {
#define ORS_UPDATE_CATEGORY(parameter, category, immediate) {e##parameter, L## #category, immediate != 0},
#include "config/ConfigUpdateCategories.def"
#undef ORS_UPDATE_CATEGORY
};

// Null means that the parameter has no category, and its change is then announced to nobody.
const UpdateCategory* FindUpdateCategory(int id)
{
    for (const UpdateCategory& category : kUpdateCategories)
        if (category.id == id)
            return &category;
    return nullptr;
}

// Secrets the table leaves unmarked: never logged, sealed at rest like the marked ones.
const int kAlsoSecure[] = {eAdminUserPassword, eInstantMsgPassword, eWmlPassword, eSnmpCommunityNameString,
                           eDot1xPassword, eQuillmarkUserPassword};

// File paths and printf need bytes, so wide text passes through here on its way out of the
// manager.
std::string ToUtf8(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(text));
    return std::string(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
}

using Self = CConfigurationManager;
constexpr int kAny = Bus::kAnyCategory;

} // namespace

// Chosen by the type id alone, whichever of the queue's categories the message came through; the
// signalling side's feature-set discovery is numbered in its own category.
struct CConfigurationManager::CBusRows
    : Bus::CDispatch<
          Self, Bus::OnTimer<kUpdateEventTimerId, &Self::ProcessTimeoutGenerateUpdateEvents>,
          Bus::OnTimer<kAutoSaveTimerId, &Self::ProcessTimeoutAutoSave>,
          Bus::On<Msg::CSetPermissionLevelRequest, &Self::ProcessSetPermissionLevelRequest, kAny>,
          Bus::On<Msg::CClientDisconnectedEvent, &Self::ProcessClientDisconnectedEvent, kAny>,
          Bus::On<Msg::CSetSettingsRequest, &Self::ProcessSetSettingsRequest, kAny>,
          Bus::On<Msg::CGetSettingsRequest, &Self::ProcessGetSettingsRequest, kAny>,
          Bus::On<Msg::CResetSettingsRequest, &Self::ProcessResetSettingsRequest, kAny>,
          Bus::On<Msg::CGetDefaultSettingsRequest, &Self::ProcessGetDefaultSettingsRequest, kAny>,
          Bus::On<Msg::CGetSearchDirectoryListRequest, &Self::ProcessGetSearchDirectoryListRequest, kAny>,
          Bus::On<Msg::CGetSearchDirectoryRequest, &Self::ProcessGetSearchDirectoryRequest, kAny>,
          Bus::On<Msg::CAddSearchDirectoryRequest, &Self::ProcessAddSearchDirectoryRequest, kAny>,
          Bus::On<Msg::CChangeSearchDirectoryRequest, &Self::ProcessChangeSearchDirectoryRequest, kAny>,
          Bus::On<Msg::CDeleteSearchDirectoryRequest, &Self::ProcessDeleteSearchDirectoryRequest, kAny>,
          Bus::On<Msg::CSetAccessControlSettingsRequest, &Self::ProcessSetAccessControlSettingsRequest, kAny>,
          Bus::On<Msg::CGetAccessControlSettingsRequest, &Self::ProcessGetAccessControlSettingsRequest, kAny>,
          Bus::On<Msg::CAccessControlListUpdatedEvent, &Self::ProcessAccessControlListUpdatedEvent, kAny>,
          Bus::On<Msg::CLoginStatusEvent, &Self::ProcessLoginStatusEvent, kAny>,
          Bus::On<Msg::CLogoffStartedEvent, &Self::ProcessLogoffStartedEvent, kAny>,
          Bus::On<Msg::CCapabilitiesUpdatedEvent, &Self::ProcessCapabilitiesUpdatedEvent, kAny>,
          Bus::On<Msg::CGetEndpointInfoRequest, &Self::ProcessGetEndpointInfoRequest, kAny>,
          Bus::On<Msg::CSignalingServiceStatusEvent, &Self::ProcessSignalingServiceStatusEvent, kAny>,
          Bus::On<Msg::CFeatureSetDiscovered, &Self::ProcessSignalingEnvironmentInfo>> {};

// Atomic so that Instance can test it without taking the lock, and so that TryGetIntParameter can
// see whether a manager exists without creating one.
std::atomic<CConfigurationManager*> CConfigurationManager::m_pSelf{nullptr};
// Static because Instance needs it before any object exists. It has to be re-entrant: the
// constructor runs with it held and calls setters that take it, and the typed GetParameter
// overloads take it around one another.
Utils::CSyncLock CConfigurationManager::m_Lock;
// Held by Save while it starts the writes, and given up while it waits for the adaptors' reports.
Utils::CSyncLock CConfigurationManager::m_WriteLock;

CConfigurationManager* CConfigurationManager::Instance()
{
    CConfigurationManager* self = m_pSelf.load();
    if (self == nullptr) {
        Utils::CSyncAutoLock guard(m_Lock);
        // Loaded a second time because another thread may have created the manager between the
        // first test and the lock; without this two could be made.
        self = m_pSelf.load();
        if (self == nullptr) {
            self = new CConfigurationManager();
            m_pSelf.store(self);
        }
    }
    return self;
}

// The pointer is cleared before the delete, so a second call deletes null and does nothing. A
// later call of Instance would create a new manager.
void CConfigurationManager::Destroy()
{
    CConfigurationManager* self = m_pSelf.exchange(nullptr);
    delete self;
}

// The cache object has to exist before SetDefaultPaths runs, because the setters called there pass
// the storage path and the key file on to it.
CConfigurationManager::CConfigurationManager() : m_pConfigCache(std::make_unique<CConfigurationCache>())
{
    SetDefaultPaths();
}

CConfigurationManager::~CConfigurationManager()
{
    // The listener and the timers must stop before the table they reach goes away.
    m_Listener.End();
    m_UpdateEventTimer.Cancel();
    m_AutoSaveTimer.Cancel();
    SetSecureValueKeyFile(std::string());
}

void CConfigurationManager::SetDefaultPaths()
{
    // The user's own folders, each made private on first use.
    Utils::CStringW data = UserFolder("XDG_DATA_HOME", ".local/share");
    // This sets the working directory too, so the installation, working and application data paths
    // all start out as the same folder.
    SetInstallationPath(data);
    SetApplicationDataPath(data);
    // The key file is kept under the configuration folder, apart from the cache file in the data
    // folder that it seals. The name is appended directly, so UserFolder's result must end with a
    // separator.
    SetKeyFile(UserFolder("XDG_CONFIG_HOME", ".config") + L"configcache.key");
    m_sLogDirectory = UserFolder("XDG_CACHE_HOME", ".cache");
}

// ---------------------------------------------------------------------------------------------
// Start-up

bool CConfigurationManager::Initialize()
{
    // The store lock is never held while an adaptor is called: adaptors report from their own
    // threads and take that lock then, so holding it here could close a cycle.
    std::vector<IConfigDataAdaptor*> adaptors;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        if (m_bInitialized)
            return true;
    }
    // Fetched before the store lock: an HTTP fetch holds the resource list while it reads the
    // configuration, so taking the list under the store lock would close a cycle.
    Control::ResourceRef resource =
        Control::CResourceManager::Instance()->GetResource(L"res://config/CombinedParameterSpec.txt", false);
    {
        Utils::CSyncAutoLock guard(m_Lock);
        // Tested again because the lock was free while the resource was fetched, and another
        // thread may have completed the start meanwhile.
        if (m_bInitialized)
            return true;
        if (resource == nullptr) {
            Log().Error(kLogCategory, L"Initialize: Unable to load master table resource, aborting!\n");
            return false;
        }
        if (!m_MasterTable.SetupMasterTable(*resource)) {
            Log().Error(kLogCategory, L"Initialize: Could not populate master table, aborting!\n");
            return false;
        }
        std::vector<Utils::CStringW> secureNames;
        std::vector<int> secureIds;
        // These marks must be set before the loop below collects the secure ids; a parameter
        // marked later would be missing from both the cache's list and the trace checks.
        for (int id : kAlsoSecure)
            m_MasterTable.MarkSecure(id);
        // From the declarations: asking for the entries would make every one of them.
        for (int id = 0; id < m_MasterTable.GetSize(); ++id) {
            if (m_MasterTable.IsSecure(id)) {
                // Two names but one id are added per secure parameter: three secure parameters
                // give six names and three ids.
                secureNames.push_back(m_MasterTable.GetAttributeName(id));
                secureNames.push_back(m_MasterTable.GetAttributeAlias(id));
                secureIds.push_back(id);
            }
        }
        // Has to come before the cache is read further down, since the cache recognises sealed
        // values by these names.
        m_pConfigCache->SetSecureNames(secureNames);
        PublishSecretParameters(secureNames, secureIds);

        // A positive queue id means that the listener is running already, for instance when an
        // earlier start failed further down. It is then kept as it is.
        if (m_Listener.GetQueueId() <= 0) {
            m_Listener.SetObserver(this);
            Utils::CArray<int> categories;
            categories.Add(Msg::ctCONFIG);
            categories.Add(Msg::ctREG);
            categories.Add(Msg::ctAPP);
            categories.Add(Msg::ctSIG);
            m_Listener.SetMessageCategories(categories);
            m_Listener.SetName(L"tConfigurationManager");
            // The many broadcasts of these categories that no row takes never wake the listener.
            m_Listener.SetBroadcastFilter(&CBusRows::Handles);
            m_Listener.SetPriority(kListenerPriority);
            // Started only after its observer, categories and filter are set, so that no message
            // meets a half-configured listener.
            if (m_Listener.Run() != 0) {
                Log().Error(kLogCategory, L"Initialize: could not start the configuration listener, aborting!\n");
                return false;
            }
        }
        // Both timers post their expiry to the listener's queue, so the id can be read only once
        // the listener runs.
        const int queueId = m_Listener.GetQueueId();
        // A timer that is already pending keeps its settings and its running time.
        if (!m_UpdateEventTimer.IsPending())
            m_UpdateEventTimer.SetInfo(kUpdateEventTimerId, queueId,
                                       static_cast<unsigned int>(m_nUpdateEventTimerPeriod),
                                       L"Update Event Generation Timer", -2);
        if (!m_AutoSaveTimer.IsPending())
            m_AutoSaveTimer.SetInfo(kAutoSaveTimerId, queueId, static_cast<unsigned int>(m_nAutoSaveTimerPeriod),
                                    L"Auto-Save Timer", -2);

        EnsurePrivateFolder(ToUtf8(m_sApplicationDataPath), true);
        // The result is not looked at: without a readable cache file the list is simply empty, and
        // start-up goes on without remote values.
        m_pConfigCache->Read();

        // These three are set before any adaptor is started, because OnConfigDataRead consults
        // them and may be called from an adaptor's thread at once.
        m_bWaitingForInitialData = true;
        m_bInitialDataOk = true;
        m_PendingInitialReads.RemoveAll();
        // Reset before any read starts, so that no report is lost.
        m_InitialDataEvent.Reset();
        for (unsigned int i = 0; i < m_ConfigAdaptors.GetSize(); ++i)
            adaptors.push_back(m_ConfigAdaptors[i]);
    }
    // Sources with local data are read and waited for below. The others contribute their last
    // cached record, so start-up does not depend on a server. The observer is registered first,
    // since a report may arrive before the start call returns.
    for (IConfigDataAdaptor* adaptor : adaptors) {
        adaptor->RegisterConfigDataObserver(this);
        if (adaptor->IsDataStoredLocally()) {
            // Listed before the read starts; a quick report would otherwise find nothing to
            // remove, and the source would stay pending until the wait times out.
            m_PendingInitialReads.Add(adaptor->GetDataSource());
            if (adaptor->StartConfigDataRead() != 0) {
                Log().Error(kLogCategory, L"Initialize: start reading local configuration data (source=%d), aborting!\n",
                            adaptor->GetDataSource());
                // With the flag lowered, reports from the adaptors already started no longer count
                // towards this failed start. Those adaptors stay registered until Terminate
                // unregisters them.
                Utils::CSyncAutoLock guard(m_Lock);
                m_bWaitingForInitialData = false;
                return false;
            }
        } else {
            Msg::CConfigData cached;
            if (m_pConfigCache->GetCachedParameters(adaptor->GetAdaptorName(), cached) == eRC_SUCCESS) {
                Utils::CSyncAutoLock guard(m_Lock);
                // The last argument marks the values as cached, which sets them apart from values
                // that came in a record the source really delivered.
                SetConfigDataToMasterTable(cached, adaptor->GetDataSource(), true);
            }
        }
    }
    bool signalled = true;
    // Nothing is pending when no source is local or when every report has come already, and the
    // wait is skipped. The store lock must stay free during the wait, because OnConfigDataRead
    // needs it to deliver the report.
    if (m_PendingInitialReads.GetSize() > 0)
        signalled = m_InitialDataEvent.Wait(kInitialReadWaitSeconds) == Utils::CSyncEvent::wrSignaled;
    Utils::CSyncAutoLock guard(m_Lock);
    m_bWaitingForInitialData = false;
    // One failed local read fails the whole start. With three local sources of which one fails,
    // the third report still empties the list and signals the event, but m_bInitialDataOk is false
    // by then.
    if (!signalled || !m_bInitialDataOk) {
        Log().Debug(kLogCategory, L"Initialize: Initial data read has failed.\n");
        return false;
    }
    // Set before the log event is sent, so that a receiver that reads parameters in response is
    // not told eRC_NOT_INITIALIZED.
    m_bInitialized = true;
    m_bInitialDataRead = true;
    ApplyCurrentLogSettings();
    return true;
}

// Checks that the parameters needed from here on can be read. It works through the whole list and
// logs each failure instead of stopping at the first. It must follow a successful Initialize,
// since GetParameter refuses every id before that.
bool CConfigurationManager::CompleteInitialization()
{
    Utils::CSyncAutoLock guard(m_Lock);
    // One parameter to test. A null failure text means that a failed read is not logged, error
    // picks the log level, counts decides whether the failure makes the result false, and shown is
    // the log line for a value that was read.
    struct Read {
        int id;
        const wchar_t* failure;
        bool error;
        bool counts;
        const wchar_t* shown;
    };
    // The texts serve as log formats: failure is used without arguments and must hold no
    // placeholder, and shown needs exactly one %ls. The BOOTNAME row is an error in the log but
    // does not count, so a missing value there leaves the result true.
    static const Read reads[] = {
        {eFileServerTlsDownloadList, L"Initialize: Could not read HTTPS file server address!\n", false, false, nullptr},
        {eFileServerHttpDownloadList, L"Initialize: Could not read HTTP file server address!\n", false, false, nullptr},
        {eSettingsFileSecureDownloadRequired, L"Initialize: Could not read AUTH!\n", false, false, nullptr},
        {eSettingsFileAcceptSecureDownloadOnly, nullptr, false, false, nullptr},
        {eUpgradeFileName, L"Initialize: Could not read upgrade file name!\n", true, true, nullptr},
        {eApplicationNameInUse, L"Initialize: Could not read APPNAME_IN_USE!\n", true, true,
         L"Initialize: APPNAME_IN_USE is: %ls\n"},
        {eHwVersion, L"Initialize: Could not read hardware vintage!\n", true, true, L"Initialize: HWVERS is: %ls\n"},
        {ePhoneModelIdentifierShortCode, L"Initialize: Could not read MODEL4!\n", true, true, nullptr},
        {ePhoneModelIdentifierComplete, L"Initialize: Could not read MODEL!\n", true, true, L"Initialize: MODEL is: %ls\n"},
        {eOwnMacAddress, L"Initialize: Could not read MACADDR!\n", true, true, L"Initialize: MACADDR is: %ls\n"},
        {eDirectoryForHttpDownload, L"Initialize: Could not read HTTPDIR!\n", true, true, L"Initialize: HTTPDIR is: %ls\n"},
        {eDirectoryForTlsDownload, L"Initialize: Could not read TLSDIR!\n", true, true, L"Initialize: TLSDIR is: %ls\n"},
        {eBackupSoftwareName, L"Initialize: Could not read BOOTNAME!\n", true, false, L"Initialize: BOOTNAME is: %ls\n"},
        {eGroupAllocation, L"Initialize: Could not read GROUP!\n", true, true, nullptr},
        {eSignalingProtocolAllocation, L"Initialize: Could not read SIG!\n", true, true, nullptr},
    };
    bool result = true;
    for (const Read& read : reads) {
        Utils::CStringW value;
        if (GetParameter(read.id, value, true) != eRC_SUCCESS) {
            if (read.failure != nullptr) {
                if (read.error)
                    Log().Error(kLogCategory, read.failure);
                else
                    Log().Debug(kLogCategory, read.failure);
            }
            if (read.counts)
                result = false;
        } else if (read.shown != nullptr) {
            Log().Debug(kLogCategory, read.shown, static_cast<const wchar_t*>(value));
        }
    }
    // Switched on after the reads above, whatever their outcome. SetLoggedIn does the same for the
    // logoff action when a user logs in.
    m_MasterTable.EnableRequiredAction(eREQUIRED_ACTION_REBOOT);
    return result;
}

// The -1 stands for the category as a whole; a single parameter's event carries its id instead.
void CConfigurationManager::ConfigDone()
{
    SendConfigurationUpdatedEvent(L"NetworkInfo", -1);
    SendConfigurationUpdatedEvent(L"InitialData", -1);
}

bool CConfigurationManager::Terminate()
{
    Log().Debug(kLogCategory, L"init Terminate().\n");
    // The listener is ended before the store lock is taken: a timer expiry it is handling may be
    // waiting for that lock.
    m_Listener.End();
    std::vector<IConfigDataAdaptor*> adaptors;
    bool autoSavePending = false;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        if (m_bInitialized) {
            m_UpdateEventTimer.Cancel();
            m_UpdateCategories.RemoveAll();
            // Asked before the cancel, which would wipe out the answer. A pending auto-save means
            // that changes are not written yet, and they are saved below once the lock is
            // released.
            autoSavePending = m_AutoSaveTimer.IsPending();
            m_AutoSaveTimer.Cancel();
            // From here on parameter reads and writes are refused. The save below still works,
            // because SaveToAdaptor reads the master table directly and not through GetParameter.
            m_bInitialized = false;
        }
        // Also after a failed start, which may have registered with some adaptors already.
        for (unsigned int i = 0; i < m_ConfigAdaptors.GetSize(); ++i)
            adaptors.push_back(m_ConfigAdaptors[i]);
    }
    // Outside the store lock: saving takes the write lock first, and an adaptor may wait for a
    // report in flight, which needs the store lock.
    if (autoSavePending)
        Save(false, false);
    // Done after the save, so that the adaptors still have their observer when the last write is
    // started.
    for (IConfigDataAdaptor* adaptor : adaptors)
        adaptor->UnregisterConfigDataObserver(this);
    Log().Debug(kLogCategory, L"End Terminate().\n");
    return true;
}

bool CConfigurationManager::GetInitialDataRead()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_bInitialDataRead;
}

// One adaptor is accepted per data source, and a second one for the same source is refused with
// false. The manager keeps the bare pointer and does not delete it, so the adaptor must outlive
// its use here. Initialize works on a copy of the list, so an adaptor added afterwards takes no
// part in the first read.
bool CConfigurationManager::AddAdaptor(IConfigDataAdaptor* adaptor)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (adaptor == nullptr) {
        Log().Error(kLogCategory, L"AddAdaptor: adaptor pointer NULL\n");
        return false;
    }
    if (GetAdaptorBySource(adaptor->GetDataSource()) != nullptr) {
        Log().Trace(kLogCategory, Utils::eLOG_INFO, L"AddAdaptor: adaptor with datasource (%d) already existing",
                    adaptor->GetDataSource());
        return false;
    }
    m_ConfigAdaptors.Add(adaptor);
    return true;
}

IConfigDataAdaptor* CConfigurationManager::GetAdaptorBySource(etDataSource source)
{
    Utils::CSyncAutoLock guard(m_Lock);
    for (unsigned int i = 0; i < m_ConfigAdaptors.GetSize(); ++i)
        if (m_ConfigAdaptors[i]->GetDataSource() == source)
            return m_ConfigAdaptors[i];
    return nullptr;
}

// Applies a record item by item. An item that is unknown, cannot be opened or is not permitted is
// logged and skipped, and the rest of the record still takes effect. The caller decides through
// cached whether the values count as provisional.
void CConfigurationManager::SetConfigDataToMasterTable(const Msg::CConfigData& data, etDataSource source, bool cached)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().Trace(kLogCategory, Utils::eLOG_INFO, L"SetConfigDataToMasterTable: %d parameters processed\n",
                static_cast<int>(data.parameter.GetSize()));
    for (unsigned int i = 0; i < data.parameter.GetSize(); ++i) {
        const Msg::CStringParameter& item = data.parameter[i];
        Utils::CStringW name = item.name;
        // Blanks around a name in the record would otherwise make the lookup fail.
        name.Trim();
        const int id = m_MasterTable.GetParameterIdFromName(name);
        if (id < 0) {
            Log().Warning(kLogCategory, L"SetConfigDataToMasterTable: Parameter %ls not found in master table\n",
                          static_cast<const wchar_t*>(name));
            continue;
        }
        const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
        Utils::CStringW value = item.value;
        etSecureValueProblem problem = eSECURE_VALUE_OPENED;
        // When a value does not open, the table keeps what it had, and the reason is stored for
        // GetSecureValueRefusal. Opening works on a local copy, so the record itself stays sealed.
        if (entry->m_bSecure && !OpenSecureValue(value, nullptr, &problem)) {
            m_SecureRefusals[id] = problem;
            Log().Warning(kLogCategory, L"SetConfigDataToMasterTable: the sealed value of %ls does not open with this "
                                        L"installation's key; not set\n", static_cast<const wchar_t*>(name));
            continue;
        }
        // A non-empty password must read as a number from 1 to 9999999, or the default replaces
        // it. "1234567" stays, while "0" and "12345678" are replaced. A negative number turns into
        // a very large unsigned one and fails the same test. An empty value is passed on
        // unchanged.
        if (id == eAdminUserPassword && !value.IsEmpty()) {
            const unsigned long number = static_cast<unsigned long>(static_cast<long>(value.ToInt()));
            if (number == 0 || number > 9999999ul) {
                value = entry->m_sDefaultValue;
                Log().Debug(kLogCategory, L"SetConfigDataToMasterTable: PROCPSWD set to its default\n");
            }
        }
        // The value 6 is taken only when eSupportGigabit reads as true; a parameter that cannot be
        // read counts as no support. Other values of the two interfaces are not restricted here.
        if ((id == eEthernet1InterfaceStatus || id == eEthernet2InterfaceStatus) && value.IsNumeric() &&
            value.ToInt() == 6 && !GetBoolParameter(eSupportGigabit, false)) {
            Log().Warning(kLogCategory, L"SetConfigDataToMasterTable: No gigabit ethernet support. %ls value not set to %d\n",
                          static_cast<const wchar_t*>(name), 6);
            continue;
        }
        // While a user is logged in, a parameter that needs a logoff is stored but held back.
        // SetLoggedIn(false) releases it.
        const bool keep = entry->m_eRequiredAction == eREQUIRED_ACTION_LOGOFF && m_bLoggedIn;
        if (m_MasterTable.SetParameterToMasterTable(id, value, keep, source, cached))
            TrackUpdateEventCategories(id);
        else
            Log().Warning(kLogCategory, L"SetConfigDataToMasterTable: Could not set parameter %ls into master table!\n",
                          static_cast<const wchar_t*>(name));
    }
}

void CConfigurationManager::OnConfigDataRead(CAdaptorInfo info, eReturnCode status, const Msg::CConfigData& data)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().Debug(kLogCategory, L"OnConfigDataRead: Status code= %d.\n", static_cast<int>(status));
    // The cast yields null both for a null pointer and for an adaptor of another kind. The source
    // is then unknown, so nothing can be applied or counted.
    IConfigDataAdaptor* adaptor = dynamic_cast<IConfigDataAdaptor*>(info.m_pDataAdaptor);
    if (adaptor == nullptr) {
        Log().Error(kLogCategory,
                    L"OnConfigDataRead: Invalid config data adaptor was passed in. Aborting read operation.\n");
        return;
    }
    const etDataSource source = adaptor->GetDataSource();
    if (status == eRC_SUCCESS) {
        const bool remote = !adaptor->IsDataStoredLocally();
        // The order of the next steps matters. The source's present values are marked, the new
        // record is applied without the mark, and whatever still carries it is cleared. If the
        // source had supplied A and B and now sends only A, then B is dropped and its category is
        // announced as changed.
        if (remote)
            m_MasterTable.MarkParameterValuesAsCached(source);
        SetConfigDataToMasterTable(data, source, false);
        if (remote) {
            // The cache gets the record as it was delivered, with sealed values still sealed and
            // with the items that the table refused.
            m_pConfigCache->SetCachedParameters(adaptor->GetAdaptorName(), data);
            Utils::CArray<int> changed;
            m_MasterTable.ClearCachedParameterValues(source, changed);
            for (unsigned int i = 0; i < changed.GetSize(); ++i)
                TrackUpdateEventCategories(changed[i]);
        }
        // The new data has to reach the cache file and the writable adaptors, and the auto-save
        // takes care of both.
        RestartAutoSaveTimer();
    }
    if (m_bWaitingForInitialData) {
        // Remove tells whether this source was being waited for. A failed read of a remote source
        // therefore does not spoil the start.
        if (m_PendingInitialReads.Remove(source) && status != eRC_SUCCESS)
            m_bInitialDataOk = false;
        if (m_PendingInitialReads.GetSize() == 0)
            m_InitialDataEvent.Set();
    }
    // Counted for failed reads too: a save that found the adaptor busy waits for the end of its
    // cycle, whatever the outcome.
    CountReport(source);
}

// The status is not used, so a failed write ends the wait of a synchronous save just as a
// successful one does.
void CConfigurationManager::OnConfigDataWrite(CAdaptorInfo info, eReturnCode)
{
    Utils::CSyncAutoLock guard(m_Lock);
    auto* adaptor = dynamic_cast<IConfigDataAdaptor*>(info.m_pDataAdaptor);
    // Counted before the waiting flag is tested, because unsynchronised saves are counted as well.
    // Suppose one such write is in flight when a synchronous save starts another: the count is 2,
    // the first report lowers it to 1 and is passed over, and the second brings it to 0 and ends
    // the wait.
    if (adaptor != nullptr)
        CountReport(adaptor->GetDataSource(), true);
    if (!m_bWaitingForWrites)
        return;
    if (adaptor == nullptr) {
        Log().Error(kLogCategory, L"OnConfigDataWrite: Unknown trigger, aborting!");
        return;
    }
    // The report of a cycle that ran before this save's own ends no wait.
    if (UnreportedWritesOf(adaptor->GetDataSource()) > 0)
        return;
    if (!m_PendingWrites.Remove(adaptor->GetDataSource()))
        return;
    // The event is set by the last outstanding source only, under the same lock in which Save
    // decides whether to wait.
    if (m_PendingWrites.GetSize() == 0) {
        m_bWaitingForWrites = false;
        m_WriteDoneEvent.Set();
    }
}

// Counts read and write reports together. Callers only test whether the number has changed, so an
// overflow back to zero does no harm.
unsigned int CConfigurationManager::ReportsOf(int source)
{
    std::lock_guard<std::mutex> guard(m_ReportMutex);
    return m_Reports[source];
}

unsigned int CConfigurationManager::UnreportedWritesOf(int source)
{
    std::lock_guard<std::mutex> guard(m_ReportMutex);
    return m_UnreportedWrites[source];
}

// Called with true just before a write starts and with false when the adaptor refuses it. The test
// for zero matters because the count is unsigned: taking one from 0 would give 4294967295 and
// block the source's later waits.
void CConfigurationManager::CountWriteStart(int source, bool started)
{
    std::lock_guard<std::mutex> guard(m_ReportMutex);
    unsigned int& unreported = m_UnreportedWrites[source];
    if (started)
        ++unreported;
    else if (unreported > 0)
        --unreported;
}

// Used after a timeout. A write that never reports would leave the count at 1; the next save would
// raise it to 2, and its own report would bring it down to 1 only and not end the wait.
void CConfigurationManager::ForgetUnreportedWrites(int source)
{
    std::lock_guard<std::mutex> guard(m_ReportMutex);
    m_UnreportedWrites[source] = 0;
}

void CConfigurationManager::CountReport(int source, bool write)
{
    {
        std::lock_guard<std::mutex> guard(m_ReportMutex);
        ++m_Reports[source];
        // A report without a start (an adaptor's own write) leaves the count at none.
        if (write && m_UnreportedWrites[source] > 0)
            --m_UnreportedWrites[source];
    }
    // Notified after the mutex is released, so a woken thread can take it at once. Read reports
    // wake the waiters too, since the cycle an adaptor is busy with may be a read.
    m_ReportArrived.notify_all();
}

// Returns true as soon as the count differs from seen, and false after the time limit. The
// condition is tested before sleeping: if seen is 4 and a report has already made it 5, the call
// returns immediately. Call it without the store lock, which the reporting callbacks need.
bool CConfigurationManager::WaitForReportAfter(int source, unsigned int seen)
{
    std::unique_lock<std::mutex> guard(m_ReportMutex);
    return m_ReportArrived.wait_for(guard, std::chrono::seconds(kSynchronousSaveWaitSeconds),
                                    [&] { return m_Reports[source] != seen; });
}

// Hands the current values to every writable adaptor, or only to those with local data when
// localOnly is set, and writes the cache file if it has changed. With synchronous set it then
// waits, for a limited time, until the started writes have reported.
void CConfigurationManager::Save(bool synchronous, bool localOnly)
{
    Log().Debug(kLogCategory, L"CConfigurationManager::Save() STARTED.\n");
    {
        // Timers are touched only under the store lock, which comes before the write lock.
        Utils::CSyncAutoLock guard(m_Lock);
        // This save covers what the pending auto-save would have written.
        if (m_AutoSaveTimer.IsPending())
            m_AutoSaveTimer.Cancel();
    }
    Utils::CSyncAutoLock writeGuard(m_WriteLock);
    {
        // The reports that read the list run on the adaptors' threads under the store lock.
        Utils::CSyncAutoLock guard(m_Lock);
        m_bWaitingForWrites = synchronous;
        // Removes what a save that timed out may have left in the list.
        m_PendingWrites.RemoveAll();
    }
    // Copied so that the adaptors can be called without the store lock; their reports need it.
    std::vector<IConfigDataAdaptor*> adaptors;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        for (unsigned int i = 0; i < m_ConfigAdaptors.GetSize(); ++i)
            adaptors.push_back(m_ConfigAdaptors[i]);
    }
    for (IConfigDataAdaptor* adaptor : adaptors) {
        if (!adaptor->IsAdaptorWritable() || (localOnly && !adaptor->IsDataStoredLocally()))
            continue;
        if (SaveToAdaptor(adaptor)) {
            // The adaptor's thread may have reported this write before its start returned: then
            // there is nothing left to wait for (the report found nothing listed).
            Utils::CSyncAutoLock guard(m_Lock);
            const int source = adaptor->GetDataSource();
            if (m_bWaitingForWrites && UnreportedWritesOf(source) > 0)
                m_PendingWrites.Add(source);
        }
    }
    // Not subject to localOnly, so a local save also stores the cached records of remote sources.
    if (m_pConfigCache->IsSaveNeeded())
        m_pConfigCache->Save();
    bool wait;
    {
        // Reset under the store lock, under which the last report sets it: no report is missed.
        Utils::CSyncAutoLock guard(m_Lock);
        // False when every report has come while the writes were being started. The flag is then
        // lowered, and later reports return early in OnConfigDataWrite.
        wait = m_bWaitingForWrites && m_PendingWrites.GetSize() > 0;
        if (wait)
            m_WriteDoneEvent.Reset();
        else
            m_bWaitingForWrites = false;
    }
    if (wait) {
        Log().Debug(kLogCategory, L"CConfigurationManager::Save() : Blocking until synchronous save completed.\n");
        // Released so that another save need not sit out this wait. It must be taken again
        // afterwards, because writeGuard unlocks it at the end of the function.
        m_WriteLock.Unlock();
        const int result = m_WriteDoneEvent.Wait(kSynchronousSaveWaitSeconds);
        m_WriteLock.Lock();
        if (result != Utils::CSyncEvent::wrSignaled) {
            Log().Debug(kLogCategory, L"CConfigurationManager::Save() : Synchronous save operation timed out.\n");
            // A cycle that never reported (an adaptor that only cached the record) is not waited
            // for again by the next save.
            Utils::CSyncAutoLock guard(m_Lock);
            for (unsigned int i = 0; i < m_PendingWrites.GetSize(); ++i)
                ForgetUnreportedWrites(m_PendingWrites[i]);
        }
    }
    Log().Debug(kLogCategory, L"CConfigurationManager::Save() COMPLETED.\n");
}

// Builds the record for one adaptor and starts its write, trying again while the adaptor is busy.
// True means that a report is to be expected; false means that nothing was started and Save must
// not wait for this source.
bool CConfigurationManager::SaveToAdaptor(IConfigDataAdaptor* adaptor)
{
    if (adaptor == nullptr)
        return false;
    if (!adaptor->IsAdaptorInitialized()) {
        // A source that needs a login is expected to be unavailable while nobody is logged in, so
        // that case is not logged.
        if (!adaptor->IsAuthenticationRequired() || m_bLoggedIn)
            Log().Error(kLogCategory, L"Save to %ls adaptor failed - adaptor not initialized.\n",
                        static_cast<const wchar_t*>(adaptor->GetAdaptorName()));
        return false;
    }
    Msg::CConfigData record;
    // The version is the time of the save; a source that finds no version reads no values.
    record.version.Format(L"%ld", static_cast<long>(std::time(nullptr)));
    // A copy for this save alone: the loop below removes the ids it finds from the two lists.
    DataParameterFilter filter;
    adaptor->GetParameterFilter(filter);
    const int source = adaptor->GetDataSource();
    {
        // The record is built under the store lock so that no write changes an entry half-read.
        Utils::CSyncAutoLock guard(m_Lock);
        for (int id = 0; id < m_MasterTable.GetSize(); ++id) {
            const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
            bool take = false;
            // The explicit lists come first, and exclusion beats inclusion. An id in both lists is
            // left out, and an id in the included list is taken whatever its category, source or
            // precedence.
            if (filter.excludedParameters.Remove(id)) {
                take = false;
            } else if (filter.includedParameters.Remove(id)) {
                take = true;
            } else {
                // A source outside the table's precedence list gets -1, which below means that it
                // does not supply this parameter.
                const int precedence = source >= 0 && source < static_cast<int>(entry->m_Precedence.GetSize())
                                           ? entry->m_Precedence[static_cast<unsigned int>(source)]
                                           : -1;
                // The general rule. The category must match the mask, the value must differ from
                // its default, and the parameter must not be internal only. It must also belong to
                // this source, be internal, or have the same precedence. A value from a source of
                // precedence 3 is therefore not written to one of precedence 5. With
                // acceptAnySource the tests for default and origin are dropped, but a precedence
                // of at least 0 is still needed.
                take = (static_cast<unsigned int>(entry->m_nDataCategory) & static_cast<unsigned int>(filter.categoryMask)) != 0 &&
                       (entry->m_bChangedFromDefault || filter.acceptAnySource) &&
                       (entry->m_nDataCategory & kCategoryInternalOnly) == 0 && precedence >= 0 &&
                       (entry->m_eCurrentSource == source || entry->m_eCurrentSource == eINTERNAL ||
                        filter.acceptAnySource || precedence == entry->m_nCurrentPrecedence);
            }
            if (!take)
                continue;
            Msg::CStringParameter item;
            item.name = entry->m_sAttributeName;
            // A copy, so sealing it leaves the value in the table readable.
            item.value = entry->m_sValue;
            // Never handed over in clear: without a usable key the value is left out.
            if (entry->m_bSecure && !EncryptString(item.value)) {
                Log().Error(kLogCategory, L"Save to %ls adaptor: %ls could not be sealed; left out\n",
                            static_cast<const wchar_t*>(adaptor->GetAdaptorName()),
                            static_cast<const wchar_t*>(item.name));
                continue;
            }
            record.parameter.Add(item);
        }
    }
    // Taken before the first start. If the busy adaptor reports between the refused start and the
    // wait, the count already differs and the wait ends at once. The store lock is free again
    // here, as the reports need it.
    const unsigned int reported = ReportsOf(source);
    // Counted before the start, whose report may come before it returns; taken back if refused.
    auto start = [&] {
        CountWriteStart(source, true);
        const eReturnCode code = adaptor->StartConfigDataWrite(record);
        if (code != eRC_SUCCESS)
            CountWriteStart(source, false);
        return code;
    };
    eReturnCode started = start();
    // Busy with a cycle of its own: the save is made again once that cycle has reported, so that
    // no change is lost; a cycle that never reports gives up after the synchronous save's wait.
    for (unsigned int seen = reported, tries = 1;
         started == eRC_IN_PROGRESS && tries < kBusySaveTries && WaitForReportAfter(source, seen); ++tries) {
        // Read again before the next attempt for the same reason as before the first.
        seen = ReportsOf(source);
        started = start();
    }
    // Reached for a plain refusal and also when the adaptor is still busy after the last try.
    if (started != 0) {
        Log().Error(kLogCategory, L"Save to %ls adaptor failed - could not start write of configuration data\n",
                    static_cast<const wchar_t*>(adaptor->GetAdaptorName()));
        return false;
    }
    return true;
}

void CConfigurationManager::ProcessTimeoutAutoSave()
{
    Log().Debug(kLogCategory, L"ProcessTimeoutAutoSave().\n");
    // A synchronous save, so the expiry is not finished before the writes have reported or the
    // wait has timed out.
    Save(true, false);
}

void CConfigurationManager::ClearAllLocalData()
{
    // Emptied before the save, which then puts the emptied list in the file. The save is local
    // only, so no remote source is sent a record made from the cleared table.
    m_pConfigCache->Clear();
    {
        Utils::CSyncAutoLock guard(m_Lock);
        m_MasterTable.ClearParameters();
    }
    // Before the start nothing has been read, and the files of the data folder are the previous
    // run's: writing the emptied cache over them would lose them at every start.
    if (IsInitialized())
        Save(true, true);
}

void CConfigurationManager::RemoveCachedParameter(const Msg::CStringParameter& item)
{
    m_pConfigCache->RemoveCachedParameter(item);
}

// Registers with the eRDX adaptor alone. The result is 0 or 1, not one of the eRC codes.
int CConfigurationManager::StartRegistration()
{
    IConfigDataAdaptor* adaptor = GetAdaptorBySource(eRDX);
    if (adaptor == nullptr) {
        Log().Error(kLogCategory, L"Initialize: Unable to initialize RDX data adaptor pointer.\n");
        return 1;
    }
    adaptor->RegisterConfigDataObserver(this);
    return 0;
}

// Needs no work of its own: Terminate unregisters from all adaptors, this one included.
int CConfigurationManager::StartUnregistration()
{
    Log().Debug(kLogCategory, L"StartUnregistration().\n");
    return 0;
}

// Changes no log setting itself; it only announces the category so that its receivers act.
void CConfigurationManager::ApplyCurrentLogSettings() { SendConfigurationUpdatedEvent(L"Log", -1); }

// Decides whether changes to parameters that need a logoff take effect at once. During a login
// SetParameter stores them without an event, so at logoff the ids that are released are announced
// here; otherwise nobody would learn of the new values.
void CConfigurationManager::SetLoggedIn(bool loggedIn)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_bLoggedIn = loggedIn;
    if (loggedIn) {
        m_MasterTable.EnableRequiredAction(eREQUIRED_ACTION_LOGOFF);
        return;
    }
    Utils::CArray<int> released;
    m_MasterTable.DisableRequiredAction(eREQUIRED_ACTION_LOGOFF, released);
    for (unsigned int i = 0; i < released.GetSize(); ++i)
        TrackUpdateEventCategories(released[i]);
}

// Works in place with the key file given to SetKeyFile. The caller must check the result and not
// pass the value on after a failure, as SaveToAdaptor does by leaving it out.
bool CConfigurationManager::EncryptString(Utils::CStringW& value) { return SealSecureValue(value); }
bool CConfigurationManager::DecryptString(Utils::CStringW& value) { return OpenSecureValue(value); }

// ---------------------------------------------------------------------------------------------
// Paths

void CConfigurationManager::SetInstallationPath(const Utils::CStringW& path)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_sInstallationPath = path;
    // The working directory follows the installation path, so a different one has to be set after
    // this call.
    m_sWorkingDirectory = path;
}

Utils::CStringW CConfigurationManager::GetInstallationPath()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_sInstallationPath;
}

void CConfigurationManager::SetApplicationDataPath(const Utils::CStringW& path)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_sApplicationDataPath = path;
    // The cache appends its file name directly, so the path must end with a separator.
    m_pConfigCache->SetStoragePath(path);
}

Utils::CStringW CConfigurationManager::GetApplicationDataPath()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_sApplicationDataPath;
}

void CConfigurationManager::SetWorkingDirectory(Utils::CStringW path)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_sWorkingDirectory = path;
}

Utils::CStringW CConfigurationManager::GetWorkingDirectory()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_sWorkingDirectory;
}

void CConfigurationManager::SetLogDirectory(const Utils::CStringW& path)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // An empty path is ignored and the previous directory stays.
    if (!path.IsEmpty())
        m_sLogDirectory = path;
}

Utils::CStringW CConfigurationManager::GetLogDirectory()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_sLogDirectory.IsEmpty() ? Utils::CStringW(L"./") : m_sLogDirectory;
}

void CConfigurationManager::SetOverridingCredentials(const Utils::CAccount& account)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_OverridingCredentials = account;
}

Utils::CAccount CConfigurationManager::GetOverridingCredentials()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_OverridingCredentials;
}

void CConfigurationManager::SetKeyFile(const Utils::CStringW& path)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_sKeyFile = path;
    // The cache and the functions for secure values get the same file, so that both work with one
    // key.
    m_pConfigCache->SetKeyFile(path);
    SetSecureValueKeyFile(ToUtf8(path));
}

Utils::CStringW CConfigurationManager::GetKeyFile()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_sKeyFile;
}

// ---------------------------------------------------------------------------------------------
// Parameter access

int CConfigurationManager::GetParameter(int id, Utils::CStringW& value, bool inEffect)
{
    // All other reads end here. With inEffect true the value in force is read, with false the
    // stored one; they can differ while a change waits for a logoff or reboot. The early returns
    // leave value untouched, which lets callers preset a default.
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_bInitialized)
        return eRC_NOT_INITIALIZED;
    if (!IsReadAccessPermitted(id))
        return eRC_INVALID_PERMISSION;
    return m_MasterTable.GetParameterFromMasterTable(id, value, inEffect) ? eRC_SUCCESS : eRC_FAILED;
}

int CConfigurationManager::GetParameter(int id, int& value, bool inEffect)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CStringW text;
    int result = GetParameter(id, text, inEffect);
    if (result != eRC_SUCCESS)
        return result;
    // Text that is no number leaves the caller's value as it was.
    if (!text.IsNumeric())
        return eRC_PARAMETER_TYPE_MISMATCH;
    value = text.ToInt();
    return eRC_SUCCESS;
}

int CConfigurationManager::GetParameter(int id, bool& value, bool inEffect)
{
    int number = 0;
    int result = GetParameter(id, number, inEffect);
    // Any number but zero is true, so "7" gives true and "0" false. A word such as "yes" is not
    // numeric and gives eRC_PARAMETER_TYPE_MISMATCH.
    if (result == eRC_SUCCESS)
        value = number != 0;
    return result;
}

// Splits at the separator and trims each item. Nothing is added for two separators in a row, but
// an item of blanks only is kept as an empty string: "a, b,,  ,c" gives "a", "b", "" and "c".
void CConfigurationManager::Split(const Utils::CStringW& text, wchar_t separator, Utils::CArray<Utils::CStringW>& values)
{
    int start = 0;
    const int length = text.GetLength();
    while (start <= length) {
        int at = text.Find(separator, start);
        int end = at < 0 ? length : at;
        if (end > start) {
            Utils::CStringW item = text.Mid(start, end - start);
            int b = 0;
            int e = item.GetLength();
            // Characters up to the space, code 32, are trimmed, tabs and line ends among them. The
            // cast makes a negative wchar_t a large number, so it is not taken for a blank.
            while (b < e && static_cast<unsigned int>(item.GetAt(b)) < 33)
                ++b;
            while (e > b && static_cast<unsigned int>(item.GetAt(e - 1)) < 33)
                --e;
            values.Add(item.Mid(b, e - b));
        }
        if (at < 0)
            break;
        start = at + 1;
    }
}

int CConfigurationManager::GetParameter(int id, Utils::CArray<Utils::CStringW>& values, bool inEffect)
{
    // Emptied first, so after a failure the caller holds no items from an earlier call.
    values.RemoveAll();
    Utils::CStringW text;
    int result = GetParameter(id, text, inEffect);
    if (result != eRC_SUCCESS)
        return result;
    // Both separators are accepted here: "a;b,c" gives three items. GetArrayFromString splits at
    // commas only.
    text.Replace(L';', L',');
    Split(text, L',', values);
    return eRC_SUCCESS;
}

int CConfigurationManager::GetParameter(const Utils::CStringW& name, etAttributeType& type, Utils::CStringW& text,
                                        int& number, bool inEffect)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_bInitialized)
        return eRC_NOT_INITIALIZED;
    int row = m_MasterTable.GetParameterIdFromName(name);
    if (row < 0)
        return eRC_NOT_FOUND;
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(row);
    const int id = GetParamEnumFromParamName(entry->m_sAttributeName);
    if (!IsReadAccessPermitted(id))
        return eRC_INVALID_PERMISSION;
    type = entry->m_eType;
    // Only one of the two outputs is written, number for a numeric parameter and text for any
    // other type; the caller tells them apart by type.
    int result = type == eATTRIBUTE_NUMERIC ? GetParameter(id, number, inEffect) : GetParameter(id, text, inEffect);
    // Finer codes, such as a type mismatch, are reported as eRC_FAILED.
    return result == eRC_SUCCESS ? eRC_SUCCESS : eRC_FAILED;
}

// The default is put in first and the return code is ignored, so a read refused for lack of
// permission or initialization yields the default. The other getters with a default work the same
// way.
Utils::CStringW CConfigurationManager::GetStringParameter(int id, const Utils::CStringW& defaultValue)
{
    Utils::CStringW value = defaultValue;
    GetParameter(id, value, true);
    return value;
}

int CConfigurationManager::GetIntParameter(int id, int defaultValue)
{
    int value = defaultValue;
    GetParameter(id, value, true);
    return value;
}

// For callers that must not block: it gives up when another thread holds the store lock, and it
// does not create a manager. True means only that the lock was obtained; for a parameter that
// cannot be read, value is then the default.
bool CConfigurationManager::TryGetIntParameter(int id, int defaultValue, int& value)
{
    CConfigurationManager* self = m_pSelf.load();
    if (self == nullptr || !m_Lock.TryLock())
        return false;
    value = self->GetIntParameter(id, defaultValue);
    m_Lock.Unlock();
    return true;
}

bool CConfigurationManager::GetBoolParameter(int id, bool defaultValue)
{
    bool value = defaultValue;
    GetParameter(id, value, true);
    return value;
}

// Reads the stored value, which may already hold a change that GetStringParameter does not show
// until the logoff or reboot.
Utils::CStringW CConfigurationManager::GetPersistentStringParameter(int id, const Utils::CStringW& defaultValue)
{
    Utils::CStringW value = defaultValue;
    GetParameter(id, value, false);
    return value;
}

int CConfigurationManager::GetPersistentIntParameter(int id, int defaultValue)
{
    int value = defaultValue;
    GetParameter(id, value, false);
    return value;
}

bool CConfigurationManager::GetPersistentBoolParameter(int id, bool defaultValue)
{
    bool value = defaultValue;
    GetParameter(id, value, false);
    return value;
}

// Each further change starts the period again, so a burst of changes leads to one save after the
// last of them.
void CConfigurationManager::RestartAutoSaveTimer()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_AutoSaveTimer.IsRunning())
        m_AutoSaveTimer.Repost();
    else
        m_AutoSaveTimer.Post();
}

// The one path for single writes: it checks permission, stores the value, announces the change and
// schedules a save. Callers that give no source go through kInternalWriteSource.
int CConfigurationManager::SetParameter(int id, const Utils::CStringW& value, etDataSource source)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_bInitialized) {
        Log().DebugH(kLogCategory, L"SetParameter(id= %d).\n", id);
        return eRC_NOT_INITIALIZED;
    }
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    // A secure value is kept out of the log; only its id is written.
    if (entry != nullptr && entry->m_bSecure)
        Log().DebugH(kLogCategory, L"SetParameter(id= %d).\n", id);
    else
        Log().DebugH(kLogCategory, L"SetParameter(id= %d, value= %ls).\n", id, static_cast<const wchar_t*>(value));
    if (!IsWriteAccessPermitted(id))
        return eRC_INVALID_PERMISSION;
    // Compared before the write, because entry points into the live table and would show the new
    // value afterwards.
    const bool change = entry == nullptr || entry->m_sValue != value;
    // A reboot parameter is always held back, a logoff parameter only while a user is logged in.
    // The same logoff parameter set with nobody logged in takes effect and is announced at once.
    const bool deferred = entry != nullptr && (entry->m_eRequiredAction == eREQUIRED_ACTION_REBOOT ||
                                               (entry->m_eRequiredAction == eREQUIRED_ACTION_LOGOFF && m_bLoggedIn));
    if (!m_MasterTable.SetParameterToMasterTable(id, value, deferred, static_cast<int>(source), false))
        return eRC_FAILED;
    // An unchanged value has still been passed to the table with its source, but it causes neither
    // an event nor a save.
    if (change) {
        if (!deferred)
            TrackUpdateEventCategories(id);
        // Held-back changes are scheduled for saving too, so that they outlast the reboot they
        // wait for. Internal-only parameters start no save.
        if ((entry->m_nDataCategory & kCategoryInternalOnly) == 0)
            RestartAutoSaveTimer();
    }
    return eRC_SUCCESS;
}

int CConfigurationManager::SetParameter(int id, const Utils::CStringW& value)
{
    return SetParameter(id, value, static_cast<etDataSource>(kInternalWriteSource));
}

int CConfigurationManager::SetParameter(int id, int value)
{
    Utils::CStringW text;
    text.Format(L"%d", value);
    return SetParameter(id, text);
}

int CConfigurationManager::SetParameter(int id, bool value) { return SetParameter(id, value ? 1 : 0); }

// Clearing is a write like any other, with the same permission check, change event and auto-save.
int CConfigurationManager::ClearParameterFromSource(int id, etDataSource source)
{
    return SetParameter(id, Utils::CStringW(), source);
}

int CConfigurationManager::RestoreDefaultParameterValue(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().DebugHSB(kLogCategory, "RestoreDefaultParameterValue(id= %d).\n", id);
    if (!m_bInitialized)
        return eRC_NOT_INITIALIZED;
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    if (entry == nullptr)
        return eRC_FAILED;
    // Copied first, since SetParameter writes to the same table row. The default is stored as an
    // internal write; values from other sources are not removed here.
    Utils::CStringW value = entry->m_sDefaultValue;
    return SetParameter(id, value);
}

int CConfigurationManager::GetParameterDefaultValue(int id, Utils::CStringW& value)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().DebugH(kLogCategory, L"GetParameterDefaultValue(id= %d).\n", id);
    if (!m_bInitialized)
        return eRC_NOT_INITIALIZED;
    if (!IsReadAccessPermitted(id))
        return eRC_INVALID_PERMISSION;
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    if (entry == nullptr)
        return eRC_FAILED;
    value = entry->m_sDefaultValue;
    return eRC_SUCCESS;
}

int CConfigurationManager::GetParameterDefaultValue(int id, int& value)
{
    Utils::CStringW text;
    int result = GetParameterDefaultValue(id, text);
    if (result != eRC_SUCCESS)
        return result;
    if (!text.IsNumeric())
        return eRC_PARAMETER_TYPE_MISMATCH;
    value = text.ToInt();
    return eRC_SUCCESS;
}

int CConfigurationManager::GetParameterDefaultValue(int id, bool& value)
{
    int number = 0;
    int result = GetParameterDefaultValue(id, number);
    if (result == eRC_SUCCESS)
        value = number != 0;
    return result;
}

// Unlike GetParameterDefaultValue it needs no initialization and checks no read permission. For an
// unknown id, value comes back empty.
bool CConfigurationManager::GetDefaultValue(int id, Utils::CStringW& value)
{
    Utils::CSyncAutoLock guard(m_Lock);
    value.Empty();
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    if (entry == nullptr)
        return false;
    value = entry->m_sDefaultValue;
    return true;
}

int CConfigurationManager::GetParameterRange(int id, int& minimum, int& maximum)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().DebugHSB(kLogCategory, "GetParameterRange(id= %d).\n", id);
    // A side without a limit stays at -1. A parameter with only a minimum of 0 gives 0 and -1; one
    // with neither limit gives eRC_NOT_SUPPORTED.
    minimum = -1;
    maximum = -1;
    if (!m_bInitialized)
        return eRC_NOT_INITIALIZED;
    if (!IsReadAccessPermitted(id))
        return eRC_INVALID_PERMISSION;
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    if (entry == nullptr)
        return eRC_FAILED;
    if (entry->m_eType != eATTRIBUTE_NUMERIC)
        return eRC_PARAMETER_TYPE_MISMATCH;
    if (!entry->m_bHasMinValue && !entry->m_bHasMaxValue)
        return eRC_NOT_SUPPORTED;
    if (entry->m_bHasMinValue)
        minimum = entry->m_nMinValue;
    if (entry->m_bHasMaxValue)
        maximum = entry->m_nMaxValue;
    return eRC_SUCCESS;
}

int CConfigurationManager::GetParameterMinValue(int id)
{
    Log().DebugH(kLogCategory, L"GetParameterMinValue(id= %d).\n", id);
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_bInitialized || !IsReadAccessPermitted(id))
        return -1;
    return m_MasterTable.GetParameterMinFromMasterTable(id);
}

etRequiredAction CConfigurationManager::GetRequiredAction(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_bInitialized ? m_MasterTable.GetEntry(id) : nullptr;
    return entry != nullptr ? entry->m_eRequiredAction : eREQUIRED_ACTION_NONE;
}

etDataSource CConfigurationManager::GetCurrentDataSource(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_bInitialized ? m_MasterTable.GetEntry(id) : nullptr;
    // An unknown id and a manager that is not initialized are both answered with eDEFAULT.
    return entry != nullptr ? entry->m_eCurrentSource : eDEFAULT;
}

// Looks at the default, then at the current value, then at the alternative values the entry keeps
// for other sources. False means that this source has supplied nothing.
bool CConfigurationManager::GetParameterBySource(int id, etDataSource source, Utils::CStringW& value)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    if (entry == nullptr)
        return false;
    if (source == eDEFAULT) {
        value = entry->m_sDefaultValue;
        return true;
    }
    if (entry->m_eCurrentSource == source) {
        value = entry->m_sValue;
        return true;
    }
    for (unsigned int i = 0; i < entry->m_AltValues.GetSize(); ++i) {
        if (entry->m_AltValues[i].m_eSource == source) {
            value = entry->m_AltValues[i].m_sValue;
            return true;
        }
    }
    return false;
}

int CConfigurationManager::GetDataSourcePriority(int id, etDataSource source)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    if (entry == nullptr)
        return -1;
    if (source >= eCONFIG_XML && source <= eINTERNAL)
        return entry->m_Precedence[static_cast<unsigned int>(source)];
    const int internal = entry->m_Precedence[eINTERNAL];
    return internal == -1 ? kInternalWriteSource : internal;
}

// Lists the non-empty values of all sources with the highest priority first. The three lists are
// filled at the same index and must stay in step.
int CConfigurationManager::GetParameterAggregate(int id, Utils::CArray<Utils::CStringW>& values,
                                                 Utils::CArray<etDataSource>& sources)
{
    Utils::CSyncAutoLock guard(m_Lock);
    values.RemoveAll();
    sources.RemoveAll();
    std::vector<int> priorities;
    for (int source = eDEFAULT; source <= eINTERNAL; ++source) {
        Utils::CStringW value;
        if (!GetParameterBySource(id, static_cast<etDataSource>(source), value) || value.IsEmpty())
            continue;
        const int priority = GetDataSourcePriority(id, static_cast<etDataSource>(source));
        size_t at = 0;
        // Passing over equal priorities keeps them in source order. Priorities found as 5, 7, 5
        // end up as 7, 5, 5, with the later 5 last.
        while (at < priorities.size() && priorities[at] >= priority)
            ++at;
        priorities.insert(priorities.begin() + static_cast<long>(at), priority);
        values.Insert(static_cast<unsigned int>(at), value);
        sources.Insert(static_cast<unsigned int>(at), static_cast<etDataSource>(source));
    }
    return eRC_SUCCESS;
}

int CConfigurationManager::GetArrayFromString(const Utils::CStringW& text, Utils::CArray<Utils::CStringW>& values)
{
    values.RemoveAll();
    Split(text, L',', values);
    return eRC_SUCCESS;
}

// Joins without quoting, so an item must hold no comma if GetArrayFromString is to give back the
// same list.
int CConfigurationManager::GetStringFromArray(const Utils::CArray<Utils::CStringW>& values, Utils::CStringW& text)
{
    text.Empty();
    for (unsigned int i = 0; i < values.GetSize(); ++i) {
        if (i > 0)
            text += L",";
        text += values[i];
    }
    return eRC_SUCCESS;
}

bool CConfigurationManager::IsNumeric(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    return entry != nullptr && entry->m_eType == eATTRIBUTE_NUMERIC;
}

bool CConfigurationManager::GetSecureValueRefusal(int id, int& problem)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const auto it = m_SecureRefusals.find(id);
    if (it == m_SecureRefusals.end())
        return false;
    problem = it->second;
    return true;
}

bool CConfigurationManager::IsSecure(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    return entry != nullptr && entry->m_bSecure;
}

const char* GetDataSourceName(etDataSource source)
{
    switch (source) {
    case eDEFAULT: return "eDEFAULT";
    case eCONFIG_XML: return "eCONFIG_XML";
    case eUSB_DEVICE: return "eUSB_DEVICE";
    case eDHCP: return "eDHCP";
    case eLLDP: return "eLLDP";
    case eSCRIPT: return "eSCRIPT";
    case eRDX: return "eRDX";
    case eBACKUP: return "eBACKUP";
    case eINTERNAL: return "eINTERNAL";
    }
    // Reached for a number cast to the enum that matches none of its names.
    return "UNKNOWN";
}

// Prints to standard output, not to the log: the value in force, the precedences and each source's
// own value.
void CConfigurationManager::ShowParameter(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    if (entry == nullptr) {
        std::printf("Unable to show param %d\n", id);
        return;
    }
    // Every value printed below passes through here, so that a secure parameter shows "(hidden)"
    // in place of its text.
    auto shown = [&](const Utils::CStringW& value) {
        return entry->m_bSecure ? std::string("(hidden)") : ToUtf8(value);
    };
    Utils::CStringW inEffect;
    m_MasterTable.GetParameterFromMasterTable(id, inEffect, true);
    std::printf("\n%s\n ", ToUtf8(entry->m_sAttributeName).c_str());
    std::printf("\tid: %d\n ", GetParamEnumFromParamName(entry->m_sAttributeName));
    std::printf("\tcurrent value\n");
    std::printf("\t\tsource:%s   value:%s\n", GetDataSourceName(entry->m_eCurrentSource), shown(inEffect).c_str());
    std::printf("\tprecedence values (0=lowest) \n");
    for (int source = eDEFAULT; source <= eINTERNAL; ++source) {
        const int precedence = entry->m_Precedence[static_cast<unsigned int>(source)];
        if (precedence != -1)
            std::printf("\t\t%s: %d\n", GetDataSourceName(static_cast<etDataSource>(source)), precedence);
    }
    std::printf("\tvalues\n");
    Utils::CArray<Utils::CStringW> values;
    Utils::CArray<etDataSource> sources;
    GetParameterAggregate(id, values, sources);
    for (unsigned int i = 0; i < values.GetSize(); ++i)
        std::printf("\t\tsource:%s   value:%s\n", GetDataSourceName(sources[i]), shown(values[i]).c_str());
}

void CConfigurationManager::ShowParameter(const char* utf8Name)
{
    // A null name is looked up as an empty one, because it cannot be converted.
    ShowParameter(GetParamEnumFromParamName(Utils::UTF8ToUnicode(utf8Name != nullptr ? utf8Name : "")));
}

// ---------------------------------------------------------------------------------------------
// Change notification

void CConfigurationManager::TrackUpdateEventCategories(int id)
{
    // Most of the notification path is skipped for a parameter without a category: no event is
    // sent and no timer started.
    const UpdateCategory* category = FindUpdateCategory(id);
    if (category == nullptr)
        return;
    Utils::CSyncAutoLock guard(m_Lock);
    const Utils::CStringW name = category->name;
    if (category->immediate) {
        SendConfigurationUpdatedEvent(name, id);
        // The event just sent covers the category, so one that was still waiting for the timer is
        // dropped.
        m_UpdateCategories.Remove(name);
        return;
    }
    // A category is listed once however many of its parameters change: ten changes lead to one
    // event with the id -1.
    if (m_UpdateCategories.Find(name) < 0)
        m_UpdateCategories.Add(name);
    // Each change pushes the expiry back, so the events go out once the changes have paused.
    if (m_UpdateEventTimer.IsRunning())
        m_UpdateEventTimer.Repost();
    else
        m_UpdateEventTimer.Post();
}

void CConfigurationManager::ProcessTimeoutGenerateUpdateEvents()
{
    Log().DebugHSB(kLogCategory, "ProcessTimeoutGenerateUpdateEvents().\n");
    // Held from the first event until the list is emptied, so a category added by another thread
    // cannot be cleared without having been sent.
    Utils::CSyncAutoLock guard(m_Lock);
    for (unsigned int i = 0; i < m_UpdateCategories.GetSize(); ++i)
        SendConfigurationUpdatedEvent(m_UpdateCategories[i], -1);
    m_UpdateCategories.RemoveAll();
}

void CConfigurationManager::SendConfigurationUpdatedEvent(Utils::CStringW type, int param)
{
    Log().DebugH(kLogCategory, L"SendConfigurationUpdatedEvent(sDataType= '%ls').\n", static_cast<const wchar_t*>(type));
    Utils::CSyncAutoLock guard(m_Lock);
    Msg::CConfigurationUpdatedEvent event;
    event.type = type;
    event.param = param;
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

// Uses nothing from the table, so unlike SendConfigurationUpdatedEvent it takes no store lock.
void CConfigurationManager::SendRemoteDataDownloadStartedEvent(Utils::CStringW type)
{
    Msg::CRemoteDataDownloadStartedEvent event;
    event.type = type;
    SendEvent(&event);
}

void CConfigurationManager::SendRemoteDataDownloadEndedEvent(Utils::CStringW type)
{
    Msg::CRemoteDataDownloadEndedEvent event;
    event.type = type;
    SendEvent(&event);
}

void CConfigurationManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    // A type the manager does not handle is ignored without a log line.
    CBusRows::Deliver(*this, message, Bus::kSilent);
}

} // namespace Config

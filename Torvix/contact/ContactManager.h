#pragma once
// The process-wide contact store: a cache of the contacts of one contact source, the user's
// changes passed on to that source, look-ups for sessions and presence, searches across the cache,
// the source and the directories, and the contact requests of the bus once started.
//
// Callers come from many threads (sessions, presence, the adaptor manager, the sources' callback
// threads, the listener "tContactManager" and the update thread "tContactUpdate"). The cache and
// the directory list are guarded by m_lock; no source is ever called while m_lock is held, so a
// source that calls back from another thread during a call cannot deadlock the manager.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/Thread.h"
#include "config/ConfigTypes.h"
#include "contact/ContactDataAdaptor.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"
#include "message/catalogue/Directory.h"

namespace Msg {
class CLoginStatusEvent;
class CRemoteDataDownloadEndedEvent;
class CSignalingServiceStatusEvent;
class CFeatureSetDiscovered;
class CRefreshContactsEvent;
} // namespace Msg

namespace Contacts {

class CContactDataSource {
public:
    Utils::CStringW name;
    Msg::CContactDataRules rules;
    // Seconds on the manager's clock of the last change sent to the source; -1 unset.
    long long lastLocalChange = -1;
};

// One cache entry: the manager's cache id, the source it came from, and the contact whose own id
// is the source's id.
class CContactContainer {
public:
    int id = 0;
    Utils::CStringW sourceName;
    Msg::CContact contact;
};

class CContactManager : public IMessageListenerObserver, public IContactDataObserver {
public:
    // The cache's source name of the watched contacts (Msg::CWatchedContactsEvent): kept for the
    // run, through the source's downloads, and never sent to the source. Each carries the property
    // kWatchedProperty, so that readers of the cache can tell them from the source's.
    static constexpr const wchar_t* kWatchedSourceName = L"watched";
    static constexpr const wchar_t* kWatchedProperty = L"watched";
    static constexpr unsigned int kMaxWatchedContacts = 2000;
    static constexpr int kLogCategory = 11;        // CONTACT
    static constexpr int kSessionLogCategory = 47; // SESSION
    static constexpr int kUpdatePollMs = 100;
    static constexpr int kEndTimeoutMs = 5000;
    // A source's report this soon after our own change is taken as its echo.
    static constexpr long long kEchoWindowSeconds = 5;
    static constexpr int kEventBatch = 5;

    static CContactManager* Instance();
    // Frees the instance. A manager whose update thread did not end within its time-out is kept
    // in memory instead, so that the thread never runs on freed memory.
    static void Destroy();

    bool Initialize();
    bool Terminate();

    // ---- sources ----
    void SetDataSource(IContactDataAdaptor* adaptor, Utils::CStringW const& name);
    void AddDirectoryDataSource(IDirectoryDataAdaptor* source);
    void RemoveDirectoryDataSource(IDirectoryDataAdaptor* source);
    void RemoveAllDirectoryDataSources();
    bool VerifyDataAdaptors();

    // ---- look-ups ----
    eReturnCode GetContacts(Utils::CArray<Msg::CContact>& contacts, int start, int count);
    eReturnCode GetContacts(Utils::CArray<Utils::CStringW> stringIds);
    int GetNumContacts();
    int GetTrackedContactCount();
    eReturnCode GetContact(Msg::CContact& contact, bool refresh);
    eReturnCode GetContactFromHandle(Msg::CContact& contact);
    eReturnCode GetContactFromExtension(Msg::CContact& contact);
    int FindContact(int cacheId);
    int FindContact(Utils::CStringW& uri);
    int FindContact(Utils::CStringW const& sourceName, int sourceId);
    int FindContactFromHandle(Utils::CStringW text);
    int FindContactFromExtension(Utils::CStringW extension);
    static Utils::CStringW StripNonNumeric(Utils::CStringW const& text);

    // ---- changes ----
    eReturnCode AddContact(Msg::CContact& contact);
    eReturnCode UpdateContact(Msg::CContact& contact);
    eReturnCode UpdateContact(Utils::CStringW stringId, Msg::CContact& contact);
    eReturnCode DeleteContact(int cacheId);
    eReturnCode DeleteAllContacts();
    eReturnCode FavorContact(int cacheId, bool favor);
    eReturnCode FavorContact(Utils::CStringW stringId, bool favor, bool personal);
    eReturnCode AddCachedContact(Utils::CStringW const& sourceName, Msg::CContact& contact, int& cacheId);
    eReturnCode UpdateCachedContact(Utils::CStringW const& sourceName, Msg::CContact& contact, int& cacheId);
    eReturnCode GetContactDataRules(Msg::CContactDataRules& rules);

    // ---- searches ----
    eReturnCode SearchContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams const& params,
                               int maximum, int searchRequestId);
    void FindContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams params, int maximum);
    eReturnCode SearchDirectories(Utils::CArray<Msg::CContact>& results, Utils::CStringW directory,
                                  CDirectorySearchParams const& params, int maximum);

    // ---- bus and refresh ----
    void SendEvent(Msg::CBaseMessage* event);
    void OnMessageReceived(Msg::CBaseMessage* message) override;
    void ProcessFeatureSetDiscoveredEvent(Msg::CFeatureSetDiscovered* event);
    void UpdateContacts();
    void ClearCache();
    bool IsModifyAllowed() const { return m_bModifyAllowed; }

    // ---- the contact source's callbacks ----
    void OnLoadingContactCache(bool loading) override { m_bLoadingContactCache = loading; }
    void OnRDXTimerRunning(bool running) override { m_bRDXTimerRunning = running; }
    void OnDeleteAllContactsInProgress(bool running) override { m_bDeleteAllInProgress = running; }
    void OnContactsUpdated() override;
    void OnSearchResultList(Utils::CArray<Msg::CContact> results, int searchRequestId, int resultCount) override;

    // The clock of the echo window, in whole seconds; a steady clock unless a test sets one.
    void SetClock(std::function<long long()> clock);
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
    bool IsLoggedIn() const { return m_bLoggedIn; }

private:
    CContactManager();
    ~CContactManager() override;

    // The bus messages the manager handles; the listener's broadcast filter takes only those.
    struct CBusRows;
    static bool TakesBroadcast(int category, int type);

    static int UpdateThread(void* manager);
    static void* UpdateThreadRoutine(void* manager);
    void UpdateThreadProcess();

    void ProcessGetContactListRequest(Msg::CGetContactListRequest* request);
    void ProcessGetContactRequest(Msg::CGetContactRequest* request);
    void ProcessAddContactRequest(Msg::CAddContactRequest* request);
    void ProcessChangeContactRequest(Msg::CChangeContactRequest* request);
    void ProcessDeleteContactRequest(Msg::CDeleteContactRequest* request);
    void ProcessDeleteAllContactsRequest(Msg::CDeleteAllContactsRequest* request);
    void ProcessFavorContactRequest(Msg::CFavorContactRequest* request);
    void ProcessSearchContactsRequest(Msg::CSearchContactsRequest* request);
    void ProcessFetchContactDetailsRequest(Msg::CFetchContactDetailsRequest* request);
    void ProcessRefreshContactsEvent();
    void ProcessWatchedContactsEvent(Msg::CWatchedContactsEvent* event);
    void ProcessLoginStatusEvent(Msg::CLoginStatusEvent* event);
    void ProcessRemoteDataDownloadEndedEvent(Msg::CRemoteDataDownloadEndedEvent* event);
    void ProcessSignalingServiceStatusEvent(Msg::CSignalingServiceStatusEvent* event);
    void SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response);
    void SendRemoteDataDownloadEvent(bool started, eReturnCode code);
    void SendContactManagementEvent(bool enabled);

    // The current source and its name, taken together.
    std::pair<IContactDataAdaptor*, Utils::CStringW> Source();
    void MarkLocalChange();
    long long Now();
    Msg::CContact HandOut(const CContactContainer& entry) const;
    void RemoveEntry(int index);
    void RebuildIndex();
    int FindByNumberInIndex(const std::wstring& handle, bool numeric);

    static CContactManager* m_pSelf;
    static std::mutex m_SelfLock;

    CMessageListener m_listener;
    CContactDataSource m_dataSource;
    IContactDataAdaptor* m_pDataAdaptor = nullptr;
    std::vector<IDirectoryDataAdaptor*> m_directorySources;
    std::atomic<bool> m_bLoggedIn{false};
    std::atomic<bool> m_bKelvaneEnv{false};
    std::atomic<bool> m_bUpdateNeeded{false};
    std::atomic<bool> m_bStopRequested{false};
    // The update thread's 100 ms pass between refreshes waits here, so that the stop cuts it short.
    std::mutex m_UpdateWakeLock;
    std::condition_variable m_UpdateWake;
    void WakeUpdateThread();
    std::atomic<bool> m_bContactsEnabled{true};
    std::atomic<bool> m_bModifyAllowed{false};
    // Nothing in the system sets it: favouring reaches a source that supports it.
    std::atomic<bool> m_bFavorEnabled{true};
    int m_nNextContactId = 1;
    std::recursive_mutex m_lock;
    Utils::CThread* m_pUpdateThread;
    std::vector<CContactContainer> m_contacts;
    // Until the first signalling-service status arrives, the status event's own default.
    std::atomic<bool> m_bPrimaryControllerActive{true};
    std::atomic<bool> m_bUserChanged{false};
    std::atomic<bool> m_bDeleteAllInProgress{false};
    std::atomic<bool> m_bLoadingContactCache{false};
    std::atomic<bool> m_bRDXTimerRunning{false};
    std::atomic<bool> m_bUpdateThreadStarted{false};

    // Keys of the handle look-up, rebuilt under m_lock after the cache changed: the user part of
    // each URI, each number as written and as digits, and the digits reversed for suffixes.
    struct NumberRef {
        std::wstring reversedDigits;
        int entry;
    };
    bool m_bIndexDirty = true;
    std::unordered_map<std::wstring, int> m_uriIndex;
    std::unordered_map<std::wstring, int> m_rawNumberIndex;
    std::unordered_map<std::wstring, int> m_digitNumberIndex;
    std::vector<NumberRef> m_suffixIndex;

    std::mutex m_clockLock;
    std::function<long long()> m_clock;
};

} // namespace Contacts

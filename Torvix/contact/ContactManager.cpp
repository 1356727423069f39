/*
 * Keeps a cache of the contacts of one data source, answers look-ups and searches from it and
 * passes changes on to the source. A change goes to the source first; only when that succeeds is
 * the cache altered and an event sent. A second thread calls UpdateContacts when a refresh has
 * been asked for, and a listener receives the bus messages. The recursive m_lock guards the cache,
 * the source and the directory list, and the sources are called without it because they may call
 * back from their own threads. Each entry has a cache id, which callers see, and the source's own
 * id, which the source sees.
 */
#include "contact/ContactManager.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/Address.h"
#include "core/Logger.h"
#include "core/Platform.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"

namespace Contacts {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
// Gives an empty text instead of a null pointer, so that the result can go into a %ls or a
// std::wstring.
const wchar_t* Text(const Utils::CStringW& text)
{
    const wchar_t* raw = static_cast<const wchar_t*>(text);
    return raw != nullptr ? raw : L"";
}
std::wstring ToStd(const Utils::CStringW& text) { return Text(text); }

// Accepted for later counts as success, so the cache is changed at once even when the source
// finishes the work afterwards.
bool Succeeded(eReturnCode result) { return result == eRC_SUCCESS || result == eRC_ACCEPTED_FOR_LATER; }

// Managers whose update thread outlived Terminate's wait: kept, never freed, so that the thread
// still finds its object.
std::vector<CContactManager*>& Retired()
{
    static std::vector<CContactManager*> retired;
    return retired;
}

// How a number of a contact answers a handle: 0 no match, 1 the whole number, 2 its last digits.
// A numeric handle is compared with the number's digits, any other with the number as written;
// a suffix counts for numeric handles of three or more characters, at the handle's first place.
int CompareNumber(const std::wstring& data, const std::wstring& handle, bool numeric)
{
    std::wstring candidate;
    if (numeric) {
        for (wchar_t ch : data)
            if (ch >= L'0' && ch <= L'9')
                candidate += ch;
    } else {
        candidate = data;
    }
    if (candidate == handle)
        return 1;
    if (numeric && handle.size() >= 3 && candidate.size() > handle.size()) {
        // With handle "1234" the data "+49 (30) 1234" becomes "49301234": found at 4, and 8 - 4 is
        // 4, so the result is 2. With handle "111" the data "1115111" gives 0, because the first
        // place found is 0 and not 4.
        const size_t at = candidate.find(handle);
        if (at != std::wstring::npos && at == candidate.size() - handle.size())
            return 2;
    }
    return 0;
}

std::wstring Lower(const Utils::CStringW& text)
{
    Utils::CStringW copy = text;
    copy.MakeLower();
    return ToStd(copy);
}

// A text shorter than the start does not match, and an empty start matches every text, which is
// why callers test for empty criteria first.
bool BeginsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

// The kind of source that search results name, by the source's name; any other name is local.
const struct {
    const wchar_t* name;
    Msg::etCONTACT_DATA_SOURCE kind;
} kSourceKinds[] = {
    {L"rdx", Msg::eCONTACT_DATA_SOURCE_RDX},
    {L"LocalData", Msg::eCONTACT_DATA_SOURCE_LOCAL},
    {L"BriskoPortalAdaptor", Msg::eCONTACT_DATA_SOURCE_PORTAL},
};

// The comparison is with the whole name; an entry whose source is not in the table is reported as
// local.
Msg::etCONTACT_DATA_SOURCE SourceKind(const Utils::CStringW& name)
{
    for (const auto& row : kSourceKinds)
        if (name == Utils::CStringW(row.name))
            return row.kind;
    return Msg::eCONTACT_DATA_SOURCE_LOCAL;
}

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

} // namespace

CContactManager* CContactManager::m_pSelf = nullptr;
// Guards m_pSelf and the list of retired managers.
std::mutex CContactManager::m_SelfLock;

// ---- lifecycle -------------------------------------------------------------------------------

CContactManager* CContactManager::Instance()
{
    std::lock_guard<std::mutex> guard(m_SelfLock);
    if (m_pSelf == nullptr)
        m_pSelf = new CContactManager();
    return m_pSelf;
}

void CContactManager::Destroy()
{
    CContactManager* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_SelfLock);
        // The pointer is taken out under the lock and the rest runs outside it, so a slow shutdown
        // does not block Instance(). A call to Instance() from here on builds a new manager.
        std::swap(old, m_pSelf);
    }
    if (old == nullptr)
        return;
    // Nothing has stopped the threads up to this point, so Terminate has to come before Destroy if
    // the manager is to be deleted. Otherwise it is kept with its threads.
    if (old->m_pUpdateThread->IsRunning() || old->m_listener.IsRunning()) {
        Log().Error(kLogCategory, L"CContactManager::Destroy: a thread of the manager still runs; it is kept.\n");
        std::lock_guard<std::mutex> guard(m_SelfLock);
        Retired().emplace_back(old);
        return;
    }
    delete old;
}

// The thread object exists from the start, so Destroy and Terminate can use it even if Initialize
// was never called; the thread itself starts there.
CContactManager::CContactManager() : m_pUpdateThread(new Utils::CThread()) {}

CContactManager::~CContactManager()
{
    // The threads are ended first, since the update thread works on the members cleared below.
    Terminate();
    IContactDataAdaptor* source = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        std::swap(source, m_pDataAdaptor);
        m_contacts.clear();
        m_bIndexDirty = true;
    }
    // The source is told outside m_lock: it may be calling this observer from another thread that
    // waits for the lock.
    if (source != nullptr)
        source->RemoveContactDataObserver(this);
    m_pUpdateThread->Release();
}

bool CContactManager::Initialize()
{
    Utils::CArray<int> categories;
    categories.Add(Msg::ctCONTACTS);
    categories.Add(Msg::ctREG);
    categories.Add(Msg::ctCONFIG);
    categories.Add(Msg::ctSIG);
    categories.Add(Msg::ctAPP);
    bool enabled = false;
    // A parameter that cannot be read counts as contacts disabled.
    if (Configuration().GetParameter(Config::eEnableContacts, enabled, true) != 0)
        enabled = false;
    m_bContactsEnabled = enabled;
    // A repeated call has by now taken over the current setting; a listener that already has a
    // queue is not set up again.
    if (m_listener.GetQueueId() > 0)
        return true;
    m_listener.SetObserver(this);
    m_listener.SetName(L"tContactManager");
    m_listener.SetMessageCategories(categories);
    // The many broadcasts of these categories that no row takes (every call's signalling
    // events) are neither copied for the listener nor wake it.
    m_listener.SetBroadcastFilter(&CContactManager::TakesBroadcast);
    m_listener.SetPriority(175);
    m_listener.Run();
    if (!m_pUpdateThread->IsRunning()) {
        // Has to be cleared before the start, or a thread started after a Terminate would leave
        // its loop at once.
        m_bStopRequested = false;
        m_pUpdateThread->Start(L"tContactUpdate", &CContactManager::UpdateThreadRoutine, this, 210, 50000, false);
    }
    return true;
}

bool CContactManager::Terminate()
{
    // The flag is set before the wake-up because the waiting thread rechecks it when notified. The
    // return value stays true even when the thread does not end in time, so Destroy asks IsRunning
    // itself.
    m_bStopRequested = true;
    WakeUpdateThread();
    if (m_pUpdateThread->End(kEndTimeoutMs) == Utils::CThread::eEndTimedOut)
        Log().Error(kLogCategory, L"CContactManager::Terminate: the update thread did not end in time.\n");
    m_listener.End();
    return true;
}

// Gives UpdateThread the pointer-returning form that is handed to Start; the argument is the
// manager itself.
void* CContactManager::UpdateThreadRoutine(void* manager)
{
    UpdateThread(manager);
    return nullptr;
}

int CContactManager::UpdateThread(void* manager)
{
    Log().DebugH(kLogCategory, L"CContactManager::UpdateThread() has been started.\n");
    static_cast<CContactManager*>(manager)->UpdateThreadProcess();
    Log().DebugH(kLogCategory, L"Exiting CContactManager::UpdateThread().\n");
    return 0;
}

void CContactManager::WakeUpdateThread()
{
    {
        // The empty locked block closes a gap. Without it the stop flag could be set and the
        // notification sent just after the waiting thread had tested the flag but before it slept,
        // and the thread would sleep out its full wait.
        std::lock_guard<std::mutex> wake(m_UpdateWakeLock);
    }
    m_UpdateWake.notify_all();
}

void CContactManager::UpdateThreadProcess()
{
    while (!m_bStopRequested) {
        // The flag is tested second, so a request made while contacts are disabled stays pending
        // until they are enabled. It is cleared before the work, so a request that arrives during
        // UpdateContacts leads to another pass.
        if (m_bContactsEnabled && m_bUpdateNeeded.exchange(false)) {
            // A refresh that meets a running delete-all or cache loading is dropped.
            if (!m_bDeleteAllInProgress && !m_bLoadingContactCache)
                UpdateContacts();
        }
        // The pass's 100 ms, which gather the refreshes asked for meanwhile, cut short only by the stop.
        std::unique_lock<std::mutex> wake(m_UpdateWakeLock);
        m_UpdateWake.wait_for(wake, std::chrono::milliseconds(kUpdatePollMs), [this] { return m_bStopRequested.load(); });
    }
}

// Replaces the source of time used by Now(); an empty function brings back the steady clock.
void CContactManager::SetClock(std::function<long long()> clock)
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    m_clock = std::move(clock);
}

// Seconds from the steady clock, which does not jump when the system time is changed. The values
// serve for measuring intervals and are not calendar times. A clock that was set runs under
// m_clockLock, so it must not call Now() or SetClock itself.
long long CContactManager::Now()
{
    {
        std::lock_guard<std::mutex> guard(m_clockLock);
        if (m_clock)
            return m_clock();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- sources ---------------------------------------------------------------------------------

void CContactManager::SetDataSource(IContactDataAdaptor* adaptor, Utils::CStringW const& name)
{
    Log().DebugH(kLogCategory, L"CContactManager::SetDataSource() entered: sDataSource = <%ls>\n", Text(name));
    IContactDataAdaptor* old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Setting the same adaptor again changes nothing, its name included, and does not register
        // the observer twice.
        if (adaptor == m_pDataAdaptor)
            return;
        old = m_pDataAdaptor;
        m_pDataAdaptor = adaptor;
        m_dataSource.name = name;
    }
    // Both sources are called after m_lock is released, since either may call back from another
    // thread that needs it.
    if (old != nullptr)
        old->RemoveContactDataObserver(this);
    if (adaptor != nullptr)
        adaptor->AddContactDataObserver(this);
    // Without a login no refresh is asked for here.
    if (m_bLoggedIn)
        m_bUpdateNeeded = true;
}

// Pointer and name are copied together, so they always belong to the same source. The caller uses
// the pointer after the lock is gone, so a source has to outlive the operations that are still
// running on it.
std::pair<IContactDataAdaptor*, Utils::CStringW> CContactManager::Source()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return {m_pDataAdaptor, m_dataSource.name};
}

void CContactManager::AddDirectoryDataSource(IDirectoryDataAdaptor* source)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Null and repeated sources are ignored, so a directory is not searched twice. The list holds
    // plain pointers and the manager does not delete them.
    if (source != nullptr && std::find(m_directorySources.begin(), m_directorySources.end(), source) ==
                                 m_directorySources.end())
        m_directorySources.push_back(source);
}

void CContactManager::RemoveDirectoryDataSource(IDirectoryDataAdaptor* source)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = std::find(m_directorySources.begin(), m_directorySources.end(), source);
    if (it != m_directorySources.end())
        m_directorySources.erase(it);
}

void CContactManager::RemoveAllDirectoryDataSources()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_directorySources.clear();
}

// Looks at the contact source only; the directories do not count.
bool CContactManager::VerifyDataAdaptors() { return Source().first != nullptr; }

void CContactManager::MarkLocalChange()
{
    // The time is read before m_lock is taken, so a clock that was set does not run under it.
    const long long now = Now();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_dataSource.lastLocalChange = now;
}

// ---- cache entries ---------------------------------------------------------------------------

Msg::CContact CContactManager::HandOut(const CContactContainer& entry) const
{
    // The stored contact carries the source's id, and the copy gets the cache id instead. An entry
    // with source id 17 and cache id 3 leaves here with id 3, which the caller can pass back to
    // GetContact or DeleteContact.
    Msg::CContact copy = entry.contact;
    copy.id = entry.id;
    return copy;
}

// The caller holds m_lock and passes a valid position. The later entries move down by one, so the
// positions kept in the index no longer fit and it has to be rebuilt.
void CContactManager::RemoveEntry(int index)
{
    m_contacts.erase(m_contacts.begin() + index);
    m_bIndexDirty = true;
}

// Returns a position in m_contacts, not an id. It holds only while the caller keeps m_lock, so
// methods that release the lock look the contact up again by its id.
int CContactManager::FindContact(int cacheId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (cacheId < 1)
        return -1;
    for (size_t i = 0; i < m_contacts.size(); ++i)
        if (m_contacts[i].id == cacheId)
            return static_cast<int>(i);
    return -1;
}

// Compares the whole stored URI, unlike the handle look-up, which uses the part before the at
// sign. An empty URI is refused, or it would find a contact that has none.
int CContactManager::FindContact(Utils::CStringW& uri)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (uri.IsEmpty())
        return -1;
    for (size_t i = 0; i < m_contacts.size(); ++i)
        if (m_contacts[i].contact.URI == uri)
            return static_cast<int>(i);
    return -1;
}

// Looks up by the source's own id. The name belongs to the key because two sources may use the
// same number for different contacts.
int CContactManager::FindContact(Utils::CStringW const& sourceName, int sourceId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (sourceName.IsEmpty() || sourceId < 1)
        return -1;
    for (size_t i = 0; i < m_contacts.size(); ++i)
        if (m_contacts[i].contact.id == sourceId && m_contacts[i].sourceName == sourceName)
            return static_cast<int>(i);
    return -1;
}

eReturnCode CContactManager::AddCachedContact(Utils::CStringW const& sourceName, Msg::CContact& contact, int& cacheId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Here contact.id is the source's id. A contact without one is always stored as a new entry,
    // and one that is already known is updated. UpdateCachedContact calls back here only when it
    // finds no entry, so the two cannot call each other endlessly under the one lock.
    if (contact.id >= 1 && FindContact(sourceName, contact.id) >= 0)
        return UpdateCachedContact(sourceName, contact, cacheId);
    CContactContainer entry;
    // Cache ids only count upwards, so a removed contact's id is not given to a later one.
    entry.id = m_nNextContactId++;
    entry.sourceName = sourceName;
    entry.contact = contact;
    m_contacts.push_back(entry);
    m_bIndexDirty = true;
    cacheId = entry.id;
    return eRC_SUCCESS;
}

eReturnCode CContactManager::UpdateCachedContact(Utils::CStringW const& sourceName, Msg::CContact& contact,
                                                 int& cacheId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int index = FindContact(sourceName, contact.id);
    if (index < 0)
        return AddCachedContact(sourceName, contact, cacheId);
    // Only the contact is replaced. The entry keeps its cache id, so ids that callers hold stay
    // valid across an update.
    m_contacts[index].contact = contact;
    m_bIndexDirty = true;
    cacheId = m_contacts[index].id;
    return eRC_SUCCESS;
}

// ---- look-ups --------------------------------------------------------------------------------

eReturnCode CContactManager::GetContacts(Utils::CArray<Msg::CContact>& contacts, int start, int count)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (start < 0)
        start = 0;
    int end = static_cast<int>(m_contacts.size());
    Log().DebugH(kLogCategory, L"CContactManager::GetContacts: nEnd = %d\n", end);
    // With 10 entries, start 8 and count 5 the end is min(10, 13) = 10, so positions 8 and 9 are
    // returned. A count below 1 means up to the end, and a start beyond the end gives an empty
    // list and success.
    if (count >= 1)
        end = std::min(end, start + count);
    contacts.RemoveAll();
    if (!m_bContactsEnabled)
        return eRC_CONTACTS_DISABLED;
    for (int i = start; i < end; ++i)
        contacts.Add(HandOut(m_contacts[i]));
    return eRC_SUCCESS;
}

eReturnCode CContactManager::GetContacts(Utils::CArray<Utils::CStringW> stringIds)
{
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    // Only asks the source to fetch these contacts; nothing is returned through this call except
    // the source's result.
    return source->GetContactById(stringIds);
}

int CContactManager::GetNumContacts()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int>(m_contacts.size());
}

int CContactManager::GetTrackedContactCount()
{
    // Counts the entries whose isBuddy flag is set, by walking the whole cache.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int>(
        std::count_if(m_contacts.begin(), m_contacts.end(), [](const CContactContainer& e) { return e.contact.isBuddy; }));
}

eReturnCode CContactManager::GetContact(Msg::CContact& contact, bool refresh)
{
    int cacheId = 0;
    int sourceId = 0;
    Msg::CContact found;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_bContactsEnabled)
            return eRC_CONTACTS_DISABLED;
        int index = -1;
        // The id is a cache id and goes before the URI, which is used only when the id is below 1.
        if (contact.id < 1) {
            if (contact.URI.IsEmpty())
                return eRC_NO_SUCH_CONTACT;
            Utils::CStringW uri = contact.URI;
            index = FindContact(uri);
        } else {
            index = FindContact(contact.id);
        }
        if (index < 0)
            return eRC_NO_SUCH_CONTACT;
        // Both ids are noted because the position found here means nothing once the lock is
        // released: the cache id finds the entry again, the source id is what the source
        // understands.
        cacheId = m_contacts[index].id;
        sourceId = m_contacts[index].contact.id;
        found = HandOut(m_contacts[index]);
    }
    // The id form alone asks the source to refresh; the source is called without our lock.
    IContactDataAdaptor* source = refresh && contact.id >= 1 ? Source().first : nullptr;
    if (source != nullptr) {
        // A failed refresh is only logged; the caller then gets the contact as it was cached.
        if (source->GetContactById(sourceId) != eRC_SUCCESS)
            Log().DebugH(kLogCategory, L"CContactManager::GetContact: GetContactById failed.\n");
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The entry may have been changed or removed while the source worked. If it is gone, the
        // copy made before the call is returned.
        const int index = FindContact(cacheId);
        if (index >= 0)
            found = HandOut(m_contacts[index]);
    }
    // Written only at the end, so on every error the caller's contact is unchanged.
    contact = found;
    return eRC_SUCCESS;
}

eReturnCode CContactManager::GetContactFromHandle(Msg::CContact& contact)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bContactsEnabled)
        return eRC_CONTACTS_DISABLED;
    // The contact serves as both question and answer: its URI holds the handle to look for, and on
    // success the whole object is overwritten with the cached contact.
    const int index = FindContactFromHandle(contact.URI);
    if (index < 0)
        return eRC_NO_SUCH_CONTACT;
    contact = HandOut(m_contacts[index]);
    return eRC_SUCCESS;
}

eReturnCode CContactManager::GetContactFromExtension(Msg::CContact& contact)
{
    Log().DebugH(kSessionLogCategory, L"GetContactFromExtension(%ls)\n", Text(contact.primary));
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bContactsEnabled)
        return eRC_CONTACTS_DISABLED;
    // As with the handle look-up, but the number to look for is taken from the primary field.
    const int index = FindContactFromExtension(contact.primary);
    if (index < 0)
        return eRC_NO_SUCH_CONTACT;
    contact = HandOut(m_contacts[index]);
    return eRC_SUCCESS;
}

Utils::CStringW CContactManager::StripNonNumeric(Utils::CStringW const& text)
{
    // Keeps only the characters 0 to 9, so "+49 30-12" becomes "493012"; the plus sign is lost
    // too.
    std::wstring digits;
    for (wchar_t ch : ToStd(text))
        if (ch >= L'0' && ch <= L'9')
            digits += ch;
    return Utils::CStringW(digits.c_str());
}

// Builds the look-up tables anew from the cache, with m_lock held by the caller. They store
// positions, so each change to m_contacts has to set m_bIndexDirty; otherwise a look-up could
// return another contact or a position past the end.
void CContactManager::RebuildIndex()
{
    m_uriIndex.clear();
    m_rawNumberIndex.clear();
    m_digitNumberIndex.clear();
    m_suffixIndex.clear();
    for (size_t i = 0; i < m_contacts.size(); ++i) {
        const int entry = static_cast<int>(i);
        const std::wstring uri = ToStd(m_contacts[i].contact.URI);
        // The key is the part before the at sign; without one, find gives npos and substr keeps
        // the whole URI.
        m_uriIndex.emplace(uri.substr(0, uri.find(L'@')), entry);
        const Utils::CArray<Msg::CContactNumber>& numbers = m_contacts[i].contact.numberList;
        for (unsigned int n = 0; n < numbers.GetSize(); ++n) {
            const std::wstring data = ToStd(numbers[n].data);
            std::wstring digits = ToStd(StripNonNumeric(numbers[n].data));
            m_rawNumberIndex.emplace(data, entry);
            m_digitNumberIndex.emplace(digits, entry);
            // Reversing turns a search for an ending into a search for a beginning: "5551234" is
            // stored as "4321555", and the ending "234" is looked for as "432".
            std::reverse(digits.begin(), digits.end());
            // A number without any digits has no ending to find, and an empty string would only
            // lengthen the sorted list.
            if (!digits.empty())
                m_suffixIndex.push_back({std::move(digits), entry});
        }
    }
    // The binary search in FindByNumberInIndex relies on this order by reversed digits; the
    // position settles ties, so the order is the same on every rebuild.
    std::sort(m_suffixIndex.begin(), m_suffixIndex.end(), [](const NumberRef& a, const NumberRef& b) {
        return a.reversedDigits != b.reversedDigits ? a.reversedDigits < b.reversedDigits : a.entry < b.entry;
    });
    m_bIndexDirty = false;
}

// Expects m_lock held and a fresh index. A whole-number match wins over any ending, as the exact
// table is asked first. Endings are tried only for numeric handles of at least three characters,
// the limit CompareNumber has as well.
int CContactManager::FindByNumberInIndex(const std::wstring& handle, bool numeric)
{
    const auto& exact = numeric ? m_digitNumberIndex : m_rawNumberIndex;
    auto hit = exact.find(handle);
    if (hit != exact.end())
        return hit->second;
    if (!numeric || handle.size() < 3)
        return -1;
    // The numbers that end with the handle sit together when sorted by their reversed digits.
    std::wstring reversed(handle.rbegin(), handle.rend());
    int best = -1;
    // For handle "234" the walk starts at the first entry not below "432" and stops at the first
    // that does not begin with it, so only numbers ending in 234 are visited.
    for (auto it = std::lower_bound(m_suffixIndex.begin(), m_suffixIndex.end(), reversed,
                                    [](const NumberRef& ref, const std::wstring& key) { return ref.reversedDigits < key; });
         it != m_suffixIndex.end() && BeginsWith(it->reversedDigits, reversed); ++it) {
        // The contact nearest the front of the cache wins, so an entry that is not before the best
        // one needs no check.
        if (best >= 0 && it->entry >= best)
            continue;
        // Having the right ending is not enough: CompareNumber also wants it at the first place
        // the handle occurs. For handle "111" the number "1115111" is in this range and is still
        // turned down.
        const std::wstring digits(it->reversedDigits.rbegin(), it->reversedDigits.rend());
        if (CompareNumber(digits, handle, true) == 2)
            best = it->entry;
    }
    return best;
}

int CContactManager::FindContactFromHandle(Utils::CStringW text)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (text.IsEmpty())
        return -1;
    const Utils::CStringW handleText = Utils::CURI(text).GetHandle();
    const std::wstring handle = ToStd(handleText);
    const bool numeric = handleText.IsNumeric();
    if (handle.find(L'@') != std::wstring::npos) {
        // Not a key the index holds: the plain walk over the URIs and the numbers.
        for (size_t i = 0; i < m_contacts.size(); ++i)
            if (ToStd(m_contacts[i].contact.URI) == handle)
                return static_cast<int>(i);
        int suffix = -1;
        for (size_t i = 0; i < m_contacts.size(); ++i) {
            const Utils::CArray<Msg::CContactNumber>& numbers = m_contacts[i].contact.numberList;
            for (unsigned int n = 0; n < numbers.GetSize(); ++n) {
                const int match = CompareNumber(ToStd(numbers[n].data), handle, numeric);
                if (match == 1)
                    return static_cast<int>(i);
                // An ending is only remembered, because a later contact may still match with the
                // whole number; the first one remembered is the answer if none does.
                if (match == 2 && suffix < 0)
                    suffix = static_cast<int>(i);
            }
        }
        return suffix;
    }
    // The index is rebuilt at the first look-up after a change and not at the change itself, so
    // loading many contacts in a row costs a single rebuild.
    if (m_bIndexDirty)
        RebuildIndex();
    // A URI match wins over a number match. Handle 200 finds the contact whose URI begins with 200
    // and an at sign, even if another contact has 200 as a number.
    auto byUri = m_uriIndex.find(handle);
    if (byUri != m_uriIndex.end())
        return byUri->second;
    return FindByNumberInIndex(handle, numeric);
}

int CContactManager::FindContactFromExtension(Utils::CStringW extension)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (extension.IsEmpty())
        return -1;
    const std::wstring text = ToStd(extension);
    const bool numeric = extension.IsNumeric();
    for (size_t i = 0; i < m_contacts.size(); ++i) {
        const Utils::CArray<Msg::CContactNumber>& numbers = m_contacts[i].contact.numberList;
        // The first contact that matches at all is taken, whether by the whole number or by its
        // ending. With "5551234" at position 0 and "234" at position 1, extension "234" gives 0,
        // where the handle look-up would give 1.
        for (unsigned int n = 0; n < numbers.GetSize(); ++n)
            if (CompareNumber(ToStd(numbers[n].data), text, numeric) != 0)
                return static_cast<int>(i);
    }
    return -1;
}

// ---- changes ---------------------------------------------------------------------------------

eReturnCode CContactManager::AddContact(Msg::CContact& contact)
{
    Log().DebugH(kLogCategory, L"in CContactManager::AddContact\n");
    auto [source, name] = Source();
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    // An id the cache knows makes this an update. UpdateContact in turn comes here for an id it
    // cannot find, so callers may use either method for both cases.
    if (contact.id >= 1 && FindContact(contact.id) >= 0)
        return UpdateContact(contact);
    // Stamped before the source is called, so a report that the source sends during the operation
    // already finds the new time.
    MarkLocalChange();
    const eReturnCode result = source->AddContact(contact);
    if (!Succeeded(result))
        return result;
    int cacheId = 0;
    // From here contact.id is read as the source's id, which the source may have set in
    // AddContact. The caller's object keeps that id, while both events carry the cache id.
    AddCachedContact(name, contact, cacheId);
    // Two events follow one change: the first carries only the cache id, the second the whole
    // contact.
    Msg::CContactListUpdatedEvent listEvent;
    listEvent.addedContacts.Add(cacheId);
    SendEvent(&listEvent);
    Msg::CContactsAddedEvent added;
    Msg::CContact copy = contact;
    copy.id = cacheId;
    added.contacts.Add(copy);
    SendEvent(&added);
    return result;
}

eReturnCode CContactManager::UpdateContact(Msg::CContact& contact)
{
    // The ids are exchanged in a copy, so the caller's contact keeps its cache id.
    Msg::CContact working = contact;
    auto [source, name] = Source();
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    int cacheId = 0;
    {
        std::unique_lock<std::recursive_mutex> guard(m_lock);
        const int index = FindContact(contact.id);
        if (index < 0) {
            // AddContact calls the source, so the lock is released first; the guard would
            // otherwise stay held through that call.
            guard.unlock();
            return AddContact(contact);
        }
        // The source knows the contact only by its own id, so the cache id is replaced before the
        // call.
        working.id = m_contacts[index].contact.id;
        cacheId = m_contacts[index].id;
    }
    MarkLocalChange();
    const eReturnCode result = source->UpdateContact(working);
    if (!Succeeded(result))
        return result;
    // If the entry disappeared while the source worked, this stores it again under a new cache id.
    // cacheId is set by the call, so the events name the entry that really exists.
    UpdateCachedContact(name, working, cacheId);
    Msg::CContactListUpdatedEvent listEvent;
    listEvent.updatedContacts.Add(cacheId);
    SendEvent(&listEvent);
    Msg::CContactsUpdatedEvent updated;
    // Back to the cache id, the one that receivers of the event can use.
    working.id = cacheId;
    updated.contacts.Add(working);
    SendEvent(&updated);
    return result;
}

// Passes the contact to the source as it stands: contact.id is not translated, the cache is not
// changed and no event is sent. The first argument is not used.
eReturnCode CContactManager::UpdateContact(Utils::CStringW, Msg::CContact& contact)
{
    if (!m_bContactsEnabled || !m_bFavorEnabled)
        return eRC_CONTACTS_DISABLED;
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    MarkLocalChange();
    return source->UpdateContact(contact);
}

eReturnCode CContactManager::DeleteContact(int cacheId)
{
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    int sourceId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const int index = FindContact(cacheId);
        if (index < 0) {
            Log().DebugH(kLogCategory, L"Invalid contact ID in CContactManager::DeleteContact: %d.\n", cacheId);
            return eRC_NO_SUCH_CONTACT;
        }
        const Msg::CContact& stored = m_contacts[index].contact;
        // The source's id is copied out under the lock, since the reference to the stored contact
        // must not be used after it is released.
        sourceId = stored.id;
        Log().DebugH(kLogCategory, L"Deleting contact: %d (%ls, %ls [%ls]).\n", cacheId, Text(stored.lastName),
                     Text(stored.firstName), Text(stored.URI));
    }
    MarkLocalChange();
    const eReturnCode result = source->DeleteContact(sourceId);
    if (!Succeeded(result))
        return result;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Another thread may have changed the cache while the source worked.
    const int index = FindContact(cacheId);
    // If the entry is already gone, no second event is sent, but the source's result is still
    // returned.
    if (index >= 0) {
        RemoveEntry(index);
        Msg::CContactListUpdatedEvent listEvent;
        listEvent.deletedContacts.Add(cacheId);
        listEvent.contactid = cacheId;
        SendEvent(&listEvent);
    }
    return result;
}

eReturnCode CContactManager::DeleteAllContacts()
{
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    Log().DebugH(kLogCategory, L"Deleting all contacts\n");
    // While this is set, the update thread drops refreshes, so it does not load contacts that the
    // source is just deleting.
    m_bDeleteAllInProgress = true;
    const eReturnCode result = source->DeleteAllContacts();
    m_bDeleteAllInProgress = false;
    if (!Succeeded(result))
        return result;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Msg::CContactListUpdatedEvent listEvent;
    // The cache ids are collected before the clear, as the event has to name the entries that
    // disappear.
    for (const CContactContainer& entry : m_contacts)
        listEvent.deletedContacts.Add(entry.id);
    m_contacts.clear();
    m_bIndexDirty = true;
    SendEvent(&listEvent);
    return result;
}

eReturnCode CContactManager::FavorContact(int cacheId, bool favor)
{
    int sourceId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const int index = FindContact(cacheId);
        // The switches are tested before the index, so with contacts or favourites disabled even
        // an unknown id gives the disabled result.
        if (!m_bContactsEnabled || !m_bFavorEnabled)
            return eRC_CONTACTS_DISABLED;
        if (index < 0) {
            Log().DebugH(kLogCategory, L"Invalid contact ID in CContactManager::FavorContact: %d.\n", cacheId);
            return eRC_NO_SUCH_CONTACT;
        }
        const Msg::CContact& stored = m_contacts[index].contact;
        sourceId = stored.id;
        Log().DebugH(kLogCategory, L"Favor contact: %d (%ls, %ls [%ls]).\n", cacheId, Text(stored.lastName),
                     Text(stored.firstName), Text(stored.URI));
    }
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    const eReturnCode result = source->FavorContact(sourceId, favor);
    if (result != eRC_SUCCESS)
        Log().DebugH(kLogCategory, L"CContactManager::FavorContact: FavorContact failed.\n");
    // The cached entry is not changed here and no event is sent; the caller only gets the source's
    // answer.
    return result;
}

eReturnCode CContactManager::FavorContact(Utils::CStringW stringId, bool favor, bool personal)
{
    if (!m_bContactsEnabled || !m_bFavorEnabled)
        return eRC_CONTACTS_DISABLED;
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    Log().DebugH(kLogCategory, L"Favor contact: %ls %d.\n", Text(stringId), favor ? 1 : 0);
    // The text id goes to the source unchanged, without a look-up in the cache, so it can name a
    // contact that is not cached.
    const eReturnCode result = source->FavorContact(stringId, favor, personal);
    if (result != eRC_SUCCESS)
        Log().DebugH(kLogCategory, L"CContactManager::FavorContact: FavorContact failed.\n");
    return result;
}

eReturnCode CContactManager::GetContactDataRules(Msg::CContactDataRules& rules)
{
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr)
        return eRC_REMOTE_DATA_INTERFACE_DOWN;
    source->GetContactDataRules(rules);
    return eRC_SUCCESS;
}

// ---- searches --------------------------------------------------------------------------------

eReturnCode CContactManager::SearchContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams const& params,
                                            int maximum, int searchRequestId)
{
    results.RemoveAll();
    if (!m_bContactsEnabled)
        return eRC_CONTACTS_DISABLED;
    // The maximum is either positive or -1, which stands for no limit.
    if (maximum == 0 || maximum < -1)
        return eRC_INVALID_ARGUMENT;
    FindContacts(results, params, maximum);
    if (maximum > 0) {
        // The cache is searched first and the source gets only the room that is left. With a
        // maximum of 10 and 4 cached hits it is asked for 6; with 10 cached hits it is not asked.
        maximum -= static_cast<int>(results.GetSize());
        if (maximum <= 0)
            return eRC_SUCCESS;
    }
    eReturnCode result = eRC_SUCCESS;
    if (IContactDataAdaptor* source = Source().first) {
        result = source->SearchContacts(results, params, maximum, searchRequestId);
        // A source that cannot search is no error, because the hits from the cache still count.
        if (result == eRC_METHOD_NOT_SUPPORTED)
            result = eRC_SUCCESS;
    }
    // Only a plain success with no hits becomes "no such contact". Accepted for later is passed on
    // even with an empty list, since its results are still to come.
    if (result == eRC_SUCCESS && results.GetSize() == 0)
        return eRC_NO_SUCH_CONTACT;
    return result;
}

void CContactManager::FindContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams params, int maximum)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Without this, empty criteria would go on to the number comparison with an empty number.
    if (params.IsEmpty())
        return;
    // The criteria are put in lower case once before the loop and the contact's fields inside it,
    // so the case of letters does not matter.
    const std::wstring uri = Lower(params.uri);
    const std::wstring name = Lower(params.name);
    const std::wstring firstName = Lower(params.firstName);
    const std::wstring lastName = Lower(params.lastName);
    // A number as the only criterion is matched against the contacts' numbers as the handle
    // look-up matches them, instead of letting every contact through.
    const bool byNumber = uri.empty() && name.empty() && firstName.empty() && lastName.empty();
    const std::wstring number = ToStd(params.number);
    const bool numericNumber = params.number.IsNumeric();
    for (const CContactContainer& entry : m_contacts) {
        if (maximum >= 1 && static_cast<int>(results.GetSize()) >= maximum)
            break;
        const Msg::CContact& contact = entry.contact;
        if (byNumber) {
            bool found = false;
            // The loop ends at the first number that fits. An ending is enough, so "234" finds a
            // contact with the number "5551234".
            for (unsigned int n = 0; n < contact.numberList.GetSize() && !found; ++n)
                found = CompareNumber(ToStd(contact.numberList[n].data), number, numericNumber) != 0;
            if (!found)
                continue;
        } else {
            const std::wstring first = Lower(contact.firstName);
            const std::wstring last = Lower(contact.lastName);
            // Every criterion given has to hold, each as the beginning of its field. The name may
            // begin either the first or the last name, so "an" finds "Anna" in one field or
            // "Andersen" in the other. The number plays no part in this branch.
            if (!uri.empty() && !BeginsWith(Lower(contact.URI), uri))
                continue;
            if (!name.empty() && !BeginsWith(first, name) && !BeginsWith(last, name))
                continue;
            if (!firstName.empty() && !BeginsWith(first, firstName))
                continue;
            if (!lastName.empty() && !BeginsWith(last, lastName))
                continue;
        }
        Msg::CContact copy = HandOut(entry);
        // The kind comes from the name of the source that the entry was stored under, not from the
        // source that is set now.
        copy.dataSource = SourceKind(entry.sourceName);
        copy.hasDataSource = true;
        results.Add(copy);
    }
}

eReturnCode CContactManager::SearchDirectories(Utils::CArray<Msg::CContact>& results, Utils::CStringW directory,
                                               CDirectorySearchParams const& params, int maximum)
{
    // Results are appended to what the caller already has, so the earlier count is needed to
    // charge only the new ones against the maximum.
    const int before = static_cast<int>(results.GetSize());
    if (!m_bContactsEnabled) {
        Log().DebugH(kLogCategory, L"SearchDirectories not enabled.\n");
        return eRC_SUCCESS;
    }
    if (maximum == 0 || maximum < -1) {
        Log().DebugH(kLogCategory,
                     L"SearchDirectories result set already full. Can't accomodate directory data\n");
        return eRC_SUCCESS;
    }
    // An empty name or "all" selects every directory.
    const bool specific = !directory.IsEmpty() && directory != Utils::CStringW(L"all");
    std::vector<IDirectoryDataAdaptor*> sources;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The list is copied so that the directories can be searched without m_lock, and a
        // directory added or removed meanwhile does not disturb the loop.
        sources = m_directorySources;
    }
    int allowance = maximum;
    for (IDirectoryDataAdaptor* source : sources) {
        if (allowance < 1)
            break;
        if (specific && source->GetDirectoryName() != directory)
            continue;
        source->SearchDirectory(results, params, allowance);
        // With a maximum of 20 and 5 earlier results, a directory that adds 12 leaves 17 in the
        // list, so the next one may add 20 - (17 - 5) = 8.
        allowance = maximum - (static_cast<int>(results.GetSize()) - before);
        if (specific)
            break;
    }
    // Decided by the whole list, so results that the caller brought along also make this a
    // success.
    return results.GetSize() > 0 ? eRC_SUCCESS : eRC_NO_SUCH_CONTACT;
}

} // namespace Contacts

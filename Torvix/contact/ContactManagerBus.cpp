// The contact manager's bus side: requests and status events, the refresh of the cache from the
// contact source, and the source's callbacks.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"
#include "message/signal/SignalMessages.h"

namespace Contacts {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text)
{
    const wchar_t* raw = static_cast<const wchar_t*>(text);
    return raw != nullptr ? raw : L"";
}
Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

// Contacts go out in events of at most kEventBatch each, in the order given.
template <typename Event>
void SendInBatches(CContactManager& manager, const std::vector<Msg::CContact>& contacts)
{
    Event event;
    for (size_t i = 0; i < contacts.size(); ++i) {
        event.contacts.Add(contacts[i]);
        if (static_cast<int>(event.contacts.GetSize()) == CContactManager::kEventBatch || i + 1 == contacts.size()) {
            manager.SendEvent(&event);
            event.contacts.RemoveAll();
        }
    }
}

} // namespace

// The messages the listener takes, by category and type id, with their handlers.
struct CContactManager::CBusRows
    : Bus::CDispatch<
        CContactManager, Bus::On<Msg::CGetContactListRequest, &CContactManager::ProcessGetContactListRequest>,
        Bus::On<Msg::CGetContactRequest, &CContactManager::ProcessGetContactRequest>,
        Bus::On<Msg::CAddContactRequest, &CContactManager::ProcessAddContactRequest>,
        Bus::On<Msg::CChangeContactRequest, &CContactManager::ProcessChangeContactRequest>,
        Bus::On<Msg::CDeleteContactRequest, &CContactManager::ProcessDeleteContactRequest>,
        Bus::On<Msg::CDeleteAllContactsRequest, &CContactManager::ProcessDeleteAllContactsRequest>,
        Bus::On<Msg::CFavorContactRequest, &CContactManager::ProcessFavorContactRequest>,
        Bus::On<Msg::CSearchContactsRequest, &CContactManager::ProcessSearchContactsRequest>,
        Bus::On<Msg::CFetchContactDetailsRequest, &CContactManager::ProcessFetchContactDetailsRequest>,
        Bus::On<Msg::CRefreshContactsEvent, &CContactManager::ProcessRefreshContactsEvent>,
        Bus::On<Msg::CWatchedContactsEvent, &CContactManager::ProcessWatchedContactsEvent>,
        Bus::On<Msg::CLoginStatusEvent, &CContactManager::ProcessLoginStatusEvent>,
        Bus::On<Msg::CRemoteDataDownloadEndedEvent, &CContactManager::ProcessRemoteDataDownloadEndedEvent>,
        Bus::On<Msg::CSignalingServiceStatusEvent, &CContactManager::ProcessSignalingServiceStatusEvent>> {};

bool CContactManager::TakesBroadcast(int category, int type) { return CBusRows::Handles(category, type); }

void CContactManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    int loginMode = -1;
    if (Configuration().GetParameter(Config::eLoginMode, loginMode, true) != 0)
        loginMode = -1;
    // Under shared control the controlling endpoint answers; we stay silent.
    if (loginMode == 2)
        return;
    CBusRows::Deliver(*this, message, Bus::kSilent);
}

void CContactManager::SendEvent(Msg::CBaseMessage* event)
{
    if (event != nullptr)
        CCoreMsgManager::Instance()->PutMessage(event, 0);
}

void CContactManager::SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response)
{
    if (request == nullptr || response == nullptr)
        return;
    response->clientId = request->clientId;
    response->requestId = request->requestId;
    response->sourceQueueId = request->sourceQueueId;
    CCoreMsgManager::Instance()->PutResponse(response);
}

// ---- requests --------------------------------------------------------------------------------

void CContactManager::ProcessGetContactListRequest(Msg::CGetContactListRequest* request)
{
    Log().DebugH(kLogCategory, L"in CContactManager::ProcessGetContactListRequest\n");
    Msg::CGetContactListResponse response;
    response.statusCode = GetContacts(response.list, 0, 0);
    SendResponse(request, &response);
}

void CContactManager::ProcessGetContactRequest(Msg::CGetContactRequest* request)
{
    Msg::CGetContactResponse response;
    response.contact.id = request->id;
    if (GetContact(response.contact, request->details) != eRC_SUCCESS)
        response.contact.id = -1;
    response.statusCode = eRC_SUCCESS;
    SendResponse(request, &response);
}

void CContactManager::ProcessAddContactRequest(Msg::CAddContactRequest* request)
{
    Msg::CAddContactResponse response;
    response.statusCode = AddContact(request->contact);
    SendResponse(request, &response);
}

void CContactManager::ProcessChangeContactRequest(Msg::CChangeContactRequest* request)
{
    Msg::CChangeContactResponse response;
    response.statusCode = UpdateContact(request->contact);
    SendResponse(request, &response);
}

void CContactManager::ProcessDeleteContactRequest(Msg::CDeleteContactRequest* request)
{
    Msg::CDeleteContactResponse response;
    response.statusCode = DeleteContact(request->id);
    SendResponse(request, &response);
}

void CContactManager::ProcessDeleteAllContactsRequest(Msg::CDeleteAllContactsRequest* request)
{
    Msg::CDeleteAllContactsResponse response;
    response.statusCode = DeleteAllContacts();
    SendResponse(request, &response);
}

void CContactManager::ProcessFavorContactRequest(Msg::CFavorContactRequest* request)
{
    Msg::CFavorContactResponse response;
    if (request->stringId.IsEmpty())
        response.statusCode = FavorContact(request->id, request->favor);
    else
        response.statusCode = FavorContact(request->stringId, request->favor, request->isPersonal);
    SendResponse(request, &response);
}

void CContactManager::ProcessFetchContactDetailsRequest(Msg::CFetchContactDetailsRequest* request)
{
    Msg::CFetchContactDetailsResponse response;
    if (request->ids.GetSize() == 0) {
        response.statusCode = eRC_INVALID_ARGUMENT;
    } else if (IContactDataAdaptor* source = Source().first) {
        response.statusCode = source->GetContactById(request->ids);
        if (response.statusCode != eRC_SUCCESS)
            Log().DebugH(kLogCategory,
                         L"CContactManager::ProcessFetchContactDetailsRequest: FetchContactDetails failed.\n");
    } else {
        response.statusCode = eRC_REMOTE_DATA_INTERFACE_DOWN;
    }
    SendResponse(request, &response);
}

void CContactManager::ProcessSearchContactsRequest(Msg::CSearchContactsRequest* request)
{
    Msg::CSearchContactsResponse response;
    CContactSearchParams params;
    params.name = request->name;
    params.firstName = request->firstName;
    params.lastName = request->lastName;
    params.number = request->number;
    int maximum = request->hasCount ? request->count : -1;
    eReturnCode result = eRC_SUCCESS;
    const Utils::CStringW& directory = request->directoryType;
    if (directory.IsEmpty() || directory == Utils::CStringW(L"all")) {
        params.searchAllSources = true;
        result = SearchContacts(response.results, params, maximum, request->searchRequestId);
    }
    if (maximum > 0) {
        maximum -= static_cast<int>(response.results.GetSize());
        if (maximum < 1) {
            response.statusCode = result;
            response.searchRequestId = request->searchRequestId;
            SendResponse(request, &response);
            return;
        }
    }
    if (!directory.IsEmpty()) {
        CDirectorySearchParams directoryParams;
        directoryParams.firstName = request->firstName;
        directoryParams.lastName = request->lastName;
        directoryParams.name = request->name;
        result = SearchDirectories(response.results, directory, directoryParams, maximum);
    }
    response.statusCode = result;
    response.searchRequestId = request->searchRequestId;
    SendResponse(request, &response);
}

// ---- status events ---------------------------------------------------------------------------

void CContactManager::ProcessRefreshContactsEvent()
{
    if (m_bPrimaryControllerActive)
        UpdateContacts();
}

void CContactManager::ProcessLoginStatusEvent(Msg::CLoginStatusEvent* event)
{
    m_bLoggedIn = event->registered;
    if (m_bLoggedIn)
        m_bUpdateNeeded = true;
    if (m_bRDXTimerRunning) {
        Msg::CRDXCacheTimerEvent timerEvent;
        timerEvent.enableSoftkey = false;
        timerEvent.timerState = Msg::eTIMER_STATE_STOPPED;
        SendEvent(&timerEvent);
    }
    if (!m_bLoggedIn) {
        ClearCache();
        m_bModifyAllowed = false;
    }
    if (!event->userName.IsEmpty() && !event->prevUserName.IsEmpty() && event->userName != event->prevUserName &&
        Utils::CURI(event->userName).GetHandle() != Utils::CStringW(L"anonymous") && !m_bPrimaryControllerActive)
        m_bUserChanged = true;
}

void CContactManager::ProcessRemoteDataDownloadEndedEvent(Msg::CRemoteDataDownloadEndedEvent* event)
{
    if (event->type == Utils::CStringW(L"EndpointInfo") && event->statusCode == 0 && m_bLoggedIn && m_bKelvaneEnv)
        m_bUpdateNeeded = true;
    if (event->type == Utils::CStringW(L"ContactsList") && event->statusCode == 0)
        m_bModifyAllowed = true;
}

void CContactManager::ProcessSignalingServiceStatusEvent(Msg::CSignalingServiceStatusEvent* event)
{
    Log().DebugH(kLogCategory, L"in ProcessSignalingServiceStatusEvent: m_bPrimaryControllerActive = %d\n",
                 m_bPrimaryControllerActive ? 1 : 0);
    m_bPrimaryControllerActive = event->primary;
}

void CContactManager::ProcessFeatureSetDiscoveredEvent(Msg::CFeatureSetDiscovered* event)
{
    if (event == nullptr)
        return;
    const bool kelvane = event->featureSetFound;
    Log().DebugH(kLogCategory, L"ProcessFeatureSetDiscoveredEvent: m_bKelvaneEnv = %ls.\n",
                 kelvane ? L"true" : L"false");
    m_bKelvaneEnv = kelvane;
    if (kelvane) {
        Configuration().SetParameter(Config::ePreviouslyInZTF, true);
        m_bUserChanged = false;
        return;
    }
    if (m_bUserChanged.exchange(false))
        DeleteAllContacts();
    bool previously = false;
    if (Configuration().GetParameter(Config::ePreviouslyInZTF, previously, true) != 0)
        previously = false;
    if (!previously)
        m_bUpdateNeeded = true;
}

// ---- refresh and cache -----------------------------------------------------------------------

void CContactManager::SendRemoteDataDownloadEvent(bool started, eReturnCode code)
{
    if (started) {
        Msg::CRemoteDataDownloadStartedEvent event;
        event.type = L"ContactsList";
        SendEvent(&event);
    } else {
        Msg::CRemoteDataDownloadEndedEvent event;
        event.type = L"ContactsList";
        event.statusCode = code;
        SendEvent(&event);
    }
}

void CContactManager::SendContactManagementEvent(bool enabled)
{
    Msg::CContactManagementEvent event;
    event.isEnabled = enabled;
    SendEvent(&event);
}

void CContactManager::UpdateContacts()
{
    IContactDataAdaptor* source = Source().first;
    if (source == nullptr) {
        m_bUpdateNeeded = true;
        return;
    }
    SendRemoteDataDownloadEvent(true, eRC_SUCCESS);
    Utils::CArray<Msg::CContact> download;
    const eReturnCode result = source->GetContacts(download, 0, -1);
    if (result != eRC_SUCCESS) {
        if (m_bRDXTimerRunning)
            return;
        Log().Error(kLogCategory, L"Download of contact list from the remote data source failed.\n");
        SendRemoteDataDownloadEvent(false, result);
        SendContactManagementEvent(result == eRC_REMOTE_FUNCTION_NOT_SUPPORTED);
        ClearCache();
        return;
    }
    // Read before the lock, like every call to the source.
    Msg::CContactDataRules rules;
    source->GetContactDataRules(rules);

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Log().DebugH(kLogCategory, L"Number of downloaded contact records: %d.\n", static_cast<int>(download.GetSize()));
    const Utils::CStringW name = m_dataSource.name;
    Msg::CContactListUpdatedEvent listEvent;

    std::unordered_set<int> downloadedIds;
    for (unsigned int i = 0; i < download.GetSize(); ++i)
        downloadedIds.insert(download[i].id);
    std::vector<CContactContainer> kept;
    kept.reserve(m_contacts.size());
    for (CContactContainer& entry : m_contacts) {
        if (entry.sourceName == kWatchedSourceName ||
            (entry.sourceName == name && downloadedIds.count(entry.contact.id) != 0)) {
            kept.push_back(std::move(entry));
            continue;
        }
        listEvent.deletedContacts.Add(entry.id);
        Log().DebugH(kLogCategory, L"Deleting contact: %d (%ls, %ls [%ls]).\n", entry.id, Text(entry.contact.lastName),
                     Text(entry.contact.firstName), Text(entry.contact.URI));
    }
    m_contacts.swap(kept);
    m_bIndexDirty = true;

    // Entries of this source by source id, so that the merge stays linear.
    std::unordered_map<int, size_t> bySourceId;
    // Only this source's: a watched person's id counts from 1 as well, and must not take a
    // downloaded contact's place.
    for (size_t i = 0; i < m_contacts.size(); ++i)
        if (m_contacts[i].sourceName == name && m_contacts[i].contact.id >= 1)
            bySourceId.emplace(m_contacts[i].contact.id, i);

    std::vector<Msg::CContact> added;
    std::vector<Msg::CContact> updated;
    for (unsigned int i = 0; i < download.GetSize(); ++i) {
        Msg::CContact contact = download[i];
        auto found = contact.id >= 1 ? bySourceId.find(contact.id) : bySourceId.end();
        if (found != bySourceId.end()) {
            CContactContainer& entry = m_contacts[found->second];
            // The image and ring tone are local: they never come from the source, so they take
            // no part in telling whether the contact changed.
            contact.ringToneFilePath = entry.contact.ringToneFilePath;
            contact.imageFilePath = entry.contact.imageFilePath;
            contact.id = entry.contact.id;
            if (entry.contact != contact) {
                Log().DebugH(kLogCategory, L"Updating contact: %ls.\n", Text(contact.URI));
                entry.contact = contact;
                listEvent.updatedContacts.Add(entry.id);
                contact.id = entry.id;
                updated.push_back(contact);
            }
            continue;
        }
        Log().DebugH(kLogCategory, L"Adding contact: %ls.\n", Text(contact.URI));
        CContactContainer entry;
        entry.id = m_nNextContactId++;
        entry.sourceName = name;
        entry.contact = contact;
        m_contacts.push_back(entry);
        if (contact.id >= 1)
            bySourceId.emplace(contact.id, m_contacts.size() - 1);
        listEvent.addedContacts.Add(entry.id);
        contact.id = entry.id;
        added.push_back(contact);
    }
    download.RemoveAll();

    if (listEvent.deletedContacts.GetSize() > 0 || listEvent.updatedContacts.GetSize() > 0 ||
        listEvent.addedContacts.GetSize() > 0)
        SendEvent(&listEvent);
    SendInBatches<Msg::CContactsAddedEvent>(*this, added);
    SendInBatches<Msg::CContactsUpdatedEvent>(*this, updated);

    if (rules != m_dataSource.rules) {
        m_dataSource.rules = rules;
        Msg::CContactDataRulesUpdatedEvent rulesEvent;
        rulesEvent.rules = rules;
        SendEvent(&rulesEvent);
    }
    SendRemoteDataDownloadEvent(false, eRC_SUCCESS);
    SendContactManagementEvent(true);
}

void CContactManager::ClearCache()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Msg::CContactListUpdatedEvent listEvent;
    std::vector<CContactContainer> watched;
    for (CContactContainer& entry : m_contacts) {
        if (entry.sourceName == kWatchedSourceName)
            watched.push_back(std::move(entry));
        else
            listEvent.deletedContacts.Add(entry.id);
    }
    m_contacts.swap(watched);
    m_bIndexDirty = true;
    // The watched ones keep their ids, so the next id stays above them.
    int next = 1;
    for (const CContactContainer& entry : m_contacts)
        next = std::max(next, entry.id + 1);
    m_nNextContactId = next;
    if (listEvent.deletedContacts.GetSize() > 0)
        SendEvent(&listEvent);
}

void CContactManager::ProcessWatchedContactsEvent(Msg::CWatchedContactsEvent* event)
{
    // Each address once, bounded; an entry without an address has nothing to watch.
    std::vector<Msg::CContact> wanted;
    std::unordered_set<std::wstring> seen;
    for (unsigned int i = 0; i < event->contacts.GetSize() && wanted.size() < kMaxWatchedContacts; ++i) {
        Msg::CContact contact = event->contacts[i];
        const std::wstring uri = contact.URI.GetBuffer() != nullptr ? contact.URI.GetBuffer() : L"";
        if (uri.empty() || !seen.insert(uri).second)
            continue;
        contact.id = static_cast<int>(wanted.size()) + 1;
        contact.isBuddy = true;
        contact.properties.RemoveAll();
        Msg::CProperty mark;
        mark.name = kWatchedProperty;
        mark.value = L"true";
        contact.properties.Add(mark);
        wanted.push_back(contact);
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<CContactContainer> others;
    std::vector<Msg::CContact> before;
    for (CContactContainer& entry : m_contacts) {
        if (entry.sourceName == kWatchedSourceName)
            before.push_back(entry.contact);
        else
            others.push_back(entry);
    }
    if (before.size() == wanted.size() && std::equal(before.begin(), before.end(), wanted.begin()))
        return;
    Log().DebugH(kLogCategory, L"Watched contacts: %d (were %d).\n", static_cast<int>(wanted.size()),
                 static_cast<int>(before.size()));
    Msg::CContactListUpdatedEvent listEvent;
    for (const CContactContainer& entry : m_contacts)
        if (entry.sourceName == kWatchedSourceName)
            listEvent.deletedContacts.Add(entry.id);
    m_contacts.swap(others);
    std::vector<Msg::CContact> added;
    for (const Msg::CContact& contact : wanted) {
        CContactContainer entry;
        entry.id = m_nNextContactId++;
        entry.sourceName = kWatchedSourceName;
        entry.contact = contact;
        m_contacts.push_back(entry);
        listEvent.addedContacts.Add(entry.id);
        Msg::CContact copy = contact;
        copy.id = entry.id;
        added.push_back(copy);
    }
    m_bIndexDirty = true;
    SendEvent(&listEvent);
    SendInBatches<Msg::CContactsAddedEvent>(*this, added);
}

// ---- the contact source's callbacks ----------------------------------------------------------

void CContactManager::OnContactsUpdated()
{
    if (!m_bLoggedIn)
        return;
    const long long now = Now();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const long long last = m_dataSource.lastLocalChange;
    if (last < 0 || now - last >= kEchoWindowSeconds) {
        m_bUpdateNeeded = true;
        return;
    }
    // The echo of our own change: taken once, so that a second report does refresh.
    m_dataSource.lastLocalChange = -1;
}

void CContactManager::OnSearchResultList(Utils::CArray<Msg::CContact> results, int searchRequestId, int resultCount)
{
    if (!m_bLoggedIn)
        return;
    std::vector<bool> known(results.GetSize(), false);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (unsigned int i = 0; i < results.GetSize(); ++i) {
            Msg::CContact& result = results[i];
            result.id = -1;
            for (const CContactContainer& entry : m_contacts) {
                if (entry.contact.stringId == result.stringId) {
                    result.id = entry.id;
                    known[i] = true;
                }
            }
        }
    }
    Msg::CContactsSearchEvent searchEvent;
    searchEvent.results = results;
    searchEvent.searchRequestId = searchRequestId;
    searchEvent.resultCount = resultCount;
    SendEvent(&searchEvent);
    for (unsigned int i = 0; i < results.GetSize(); ++i) {
        if (!known[i] || results[i].group.Find(L"Personal") >= 0)
            continue;
        Msg::CGetUserPresentityRequest presentity;
        presentity.userId.Add(results[i].userId);
        SendEvent(&presentity);
    }
}

} // namespace Contacts

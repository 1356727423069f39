// The user's contact list on the profile server: its download into the core's contact records, the
// map that gives every server contact a small id until the next download, the changes sent to the
// server, and the cache of changes that could not be sent ("ContactCache.xml"), replayed later.

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include <unistd.h>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/File.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "contact/ContactManager.h"
#include "bus/CoreMsgManager.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr const wchar_t* kContactCacheFile = L"ContactCache.xml";
constexpr const wchar_t* kAddRequest = L"AddContactRequest";
constexpr const wchar_t* kUpdateRequest = L"UpdateContactRequest";
constexpr const wchar_t* kDeleteRequest = L"DeleteContactRequest";
constexpr const wchar_t* kDeleteAllRequest = L"DeleteAllContactRequest";
// A cache file larger than this was not written by us.
constexpr size_t kMaxContactCacheBytes = 4 * 1024 * 1024;
// The server allows 250 contacts; a list many times longer is cut here, so that the map and its
// linear look-ups stay small whatever the server sends.
constexpr unsigned int kMaxDownloadedContacts = 2000;

// A null buffer is turned into an empty string, since std::string must not be built from a null
// pointer.
std::string Narrow(const Utils::CStringW& text)
{
    const Utils::CStringA bytes = Utils::UnicodeToUTF8(text.GetBuffer());
    return bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "";
}

// Trims characters below code 33 from both ends.
Utils::CStringW TrimBlank(const Utils::CStringW& text)
{
    // The two ends cannot cross: a text made of blanks alone stops with start equal to end and
    // gives an empty string.
    int start = 0;
    int end = text.GetLength();
    while (start < end && text[start] < 33)
        ++start;
    while (end > start && text[end - 1] < 33)
        --end;
    return text.Mid(start, end - start);
}

// Decides which failures make a change worth keeping for replay. Any other failure goes back to
// the caller and nothing is cached.
bool IsCachingResult(eReturnCode code)
{
    return code == RDX::kRC_GenericError || code == CRDXDataAdaptor::kRC_NotSent || code == CRDXDataAdaptor::kRC_Cached;
}

Utils::CStringW Now()
{
    return Utils::CStringW(std::to_wstring(static_cast<long long>(std::time(nullptr))).c_str());
}

// InstanceIfExists may return null, and the message is then dropped without a report.
void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::InstanceIfExists())
        bus->PutMessage(&message, 0);
}

void PostCacheTimer(bool enableSoftkey, Msg::etTIMER_STATE state)
{
    Msg::CRDXCacheTimerEvent event;
    event.enableSoftkey = enableSoftkey;
    event.timerState = state;
    Post(event);
}

// Removes every entry equal in all fields to an earlier one; the earlier one stays.
void RemoveDuplicates(Utils::CArray<Msg::CContactCache>& entries)
{
    // After a removal the next entry moves into position i, so i is not advanced. A, B, A becomes
    // A, B, and the order of the entries kept does not change, which matters because they are
    // replayed in that order.
    for (unsigned int i = 1; i < entries.GetSize();) {
        bool duplicate = false;
        for (unsigned int j = 0; j < i && !duplicate; ++j)
            duplicate = entries[j] == entries[i];
        if (duplicate)
            entries.RemoveAt(i);
        else
            ++i;
    }
}
} // namespace

// ---- the download and the map

eReturnCode CRDXDataAdaptor::GetContacts(Utils::CArray<Msg::CContact>& contacts, int, int)
{
    // Held for the whole download, so that no change can look up ids while the map is being
    // rebuilt. Ids given out earlier stop being valid here, and if the request fails the map and
    // the list stay empty.
    Utils::CSyncAutoLock guard(m_lock);
    m_contactMap.RemoveAll();
    m_nNextContactId = 1;
    const Utils::CStringW user = UserName();
    Log().Debug(kLogCategory, L"GetContacts(account= %ls).\n", user.GetBuffer());
    contacts.RemoveAll();

    GetContactListRequest request;
    request.Handle = user;
    // On the heap: a long list does not belong on a caller's stack.
    auto answer = std::make_unique<GetContactListResponse>();
    const eReturnCode code = SendRequest(request, answer.get());
    if (code != eRC_SUCCESS) {
        if (m_bRDXTimerRunning)
            PostCacheTimer(false, Msg::eTIMER_STATE_RUNNING);
        return code;
    }

    unsigned int count = answer->Contacts.GetSize();
    if (count > kMaxDownloadedContacts) {
        Log().Error(kLogCategory, L"GetContacts: the server listed %u contacts; only the first %u are taken.\n", count,
                    kMaxDownloadedContacts);
        count = kMaxDownloadedContacts;
    }
    Utils::CArray<Utils::CStringW> emptyGroups;
    for (unsigned int i = 0; i < count; ++i) {
        const CRDXContact& record = answer->Contacts[i];
        // A group without members comes as a record that names only its group.
        if (record.Address.IsEmpty() && record.Name.IsEmpty() && record.Alias.IsEmpty() &&
            record.ContactPhones.GetSize() == 0 && !record.Group.IsEmpty() && record.Group != L"top") {
            // Several records may name the same empty group; it is listed once.
            if (emptyGroups.Find(record.Group) < 0)
                emptyGroups.Add(record.Group);
            continue;
        }
        Msg::CContact contact;
        if (!ParseContact(record, contact))
            continue;
        if (!contact.group.IsEmpty() && contact.firstName.IsEmpty() && contact.lastName.IsEmpty() &&
            contact.URI.IsEmpty()) {
            if (emptyGroups.Find(contact.group) < 0)
                emptyGroups.Add(contact.group);
        } else {
            contacts.Add(contact);
        }
    }
    // A group that holds a contact of the same list is not empty, whatever else the list says.
    for (unsigned int i = 0; i < contacts.GetSize(); ++i) {
        // A contact without a group cannot match, because only non-empty names enter this list.
        const int at = emptyGroups.Find(contacts[i].group);
        if (at >= 0)
            emptyGroups.RemoveAt(static_cast<unsigned int>(at));
    }
    {
        // Published in one step under m_stateLock. GetEmptyGroups takes that lock alone, so it
        // does not have to wait for a download that holds m_lock.
        Utils::CSyncAutoLock state(m_stateLock);
        m_emptyGroups = emptyGroups;
    }
    Log().Debug(kLogCategory, L"Number of empty groups: %d.\n", static_cast<int>(emptyGroups.GetSize()));
    for (unsigned int i = 0; i < emptyGroups.GetSize(); ++i)
        Log().Debug(kLogCategory, L"Empty group[%d]= %ls.\n", static_cast<int>(i), emptyGroups[i].GetBuffer());

    // Replayed only now because cached updates and deletions find their ids through the map just
    // rebuilt. The list handed back was filled before the replay and does not show its effects.
    if (m_bPrimary && m_bContactCacheLoadRequired)
        LoadContactData();
    if (m_contactCache.contactrequest.GetSize() < static_cast<unsigned int>(kContactCacheFull))
        PostCacheTimer(true, Msg::eTIMER_STATE_STOPPED);
    return eRC_SUCCESS;
}

// Fills a contact from a server record and gives it an id in the map. It returns false for a
// record without an address, or when none of the name sources gives a first or last name.
bool CRDXDataAdaptor::ParseContact(CRDXContact const& record, Msg::CContact& contact)
{
    if (record.Address.IsEmpty())
        return false;
    contact.URI = record.Address;
    contact.isBuddy = record.IsBuddy;
    contact.notes = record.Notes;
    contact.primary.Empty();

    {
        Utils::CSyncAutoLock guard(m_lock);
        // An address already in the map keeps its id and takes the newer group. If one address is
        // listed twice, both contacts get the same id and the map holds the group of the later
        // record.
        const int at = GetContactMap(record.Address);
        if (at < 0) {
            RDXContactMap entry;
            entry.id = m_nNextContactId++;
            entry.address = record.Address;
            entry.group = record.Group;
            m_contactMap.Add(entry);
            contact.id = entry.id;
        } else {
            contact.id = m_contactMap[static_cast<unsigned int>(at)].id;
            RDXContactMap entry = m_contactMap[static_cast<unsigned int>(at)];
            entry.group = record.Group;
            m_contactMap.SetAt(entry, static_cast<unsigned int>(at));
        }
    }
    // "top" stands for no group on the server. It is dropped here, and AddContact and
    // UpdateContact put it back when the group is empty.
    if (record.Group != L"top")
        contact.group = record.Group;
    // The generated address is hidden from the core but stays in the map, where later updates and
    // deletions need it to name the record on the server.
    if (IsArtificialURI(record.Address))
        contact.URI.Empty();
    if (!record.Email.IsEmpty()) {
        Msg::CContactNumber email;
        // Type 4 marks the e-mail address. MakeRecord reads it back by the same number, so the two
        // must agree; GetContactNumberTypeFromName gives 0 to 3 or -1, so a phone does not get
        // this type.
        email.type = static_cast<Msg::etCONTACT_NUMBER_TYPE>(4);
        email.data = record.Email;
        contact.numberList.Add(email);
    }
    for (unsigned int i = 0; i < record.ContactPhones.GetSize(); ++i) {
        const CRDXContactPhone& phone = record.ContactPhones[i];
        Msg::CContactNumber number;
        if (ParseContactPhone(phone, number))
            contact.numberList.Add(number);
        // The category holds the primary number itself, as MakeRecord writes it. It is read even
        // if the phone was skipped for lack of a number, and the last non-empty category wins.
        if (!phone.Category.IsEmpty())
            contact.primary = phone.Category;
    }
    // Without a marked primary, a contact with no URI takes the first entry of its list, which is
    // the e-mail address when the record has one, as that was added first. A contact with a URI
    // takes kvext if it is set.
    if (contact.primary.IsEmpty()) {
        if (contact.URI.IsEmpty() && contact.numberList.GetSize() > 0)
            contact.primary = contact.numberList[0].data;
        else if (!contact.URI.IsEmpty() && !record.kvext.IsEmpty())
            contact.primary = record.kvext;
    }
    // The sources are tried in order: alias, name, handle of the URI, primary number. A generated
    // address has been cleared by now, so its handle does not turn up as a first name.
    if (!record.Alias.IsEmpty())
        GetFirstLastName(record.Alias, contact.firstName, contact.lastName);
    else if (!record.Name.IsEmpty())
        GetFirstLastName(record.Name, contact.firstName, contact.lastName);
    else if (!contact.URI.IsEmpty())
        contact.firstName = Utils::CURI(contact.URI).GetHandle();
    else if (!contact.primary.IsEmpty())
        contact.firstName = contact.primary;
    return !contact.firstName.IsEmpty() || !contact.lastName.IsEmpty();
}

bool CRDXDataAdaptor::ParseContactPhone(CRDXContactPhone const& record, Msg::CContactNumber& number)
{
    number.data = record.PhoneNumber;
    number.type = GetContactNumberTypeFromName(record.Type);
    // The speed dial value counts only when the record says it was set.
    number.speedDial = record.SpeedDialEnableSet ? record.SpeedDialEnable : false;
    number.fnKey = record.Label_1;
    number.favorite = record.Label_2;
    // The other fields are already filled at this point; the caller must drop the number when the
    // result is false.
    if (number.data.IsEmpty()) {
        Log().Debug(kLogCategory, L"ParseContactPhone: Number information is empty. Skipping the number...\n");
        return false;
    }
    return true;
}

// "Doe, Ann" splits at the comma into last "Doe" and first "Ann". Without a comma the last space
// decides: "Ann Mary Doe" gives first "Ann Mary" and last "Doe". A single word becomes the first
// name and last is not touched.
void CRDXDataAdaptor::GetFirstLastName(Utils::CStringW name, Utils::CStringW& first, Utils::CStringW& last)
{
    const int comma = name.Find(L',');
    if (comma >= 0) {
        last = TrimBlank(name.Left(static_cast<unsigned int>(comma)));
        first = TrimBlank(name.Mid(comma + 1, name.GetLength() - comma - 1));
        return;
    }
    const int space = name.ReverseFind(L' ');
    if (space >= 0) {
        first = TrimBlank(name.Left(static_cast<unsigned int>(space)));
        last = TrimBlank(name.Mid(space + 1, name.GetLength() - space - 1));
        return;
    }
    first = name;
}

// The position in the table is the type's number, so "Mobile" is lowered and gives 2. The order
// must match the table in GetContactNumberNameFromType, and AddContact relies on "handle" being 3.
// An unknown word gives -1.
Msg::etCONTACT_NUMBER_TYPE CRDXDataAdaptor::GetContactNumberTypeFromName(Utils::CStringW const& name)
{
    Utils::CStringW word = name;
    word.MakeLower();
    static constexpr const wchar_t* kWords[] = {L"work", L"home", L"mobile", L"handle"};
    for (int i = 0; i < 4; ++i)
        if (word == kWords[i])
            return static_cast<Msg::etCONTACT_NUMBER_TYPE>(i);
    return static_cast<Msg::etCONTACT_NUMBER_TYPE>(-1);
}

// Reverses GetContactNumberTypeFromName. The range is checked before the table is indexed, because
// -1 for an unknown word and 4 for e-mail are also in use.
Utils::CStringW CRDXDataAdaptor::GetContactNumberNameFromType(Msg::etCONTACT_NUMBER_TYPE type)
{
    static constexpr const wchar_t* kWords[] = {L"work", L"home", L"mobile", L"handle"};
    const int value = static_cast<int>(type);
    if (value >= 0 && value < 4)
        return kWords[value];
    return Utils::CStringW(value);
}

// Returns the first entry of the type, or an empty string if there is none.
Utils::CStringW CRDXDataAdaptor::GetContactNumber(Msg::CContact const& contact, Msg::etCONTACT_NUMBER_TYPE type)
{
    for (unsigned int i = 0; i < contact.numberList.GetSize(); ++i)
        if (contact.numberList[i].type == type)
            return contact.numberList[i].data;
    return Utils::CStringW();
}

// The index is good only until the map next changes, so a caller that uses it must hold m_lock
// throughout. The callers here already hold that lock when this function takes it, so it must
// allow a second lock by the same thread.
int CRDXDataAdaptor::GetContactMap(Utils::CStringW const& address)
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_contactMap.GetSize(); ++i)
        if (m_contactMap[i].address == address)
            return static_cast<int>(i);
    return -1;
}

int CRDXDataAdaptor::GetContactMap(int id)
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_contactMap.GetSize(); ++i)
        if (m_contactMap[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// An unknown id gives an empty string, which DeleteContact takes as not found.
Utils::CStringW CRDXDataAdaptor::GetURIFromId(int id)
{
    Utils::CSyncAutoLock guard(m_lock);
    const int at = GetContactMap(id);
    return at < 0 ? Utils::CStringW() : m_contactMap[static_cast<unsigned int>(at)].address;
}

// An unknown address gives -1. Ids in the map start at 1, so -1 matches no entry, and
// UpdateContact or DeleteContact then reports the contact as missing.
int CRDXDataAdaptor::GetIdFromURI(Utils::CStringW const& address)
{
    Utils::CSyncAutoLock guard(m_lock);
    const int at = GetContactMap(address);
    return at < 0 ? -1 : m_contactMap[static_cast<unsigned int>(at)].id;
}

// Only the handle part, such as "ep__1000"; AddContact and UpdateContact append the user's domain.
Utils::CStringW CRDXDataAdaptor::CreateArtificialURI() { return Utils::CStringW(L"ep__") + Now(); }

bool CRDXDataAdaptor::IsArtificialURI(Utils::CStringW const& address)
{
    // The length test asks for at least one character after the prefix, so "ep__" alone is not a
    // generated address.
    return address.GetLength() >= 5 && address.BeginsWith(L"ep__");
}

Utils::CArray<Utils::CStringW> CRDXDataAdaptor::GetEmptyGroups()
{
    // Returns a copy, so the caller needs no lock to go through it.
    Utils::CSyncAutoLock state(m_stateLock);
    return m_emptyGroups;
}

// ---- observers and the data manager's notifications

void CRDXDataAdaptor::AddContactDataObserver(IContactDataObserver* observer)
{
    // Null is ignored, and so is an observer already listed, which keeps the calls to one per
    // notification.
    if (observer == nullptr)
        return;
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        if (m_contactObservers[i] == observer)
            return;
    m_contactObservers.Add(observer);
}

void CRDXDataAdaptor::RemoveContactDataObserver(IContactDataObserver* observer)
{
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        if (m_contactObservers[i] == observer) {
            m_contactObservers.RemoveAt(i);
            // AddContactDataObserver lets no duplicates in, so the search can stop at the first
            // match.
            return;
        }
}

void CRDXDataAdaptor::OnContactListUpdated()
{
    // The lock is held during the callbacks. RemoveContactDataObserver on another thread therefore
    // waits for the round to end, and the removed observer is not called after it returns.
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        m_contactObservers[i]->OnContactsUpdated();
}

void CRDXDataAdaptor::OnLoadingContactCache(bool loading)
{
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        m_contactObservers[i]->OnLoadingContactCache(loading);
}

void CRDXDataAdaptor::OnDeleteAllContactsInProgress(bool inProgress)
{
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        m_contactObservers[i]->OnDeleteAllContactsInProgress(inProgress);
}

// A running timer also requests a replay of the cache, which GetContacts carries out on a primary
// connection. Stopping the timer leaves that request in place; LoadContactData clears it once a
// replay is done.
void CRDXDataAdaptor::OnRDXTimerRunning(bool running)
{
    m_bRDXTimerRunning = running;
    if (running)
        m_bContactCacheLoadRequired = true;
    Utils::CSyncAutoLock guard(m_observerLock);
    for (unsigned int i = 0; i < m_contactObservers.GetSize(); ++i)
        m_contactObservers[i]->OnRDXTimerRunning(running);
}

// ---- changes

namespace {
// The server record of a contact; the address is decided by the caller.
CRDXContact MakeRecord(const Msg::CContact& contact, const Utils::CStringW& address, const Utils::CStringW& group,
                       bool withAlias)
{
    CRDXContact record;
    // Written as "Doe, Ann", the form GetFirstLastName splits at the comma when the record is
    // downloaded again.
    const Utils::CStringW name = contact.lastName + L", " + contact.firstName;
    record.Address = address;
    record.Name = name;
    if (withAlias)
        record.Alias = name;
    record.Group = group;
    record.Email = CRDXDataAdaptor::GetContactNumber(contact, static_cast<Msg::etCONTACT_NUMBER_TYPE>(4));
    record.Notes = contact.notes;
    record.IsBuddy = contact.isBuddy;
    record.IsBuddySet = true;
    for (unsigned int i = 0; i < contact.numberList.GetSize(); ++i) {
        const Msg::CContactNumber& number = contact.numberList[i];
        CRDXContactPhone phone;
        phone.PhoneNumber = number.data;
        phone.Type = CRDXDataAdaptor::GetContactNumberNameFromType(number.type);
        phone.SpeedDialEnable = number.speedDial;
        // ParseContactPhone ignores the speed dial value unless this mark is set, so it is raised
        // for false as well.
        phone.SpeedDialEnableSet = true;
        phone.Label_1 = number.fnKey;
        phone.Label_2 = number.favorite;
        // The primary number is marked by repeating it in its own category, where ParseContact
        // looks for it.
        if (number.data == contact.primary)
            phone.Category = number.data;
        record.ContactPhones.Add(phone);
    }
    return record;
}
} // namespace

// Sends the contact to the server and, on success, gives it an id in the map and replays what is
// pending. If the request could not be sent, the contact goes to the cache instead. The contact
// may come back with a completed URI and completed handles.
eReturnCode CRDXDataAdaptor::AddContact(Msg::CContact& contact)
{
    // Read before the adaptor lock: the contact manager takes its own lock for it.
    if (Contacts::CContactManager::Instance()->GetNumContacts() > kMaxContacts)
        return kRC_TooManyContacts;
    Utils::CSyncAutoLock guard(m_lock);
    const Utils::CStringW user = UserName();
    const Utils::CStringW domain = Utils::CURI(user).GetDomain();
    const Utils::CStringW group = contact.group.IsEmpty() ? Utils::CStringW(L"top") : contact.group;
    Utils::CStringW address = contact.URI;
    // A contact without a URI still needs an address on the server. The generated one goes into
    // the request and the map.
    if (address.IsEmpty())
        address = CreateArtificialURI() + L"@" + domain;
    // A bare handle gets the user's own domain in lower case, and contact.URI is changed along
    // with it, so that the caller's contact and the server's record agree.
    if (Utils::CURI(address).GetDomain().IsEmpty()) {
        Utils::CStringW lowerDomain = domain;
        lowerDomain.MakeLower();
        contact.URI = Utils::CURI(Utils::CURI(address).GetHandle(), lowerDomain).GetURI();
        address = contact.URI;
    }

    AddContactRequest request;
    request.Handle = user;
    request.Contact = MakeRecord(contact, address, group, true);
    AddContactResponse answer;
    // Stays like this if no request is made, and IsCachingResult then sends the contact to the
    // cache.
    eReturnCode code = kRC_NotSent;
    if (m_bPrimary && m_bServiceAvailable)
        code = SendRequest(request, &answer);

    if (code == eRC_SUCCESS) {
        // An address already in the map keeps its id and only its group changes; a new one takes
        // the next free id.
        const int at = GetContactMap(address);
        if (at >= 0) {
            RDXContactMap entry = m_contactMap[static_cast<unsigned int>(at)];
            contact.id = entry.id;
            entry.group = group;
            m_contactMap.SetAt(entry, static_cast<unsigned int>(at));
        } else {
            RDXContactMap entry;
            entry.id = m_nNextContactId++;
            entry.address = address;
            entry.group = group;
            m_contactMap.Add(entry);
            contact.id = entry.id;
        }
        // Skipped during a replay. LoadContactData itself calls this method, and without the test
        // a replay would start another from inside.
        if (!m_bLoadingContactCache) {
            MergeContactCacheFile();
            if (IsDeleteAllContactsRequestPresent()) {
                // Repeated after the pending delete-all, which would otherwise remove it again.
                Msg::CContact cached = contact;
                cached.URI = address;
                Msg::CContactCache entry;
                entry.message = kAddRequest;
                entry.handle = user;
                entry.contact = cached;
                SetVersionInformation();
                m_contactCache.contactrequest.Add(entry);
                RemoveDuplicates(m_contactCache.contactrequest);
                SaveContactCache(m_contactCache);
            }
            // The server has just answered, so this is a good moment to send the pending changes
            // too.
            m_bContactCacheLoadRequired = true;
            LoadContactData();
        }
    } else if (IsCachingResult(code)) {
        // The cached copy carries the address really used, also a generated one, so that the
        // replay sends the contact under that address. The caller's contact is not changed by
        // this.
        Msg::CContact cached = contact;
        cached.URI = address;
        code = CacheChange(kAddRequest, cached);
    }

    const Utils::CArray<Utils::CStringW>& handles = answer.ListOfHandles.HandleList;
    // Every handle contains an empty address: a contact kept under an artificial one takes the first.
    for (unsigned int i = 0; i < handles.GetSize(); ++i)
        if (contact.URI.IsEmpty() || handles[i].Find(contact.URI.GetBuffer()) >= 0) {
            contact.URI = handles[i];
            break;
        }
    for (unsigned int n = 0; n < contact.numberList.GetSize(); ++n) {
        // Only entries of type 3, "handle", are replaced by the full handle the server returned.
        // An empty number is left alone, since it would match any handle.
        if (static_cast<int>(contact.numberList[n].type) != 3)
            continue;
        Msg::CContactNumber number = contact.numberList[n];
        for (unsigned int i = 0; i < handles.GetSize(); ++i)
            if (!number.data.IsEmpty() && handles[i].Find(number.data.GetBuffer()) >= 0)
                number.data = handles[i];
        contact.numberList.SetAt(number, n);
    }
    return code;
}

// Finds the contact by its id and tells the server both the old address and group, taken from the
// map, and the new record.
eReturnCode CRDXDataAdaptor::UpdateContact(Msg::CContact& contact)
{
    Utils::CSyncAutoLock guard(m_lock);
    // The index is used again after the request. That works because m_lock is held all the way
    // through and nothing in between changes the map.
    const int at = GetContactMap(contact.id);
    if (at < 0)
        return kRC_NoSuchContact;
    const Utils::CStringW user = UserName();
    const Utils::CStringW domain = Utils::CURI(user).GetDomain();
    RDXContactMap entry = m_contactMap[static_cast<unsigned int>(at)];
    const Utils::CStringW oldAddress = entry.address;
    const Utils::CStringW oldGroup = entry.group.IsEmpty() ? Utils::CStringW(L"top") : entry.group;
    const Utils::CStringW group = contact.group.IsEmpty() ? Utils::CStringW(L"top") : contact.group;
    Utils::CStringW address = contact.URI;
    // A contact that already had a generated address keeps it. A new one is made only if the
    // contact had a real address before and now has none.
    if (address.IsEmpty())
        address = IsArtificialURI(oldAddress) ? oldAddress : CreateArtificialURI() + L"@" + domain;
    if (Utils::CURI(address).GetDomain().IsEmpty()) {
        Utils::CStringW lowerDomain = domain;
        lowerDomain.MakeLower();
        contact.URI = Utils::CURI(Utils::CURI(address).GetHandle(), lowerDomain).GetURI();
        address = contact.URI;
    }

    UpdateContactRequest request;
    request.Handle = user;
    request.OldAddress = oldAddress;
    request.OldGroupName = oldGroup;
    request.Contact = MakeRecord(contact, address, group, false);
    // With another change for this address still pending, the update is refused, neither sent nor
    // cached, so that it cannot overtake the earlier change. The test is left out during a replay,
    // because the entry being replayed is itself in the cache and would block itself.
    if (!m_bLoadingContactCache) {
        MergeContactCacheFile();
        if (IsMultipleCacheOperations(address))
            return kRC_PendingInCache;
    }
    eReturnCode code = kRC_NotSent;
    if (m_bPrimary && m_bServiceAvailable)
        code = SendRequest(request, nullptr);
    if (code == eRC_SUCCESS) {
        // The map follows only once the server has accepted the change; until then it keeps the
        // address and group the server knows.
        entry.address = address;
        entry.group = group;
        m_contactMap.SetAt(entry, static_cast<unsigned int>(at));
        if (!m_bLoadingContactCache) {
            m_bContactCacheLoadRequired = true;
            LoadContactData();
        }
    } else if (IsCachingResult(code)) {
        Msg::CContact cached = contact;
        cached.URI = address;
        code = CacheChange(kUpdateRequest, cached);
    }
    return code;
}

// Deletes by id: the address comes from the map, and the map entry goes only after the server has
// confirmed. A deletion that could not be sent is cached and its map entry stays.
eReturnCode CRDXDataAdaptor::DeleteContact(int id)
{
    Utils::CSyncAutoLock guard(m_lock);
    const Utils::CStringW address = GetURIFromId(id);
    if (address.IsEmpty()) {
        Log().Error(kLogCategory, L"No URI match found for contact ID %d in DeleteContact\n", id);
        return kRC_NotFound;
    }
    // A pending change for this address must be settled first. As in UpdateContact, a replay skips
    // this test because its own entry is still in the cache.
    if (!m_bLoadingContactCache) {
        MergeContactCacheFile();
        if (IsMultipleCacheOperations(address))
            return kRC_PendingInCache;
    }
    DeleteContactRequest request;
    request.Handle = UserName();
    request.Address = address;
    eReturnCode code = kRC_NotSent;
    if (m_bPrimary && m_bServiceAvailable)
        code = SendRequest(request, nullptr);
    if (code == eRC_SUCCESS) {
        const int at = GetContactMap(id);
        if (at >= 0)
            m_contactMap.RemoveAt(static_cast<unsigned int>(at));
        if (!m_bLoadingContactCache) {
            m_bContactCacheLoadRequired = true;
            LoadContactData();
        }
    } else if (IsCachingResult(code)) {
        // The replay needs nothing but the address, which it turns back into an id, so the other
        // fields stay empty.
        Msg::CContact cached;
        cached.URI = address;
        code = CacheChange(kDeleteRequest, cached);
    }
    return code;
}

// Deletes the contacts one request at a time and stops at the first failure. Whatever is left can
// then be covered by a single clear-all entry in the cache, if m_bPushClearAllContacts allows it.
eReturnCode CRDXDataAdaptor::DeleteAllContacts()
{
    Utils::CSyncAutoLock guard(m_lock);
    // A starting value that does not survive: an empty map sets the code or returns below, and a
    // map with entries runs the loop at least once.
    eReturnCode code = static_cast<eReturnCode>(1);
    const bool reachable = m_bPrimary && m_bServiceAvailable;
    // With no contacts but a cache file there is still something to clear, so the code becomes
    // success and the file is removed further down. With neither, a reachable server means
    // kRC_NotFound, and an unreachable one still lets the clear-all be cached.
    if (m_contactMap.GetSize() == 0) {
        if (IsContactCacheExists()) {
            code = eRC_SUCCESS;
        } else if (reachable) {
            Log().Error(kLogCategory, L"DeleteAllContacts: No contacts to delete\n");
            return kRC_NotFound;
        } else {
            code = kRC_NotSent;
        }
    }
    m_bDeleteAllInProgress = true;
    OnDeleteAllContactsInProgress(true);
    const Utils::CStringW user = UserName();
    // Goes from the end, so that removing an entry does not move those still to come. The
    // connection is tested again in each round because it can be lost midway. An entry leaves the
    // map only after its deletion succeeded, so after a stop the map holds the contacts not yet
    // deleted.
    for (unsigned int i = m_contactMap.GetSize(); i > 0; --i) {
        if (!(m_bPrimary && m_bServiceAvailable)) {
            code = kRC_NotSent;
            break;
        }
        DeleteContactRequest request;
        request.Handle = user;
        request.Address = m_contactMap[i - 1].address;
        code = SendRequest(request, nullptr);
        if (code != eRC_SUCCESS)
            break;
        m_contactMap.RemoveAt(i - 1);
    }
    // With everything deleted, the pending changes have no purpose left. During a replay the cache
    // is left alone, since LoadContactData rewrites it at the end.
    if (!m_bLoadingContactCache && code == eRC_SUCCESS && IsContactCacheExists()) {
        m_contactCache.contactrequest.RemoveAll();
        RemoveContactCache();
    }
    // Reset before any of the returns below, so that observers do not stay in the busy state after
    // a failure.
    m_bDeleteAllInProgress = false;
    OnDeleteAllContactsInProgress(false);
    if (code == kRC_ClientFault)
        return code;
    if (IsCachingResult(code) && m_bPushClearAllContacts) {
        if (!m_bLoadingContactCache) {
            // Everything pending before a clear-all is void; only the clear-all stays.
            MergeContactCacheFile();
            m_contactCache.contactrequest.RemoveAll();
            Msg::CContactCache entry;
            entry.message = kDeleteAllRequest;
            entry.handle = user;
            m_contactCache.contactrequest.Add(entry);
            SetVersionInformation();
            SaveContactCache(m_contactCache);
        }
        // Also returned during a replay, where nothing was written: LoadContactData keeps the
        // entry for another try when it sees this code.
        code = kRC_Cached;
    }
    if (m_bRDXTimerRunning)
        PostCacheTimer(true, Msg::eTIMER_STATE_STOPPED);
    return code;
}

eReturnCode CRDXDataAdaptor::CacheChange(const wchar_t* operation, Msg::CContact const& contact)
{
    // During a replay the entry is already in the list. Nothing is added, and the code tells
    // LoadContactData to keep the entry and count the try.
    if (m_bLoadingContactCache)
        return kRC_Cached;
    // The changes a crash or an earlier run left in the file come first, so that none is lost.
    MergeContactCacheFile();
    Msg::CContactCache entry;
    entry.message = operation;
    entry.handle = UserName();
    entry.contact = contact;
    SetVersionInformation();
    // Added at the end and then checked for duplicates, so repeating a change that is equal in all
    // fields leaves one entry at its earlier place.
    m_contactCache.contactrequest.Add(entry);
    RemoveDuplicates(m_contactCache.contactrequest);
    SaveContactCache(m_contactCache);
    // The entry has been stored in all three cases. Below the limit the result is kRC_Cached,
    // reaching it exactly also posts the event, and beyond it the result is kRC_CachedFull.
    const unsigned int size = m_contactCache.contactrequest.GetSize();
    if (size > static_cast<unsigned int>(kContactCacheFull))
        return kRC_CachedFull;
    if (size == static_cast<unsigned int>(kContactCacheFull)) {
        Msg::CContactCacheFullEvent full;
        Post(full);
    }
    return kRC_Cached;
}

void CRDXDataAdaptor::MergeContactCacheFile()
{
    if (m_bContactCacheFileMerged)
        return;
    // Set before the file is read, so there is one attempt per adaptor object, even if no file was
    // found or it could not be read.
    m_bContactCacheFileMerged = true;
    Msg::CContactListRequest earlier;
    if (!GetContactCache(earlier))
        return;
    // Entries from the file are older and come first, with those in memory behind them, so that
    // the replay keeps the order in which the changes were made.
    for (unsigned int i = 0; i < m_contactCache.contactrequest.GetSize(); ++i)
        earlier.contactrequest.Add(m_contactCache.contactrequest[i]);
    RemoveDuplicates(earlier.contactrequest);
    m_contactCache.contactrequest = earlier.contactrequest;
}

void CRDXDataAdaptor::LoadContactData()
{
    // Replays the pending changes through the ordinary AddContact, UpdateContact, DeleteContact
    // and DeleteAllContacts. Without a readable file it returns early and
    // m_bContactCacheLoadRequired stays as it was.
    Utils::CSyncAutoLock guard(m_lock);
    // The pending changes in memory hold those of the file (merged once per run) and any whose
    // write failed; the file only says that there is something to replay.
    MergeContactCacheFile();
    Msg::CContactListRequest onDisk;
    if (!GetContactCache(onDisk))
        return;
    // While this is set, the four methods do not merge or write the cache, do not refuse an
    // address for being pending and do not start a replay of their own.
    m_bLoadingContactCache = true;
    OnLoadingContactCache(true);
    Log().Debug(kLogCategory, L"LoadContactData: Contact data cache exists.\n");

    Utils::CArray<Msg::CContactCache> remaining;
    // The loop runs over a copy, and the list itself is replaced only when all entries have been
    // tried.
    const Utils::CArray<Msg::CContactCache> entries = m_contactCache.contactrequest;
    eReturnCode last = kRC_NotFound; // an unknown first entry is dropped
    for (unsigned int i = 0; i < entries.GetSize(); ++i) {
        Msg::CContactCache entry = entries[i];
        // The count rises with each failed try, so an entry is tried with 0, 1, 2 and 3 behind it,
        // four times in all. With a count of 4 it is dropped at the next replay.
        if (entry.retries > 3)
            continue;
        Msg::CContact contact = entry.contact;
        eReturnCode code = last;
        if (entry.message == kAddRequest) {
            code = AddContact(contact);
        } else if (entry.message == kUpdateRequest) {
            // The id is looked up again from the address, because ids are handed out anew with
            // each download and a stored one could mean another contact.
            contact.id = GetIdFromURI(contact.URI);
            code = UpdateContact(contact);
        } else if (entry.message == kDeleteRequest) {
            code = DeleteContact(GetIdFromURI(contact.URI));
        } else if (entry.message == kDeleteAllRequest) {
            code = DeleteAllContacts();
        }
        last = code;
        // Only a change that again could not be sent is kept. One that succeeded and one that the
        // server refused both leave the list.
        if (code == kRC_Cached) {
            ++entry.retries;
            remaining.Add(entry);
        }
    }
    // Replaced before the flag is cleared, so that the list is final when ordinary changes may use
    // the cache again.
    m_contactCache.contactrequest = remaining;
    m_bLoadingContactCache = false;
    OnLoadingContactCache(false);
    // The file is rewritten or removed to match the list, since its existence is what tells later
    // calls that there is something to replay.
    if (remaining.GetSize() > 0)
        SaveContactCache(m_contactCache);
    else
        RemoveContactCache();
    m_bContactCacheLoadRequired = false;
    // Sent after each completed replay, because it may have changed contacts since the list was
    // last downloaded.
    Msg::CRefreshContactsEvent refresh;
    Post(refresh);
}

// ---- the cache file

Utils::CStringW CRDXDataAdaptor::GetContactCachePath() { return GetUserCacheFolder() + L"/" + kContactCacheFile; }

bool CRDXDataAdaptor::SaveContactCache(Msg::CContactListRequest& request)
{
    const Utils::CStringW path = GetContactCachePath();
    // Replaced whole: a crash while writing must not lose the changes already pending.
    if (!Utils::WriteFileAtomically(path, request.Serialize())) {
        Log().Error(kLogCategory, L"SaveContactCache(): Unable to cache to %ls.\n", path.GetBuffer());
        // The entries are still in memory after a failed write, and the next successful save
        // writes them all.
        return false;
    }
    Log().Debug(kLogCategory, L"SaveContactCache(): Data saved to the contact data cache file.\n");
    return true;
}

// A missing file is normal and gets a debug line, while one that cannot be read is an error. Both
// return false and leave the request untouched.
bool CRDXDataAdaptor::GetContactCache(Msg::CContactListRequest& request)
{
    const Utils::CStringW path = GetContactCachePath();
    if (!IsContactCacheExists()) {
        Log().Debug(kLogCategory, L"GetContactCache(): Contact data cache file does not exist.\n");
        return false;
    }
    Utils::CStringW text;
    if (!ReadOwnDocument(Narrow(path), kMaxContactCacheBytes, text)) {
        Log().Error(kLogCategory, L"GetContactCache(): Unable to read from %ls.\n", path.GetBuffer());
        return false;
    }
    request.Deserialize(text);
    return true;
}

// A file that does not exist counts as removed. Before initialization the call does nothing and
// returns false.
bool CRDXDataAdaptor::RemoveContactCache()
{
    if (!IsAdaptorInitialized()) {
        Log().Debug(kLogCategory, L"RemoveContactCache(): RDX Adaptor not initialized.\n");
        return false;
    }
    const Utils::CStringW path = GetContactCachePath();
    Log().Debug(kLogCategory, L"RemoveContactCache() file= %ls.\n", path.GetBuffer());
    const std::string file = Narrow(path);
    if (::remove(file.c_str()) != 0 && errno != ENOENT) {
        Log().Error(kLogCategory, L"RemoveContactCache(): Unable to remove file= %ls.\n", path.GetBuffer());
        return false;
    }
    return true;
}

// Tests only that the file is there, not that it can be read or holds any entry.
bool CRDXDataAdaptor::IsContactCacheExists()
{
    const std::string file = Narrow(GetContactCachePath());
    return ::access(file.c_str(), F_OK) == 0;
}

// Full begins at the limit itself, although CacheChange still answers kRC_Cached for the entry
// that reaches it.
bool CRDXDataAdaptor::IsContactCacheFull()
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_contactCache.contactrequest.GetSize() >= static_cast<unsigned int>(kContactCacheFull);
}

bool CRDXDataAdaptor::IsDeleteAllContactsRequestPresent()
{
    // The file's existence is only a first test; the search runs over the entries in memory.
    // AddContact therefore merges the file before it asks.
    if (!IsContactCacheExists())
        return false;
    for (unsigned int i = 0; i < m_contactCache.contactrequest.GetSize(); ++i)
        if (m_contactCache.contactrequest[i].message == kDeleteAllRequest)
            return true;
    return false;
}

// One pending entry for the address is enough. The callers hold m_lock and merge the file first,
// so entries left by an earlier run are counted too.
bool CRDXDataAdaptor::IsMultipleCacheOperations(Utils::CStringW const& address)
{
    for (unsigned int i = 0; i < m_contactCache.contactrequest.GetSize(); ++i)
        if (m_contactCache.contactrequest[i].contact.URI == address)
            return true;
    return false;
}

// Stamps the whole list, not a single entry, with the current time in seconds.
void CRDXDataAdaptor::SetVersionInformation() { m_contactCache.version = Now(); }

Msg::CContactListRequest CRDXDataAdaptor::GetPendingContactChanges()
{
    // Returns a copy made under the lock, so the caller can go through it while new changes are
    // being cached.
    Utils::CSyncAutoLock guard(m_lock);
    return m_contactCache;
}

} // namespace RDX

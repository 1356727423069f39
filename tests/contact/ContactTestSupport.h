#pragma once
// Shared by the contact tests: a contact source that does its work on a thread of its own and
// calls its observer back from there during the call, a directory, contacts built from short
// texts, and a fixture with a configuration home, a fresh manager and a collector of its events.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "core/StringW.h"
#include "core/TextConversion.h"
#include "contact/ContactManager.h"
#include "message/MessageCategory.h"

namespace ContactTest {

inline std::string Narrow(const Utils::CStringW& text) { return RuntimeTest::Narrow(text); }
inline Utils::CStringW Wide(const std::string& text) { return Utils::ConvertToUnicode(text.c_str()); }

// A contact: URI, last and first name, then numbers.
inline Msg::CContact MakeContact(const std::string& uri, const std::string& last = "", const std::string& first = "",
                                 std::vector<std::string> numbers = {}, int id = -1)
{
    Msg::CContact contact;
    contact.id = id;
    contact.URI = Wide(uri);
    contact.lastName = Wide(last);
    contact.firstName = Wide(first);
    for (const std::string& number : numbers) {
        Msg::CContactNumber entry;
        entry.data = Wide(number);
        contact.numberList.Add(entry);
    }
    return contact;
}

inline std::vector<int> Ids(const Utils::CArray<int>& list)
{
    std::vector<int> out;
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        out.push_back(list[i]);
    return out;
}

// A contact source with its own store. Every operation runs on a thread of the source and waits
// for it, as a remote source would, and reports back to its observers from that thread while the
// caller still waits.
class CFakeContactSource : public IContactDataAdaptor {
public:
    // The result of the next operations; 0, 71 or a failure.
    std::atomic<int> result{0};
    std::atomic<int> downloadResult{0};
    // Called on the source's thread inside GetContacts, before it answers.
    std::function<void()> duringDownload;
    std::atomic<int> calls{0};
    std::atomic<int> favors{0};
    std::atomic<int> downloads{0};
    std::atomic<int> deleteAlls{0};
    // Whether a successful change is reported back to the observers during the call.
    std::atomic<bool> reportChanges{true};
    Msg::CContactDataRules rules;

    // Contacts as the source stores them; ids are given from 100 on.
    void Put(Msg::CContact contact)
    {
        std::lock_guard<std::mutex> guard(m_StoreLock);
        if (contact.id < 1)
            contact.id = m_nNextId++;
        for (auto& stored : m_Store)
            if (stored.id == contact.id) {
                stored = contact;
                return;
            }
        m_Store.push_back(contact);
    }
    std::vector<Msg::CContact> Store()
    {
        std::lock_guard<std::mutex> guard(m_StoreLock);
        return m_Store;
    }
    void ClearStore()
    {
        std::lock_guard<std::mutex> guard(m_StoreLock);
        m_Store.clear();
    }
    // Results handed to the observers by the next search, from the source's thread.
    std::vector<Msg::CContact> laterResults;

    eReturnCode GetContacts(Utils::CArray<Msg::CContact>& contacts, int, int) override
    {
        ++downloads;
        return OnOwnThread([&] {
            if (duringDownload)
                duringDownload();
            const int code = downloadResult;
            if (code == 0)
                for (const Msg::CContact& contact : Store())
                    contacts.Add(contact);
            return static_cast<eReturnCode>(code);
        });
    }
    eReturnCode AddContact(Msg::CContact& contact) override
    {
        return Change([&] {
            contact.id = 0;
            Put(contact);
            std::lock_guard<std::mutex> guard(m_StoreLock);
            contact.id = m_Store.back().id;
        });
    }
    eReturnCode UpdateContact(Msg::CContact& contact) override
    {
        return Change([&] { Put(contact); });
    }
    eReturnCode DeleteContact(int id) override
    {
        return Change([&] {
            std::lock_guard<std::mutex> guard(m_StoreLock);
            std::erase_if(m_Store, [id](const Msg::CContact& c) { return c.id == id; });
        });
    }
    eReturnCode DeleteAllContacts() override
    {
        ++deleteAlls;
        return OnOwnThread([&] {
            Notify([](IContactDataObserver* o) { o->OnDeleteAllContactsInProgress(true); });
            const int code = result;
            if (code == 0 || code == 71)
                ClearStore();
            Notify([](IContactDataObserver* o) { o->OnDeleteAllContactsInProgress(false); });
            return static_cast<eReturnCode>(code);
        });
    }
    eReturnCode FindContact(Msg::CContact&) override { return eRC_METHOD_NOT_SUPPORTED; }
    eReturnCode SearchContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams const& params, int,
                               int searchRequestId) override
    {
        return OnOwnThread([&] {
            lastSearch = params;
            Utils::CArray<Msg::CContact> later;
            for (const Msg::CContact& contact : laterResults)
                later.Add(contact);
            if (!laterResults.empty())
                Notify([&](IContactDataObserver* o) {
                    o->OnSearchResultList(later, searchRequestId, static_cast<int>(laterResults.size()));
                });
            for (const Msg::CContact& contact : immediateResults)
                results.Add(contact);
            return static_cast<eReturnCode>(result.load());
        });
    }
    void GetContactDataRules(Msg::CContactDataRules& out) const override { out = rules; }
    void AddContactDataObserver(IContactDataObserver* observer) override
    {
        std::lock_guard<std::mutex> guard(m_ObserverLock);
        m_Observers.push_back(observer);
    }
    void RemoveContactDataObserver(IContactDataObserver* observer) override
    {
        std::lock_guard<std::mutex> guard(m_ObserverLock);
        std::erase(m_Observers, observer);
    }
    eReturnCode GetContactById(int) override
    {
        return OnOwnThread([&] {
            Notify([](IContactDataObserver* o) { o->OnContactsUpdated(); });
            return static_cast<eReturnCode>(result.load());
        });
    }
    eReturnCode GetContactById(Utils::CArray<Utils::CStringW> ids) override
    {
        fetched = static_cast<int>(ids.GetSize());
        return static_cast<eReturnCode>(result.load());
    }
    eReturnCode FavorContact(int, bool) override
    {
        ++favors;
        return OnOwnThread([&] {
            Notify([](IContactDataObserver* o) { o->OnContactsUpdated(); });
            return static_cast<eReturnCode>(result.load());
        });
    }
    eReturnCode FavorContact(Utils::CStringW, bool, bool) override
    {
        ++favors;
        return static_cast<eReturnCode>(result.load());
    }
    // Tells the observers from a thread of the source, as a change made elsewhere would.
    void ReportChange()
    {
        std::thread([this] { Notify([](IContactDataObserver* o) { o->OnContactsUpdated(); }); }).join();
    }
    int ObserverCount()
    {
        std::lock_guard<std::mutex> guard(m_ObserverLock);
        return static_cast<int>(m_Observers.size());
    }

    CContactSearchParams lastSearch;
    std::vector<Msg::CContact> immediateResults;
    std::atomic<int> fetched{-1};

private:
    template <typename Work>
    eReturnCode OnOwnThread(Work work)
    {
        ++calls;
        eReturnCode code = eRC_SUCCESS;
        std::thread worker([&] { code = work(); });
        worker.join();
        return code;
    }
    // A change that succeeds (0 or 71) is stored and reported back during the call.
    template <typename Apply>
    eReturnCode Change(Apply apply)
    {
        return OnOwnThread([&] {
            const int code = result;
            if (code == 0 || code == 71) {
                apply();
                if (reportChanges)
                    Notify([](IContactDataObserver* o) { o->OnContactsUpdated(); });
            }
            return static_cast<eReturnCode>(code);
        });
    }
    template <typename Call>
    void Notify(Call call)
    {
        std::lock_guard<std::mutex> guard(m_ObserverLock);
        for (IContactDataObserver* observer : m_Observers)
            call(observer);
    }

    std::mutex m_StoreLock;
    std::vector<Msg::CContact> m_Store;
    int m_nNextId = 100;
    std::mutex m_ObserverLock;
    std::vector<IContactDataObserver*> m_Observers;
};

// A directory that adds its contacts up to the allowance it is given.
class CFakeDirectory : public IDirectoryDataAdaptor {
public:
    CFakeDirectory(const char* name, std::vector<Msg::CContact> contacts) : m_sName(Wide(name)), m_Contacts(contacts) {}
    Utils::CStringW GetDirectoryName() override { return m_sName; }
    eReturnCode SearchDirectory(Utils::CArray<Msg::CContact>& results, CDirectorySearchParams const&,
                                int maximum) override
    {
        ++searches;
        lastMaximum = maximum;
        int added = 0;
        for (const Msg::CContact& contact : m_Contacts)
            if (maximum < 0 || added < maximum) {
                results.Add(contact);
                ++added;
            }
        return eRC_SUCCESS;
    }
    std::atomic<int> searches{0};
    std::atomic<int> lastMaximum{0};

private:
    Utils::CStringW m_sName;
    std::vector<Msg::CContact> m_Contacts;
};

// A configuration home, the manager fresh for each test, and its events on the bus.
class ContactFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<RuntimeTest::CConfigHome>();
        ASSERT_TRUE(home->ok);
        events = std::make_unique<RuntimeTest::CBusCollector>(
            std::initializer_list<int>{Msg::ctCONTACTS, Msg::ctCONFIG, Msg::ctPRESENCE}, L"tContactEvents");
        manager = Contacts::CContactManager::Instance();
    }
    void TearDown() override
    {
        manager->Terminate();
        Contacts::CContactManager::Destroy();
        events.reset();
        home.reset();
    }
    // Waits until the bus has delivered everything posted so far, marked by an event of our own.
    void Drain()
    {
        Msg::CContactCacheFullEvent marker;
        marker.targetId = ++m_nMarker;
        CCoreMsgManager::Instance()->PutMessage(&marker, 0);
        const int wanted = m_nMarker;
        ASSERT_TRUE(events->WaitUntil([wanted](const auto& messages) {
            for (const auto& message : messages)
                if (message->messageType == Msg::CContactCacheFullEvent::kType && message->targetId == wanted)
                    return true;
            return false;
        }));
    }
    void ClearEvents()
    {
        Drain();
        events->Clear();
    }
    template <typename T>
    std::vector<T> Events()
    {
        Drain();
        return events->Of<T>();
    }

    std::unique_ptr<RuntimeTest::CConfigHome> home;
    std::unique_ptr<RuntimeTest::CBusCollector> events;
    Contacts::CContactManager* manager = nullptr;
    CFakeContactSource source;

private:
    int m_nMarker = 0;
};

} // namespace ContactTest

// The contact manager across threads: sessions and presence looking up while the update thread
// refreshes and the source calls back from its own threads; Terminate during a slow refresh.

#include <chrono>

#include "ContactTestSupport.h"
#include "message/catalogue/Calls.h"

namespace {

using namespace ContactTest;

class ContactThreads : public ContactFixture {
protected:
    void SetUp() override
    {
        ContactFixture::SetUp();
        for (int i = 1; i <= 50; ++i)
            source.Put(MakeContact(std::to_string(2000 + i) + "@pbx", "Last" + std::to_string(i), "First",
                                   {"+1 613 555 " + std::to_string(1000 + i)}, i));
        manager->SetDataSource(&source, Utils::CStringW(L"rdx"));
        Msg::CLoginStatusEvent login;
        login.registered = true;
        manager->OnMessageReceived(&login);
        manager->Initialize();
        // The refresh that the login asked for, over before the tests change the source.
        for (int i = 0; i < 250 && manager->GetNumContacts() < 50; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(manager->GetNumContacts(), 50);
    }
};

TEST_F(ContactThreads, LookupsRunBesideRefreshesAndCallbacks)
{
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    // Every download changes one contact, so that the refreshes really rewrite the cache.
    std::atomic<int> round{0};
    source.duringDownload = [&] {
        const int n = ++round;
        source.Put(MakeContact("2001@pbx", "Last" + std::to_string(n), "First", {"+1 613 555 1001"}, 1));
    };

    std::vector<std::thread> threads;
    // A session resolving callers by handle and extension.
    threads.emplace_back([&] {
        while (!stop) {
            Msg::CContact caller;
            caller.URI = L"sip:6135551001@pbx";
            if (manager->GetContactFromHandle(caller) == eRC_SUCCESS)
                ++found;
            Msg::CContact extension;
            extension.primary = L"2050";
            manager->GetContactFromExtension(extension);
        }
    });
    // Presence reading the tracked contacts.
    threads.emplace_back([&] {
        while (!stop) {
            Utils::CArray<Msg::CContact> list;
            manager->GetContacts(list, 0, 0);
            manager->GetTrackedContactCount();
            Msg::CContact contact;
            contact.id = 1;
            manager->GetContact(contact, true);
        }
    });
    // The source reporting changes made elsewhere, which asks for refreshes.
    threads.emplace_back([&] {
        while (!stop) {
            source.ReportChange();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    // A user changing and searching.
    threads.emplace_back([&] {
        int n = 0;
        while (!stop) {
            Msg::CContact contact = MakeContact("user" + std::to_string(++n) + "@x");
            manager->AddContact(contact);
            CContactSearchParams params;
            params.lastName = L"last";
            Utils::CArray<Msg::CContact> results;
            manager->SearchContacts(results, params, 5, n);
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until && round < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(round.load(), 2);
    EXPECT_GT(found.load(), 0);
}

TEST_F(ContactThreads, TerminateDuringASlowRefreshEndsInTime)
{
    std::atomic<bool> inDownload{false};
    source.duringDownload = [&] {
        inDownload = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    };
    manager->OnContactsUpdated();
    for (int i = 0; i < 250 && !inDownload; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(inDownload.load());
    const auto start = std::chrono::steady_clock::now();
    manager->Terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(Contacts::CContactManager::kEndTimeoutMs + 1000));
    // The refresh finished before Terminate returned; the fixture then frees the manager.
    EXPECT_EQ(manager->GetNumContacts(), 50);
}

} // namespace

// The started contact manager on the real bus: every request it takes answered with its code, the
// status events it follows, the search across cache, source and directories with a count, and
// silence under shared control.

#include <condition_variable>

#include "ContactTestSupport.h"
#include "config/ConfigParameters.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"

namespace {

using namespace ContactTest;

// Sends requests from a queue of its own and keeps the responses that come back to it.
class CRequester : public IMessageListenerObserver {
public:
    // The observer and the categories are set before Run, so the first message to arrive already
    // finds them in place.
    CRequester()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctSEARCH);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tContactClient");
        m_Listener.Run();
    }
    // Ends the listener while the mutex, the condition and the responses still exist, so no late
    // message can reach members already destroyed.
    ~CRequester() override { m_Listener.End(); }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        if (message->messageKind != Msg::eMessageKindResponse)
            return;
        std::lock_guard<std::mutex> guard(m_Mutex);
        // Keeps a copy of its own, because the test reads the response long after this callback
        // has returned. The check of the kind above is what makes the cast valid.
        m_Responses.emplace_back(static_cast<Msg::CBaseResponse*>(message->Clone()));
        m_Arrived.notify_all();
    }
    // Sends the request and waits for its response; null when none comes within the limit.
    std::unique_ptr<Msg::CBaseResponse> Ask(Msg::CBaseRequest& request,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        // Tests send the same request object several times. Resetting the id lets SendRequest give
        // it a new one, which is read back below to pick out the matching response.
        request.requestId = 0;
        m_Listener.SendRequest(&request);
        const int id = request.requestId;
        std::unique_lock<std::mutex> lock(m_Mutex);
        std::unique_ptr<Msg::CBaseResponse> found;
        // The response may arrive before the wait begins. The condition is checked against the
        // stored responses first, so such an early one is still found.
        m_Arrived.wait_for(lock, limit, [&] {
            for (auto& response : m_Responses)
                if (response && response->requestId == id) {
                    // Moving the response out leaves a null slot in the list, which is why the
                    // search tests each pointer before using it.
                    found = std::move(response);
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    CMessageListener m_Listener;
    // Guards m_Responses, which the listener's callback fills and the asking test searches.
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::vector<std::unique_ptr<Msg::CBaseResponse>> m_Responses;
};

// Each test starts with one contact, ann@x, in the cache under id 1, which the requests below
// refer to. The manager is started, so requests and events go over the bus instead of through
// direct calls.
class ContactRequests : public ContactFixture {
protected:
    void SetUp() override
    {
        ContactFixture::SetUp();
        manager->SetDataSource(&source, Utils::CStringW(L"rdx"));
        Msg::CContact cached = MakeContact("ann@x", "Ames", "Ann", {"2001"});
        ASSERT_EQ(manager->AddContact(cached), eRC_SUCCESS);
        manager->Initialize();
        requester = std::make_unique<CRequester>();
    }
    void TearDown() override
    {
        // The requester stops listening before the base fixture takes down the rest.
        requester.reset();
        ContactFixture::TearDown();
    }
    std::unique_ptr<CRequester> requester;
};

struct RequestCase {
    const char* name;
    // A function and not a finished request, because the test framework copies the rows and a
    // unique_ptr cannot be copied. It also gives each run a fresh request.
    std::function<std::unique_ptr<Msg::CBaseRequest>()> make;
    // Before sending: no source, contacts disabled.
    bool withoutSource;
    bool disabled;
    int statusCode;
};

class RequestRows : public ContactRequests, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestRows, AreAnsweredWithTheirCode)
{
    const RequestCase& c = GetParam();
    if (c.withoutSource)
        manager->SetDataSource(nullptr, Utils::CStringW(L""));
    if (c.disabled) {
        Config::CConfigurationManager::Instance()->SetParameter(Config::eEnableContacts, 0);
        // Initialize runs a second time so that the manager works with the changed setting.
        manager->Initialize();
    }
    std::unique_ptr<Msg::CBaseRequest> request = c.make();
    std::unique_ptr<Msg::CBaseResponse> response = requester->Ask(*request);
    ASSERT_TRUE(response);
    // Relies on the numbering of the message types: a response has the type right after that of
    // its request.
    EXPECT_EQ(response->messageType, request->messageType + 1);
    EXPECT_EQ(response->statusCode, c.statusCode);
}

// Wraps a request type and an optional function that fills it in into a factory for the table. The
// type has to be named at the call, since a lambda with an auto parameter gives nothing to deduce
// it from. An empty fill leaves the request with its defaults.
template <typename T>
std::function<std::unique_ptr<Msg::CBaseRequest>()> Make(std::function<void(T&)> fill = {})
{
    return [fill] {
        auto request = std::make_unique<T>();
        if (fill)
            fill(*request);
        return std::unique_ptr<Msg::CBaseRequest>(std::move(request));
    };
}

// Asking for an unknown contact counts as success, while deleting one is answered with 54. A
// missing source gives 5004, disabled contacts 51, and a request with unusable arguments 12.
const RequestCase kRequests[] = {
    {"GetContactList", Make<Msg::CGetContactListRequest>(), false, false, 0},
    {"GetContactListDisabled", Make<Msg::CGetContactListRequest>(), false, true, 51},
    {"GetUnknownContact", Make<Msg::CGetContactRequest>([](auto& r) { r.id = 99; }), false, false, 0},
    {"AddContact", Make<Msg::CAddContactRequest>([](auto& r) { r.contact = MakeContact("new@x"); }), false, false, 0},
    {"AddContactWithoutSource", Make<Msg::CAddContactRequest>([](auto& r) { r.contact = MakeContact("new@x"); }),
     true, false, 5004},
    {"ChangeContact", Make<Msg::CChangeContactRequest>([](auto& r) { r.contact = MakeContact("ann@x", "", "", {}, 1); }),
     false, false, 0},
    {"DeleteUnknownContact", Make<Msg::CDeleteContactRequest>([](auto& r) { r.id = 99; }), false, false, 54},
    {"DeleteAllContacts", Make<Msg::CDeleteAllContactsRequest>(), false, false, 0},
    {"FavorByCacheId", Make<Msg::CFavorContactRequest>([](auto& r) { r.id = 1; }), false, false, 0},
    {"FavorByStringIdWithoutSource", Make<Msg::CFavorContactRequest>([](auto& r) {
         r.id = 1;
         // With a string id the request needs the source, although the id beside it names a cached
         // contact; hence 5004 here.
         r.stringId = L"s1";
     }),
     true, false, 5004},
    {"SearchCacheAndSourceWithZeroCount", Make<Msg::CSearchContactsRequest>([](auto& r) {
         r.directoryType = L"";
         r.lastName = L"am";
         r.count = 0;
         // Marks the zero as a count that was really given, and a given count of zero is refused.
         r.hasCount = true;
     }),
     false, false, 12},
    {"FetchDetailsWithoutIds", Make<Msg::CFetchContactDetailsRequest>(), false, false, 12},
    {"FetchDetails", Make<Msg::CFetchContactDetailsRequest>([](auto& r) { r.ids.Add(Utils::CStringW(L"s1")); }), false,
     false, 0},
    {"FetchDetailsWithoutSource", Make<Msg::CFetchContactDetailsRequest>([](auto& r) { r.ids.Add(Utils::CStringW(L"s1")); }),
     true, false, 5004},
};
// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Bus, RequestRows, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContactRequests, ContactListAndContactCarryTheCache)
{
    Msg::CGetContactListRequest listRequest;
    auto listResponse = requester->Ask(listRequest);
    ASSERT_TRUE(listResponse);
    auto* list = dynamic_cast<Msg::CGetContactListResponse*>(listResponse.get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->list.GetSize(), 1u);
    EXPECT_EQ(list->list[0].id, 1);
    EXPECT_FALSE(list->limitedByRequest);

    Msg::CGetContactRequest contactRequest;
    contactRequest.id = 1;
    auto contactResponse = requester->Ask(contactRequest);
    auto* contact = dynamic_cast<Msg::CGetContactResponse*>(contactResponse.get());
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(Narrow(contact->contact.URI), "ann@x");
    // An unknown id is still answered with a full response; the contact id of -1 tells the caller
    // that nothing was found.
    contactRequest.id = 7;
    contactResponse = requester->Ask(contactRequest);
    contact = dynamic_cast<Msg::CGetContactResponse*>(contactResponse.get());
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->contact.id, -1);
}

TEST_F(ContactRequests, SearchAcrossCacheSourceAndDirectoriesWithACount)
{
    CFakeDirectory corporate("corporate", {MakeContact("c1@d", "Amber"), MakeContact("c2@d", "Amado"),
                                           MakeContact("c3@d", "Ambrose")});
    manager->AddDirectoryDataSource(&corporate);
    source.immediateResults = {MakeContact("remote@y", "Amundsen")};
    Msg::CSearchContactsRequest request;
    request.searchRequestId = 31;
    request.lastName = L"am";
    // The count is used up in order. The cache gives ann and the source gives remote@y, which
    // leaves 4 - 2 = 2 for the directory. It is asked for two at most, so its third match, c3@d,
    // stays out.
    request.count = 4;
    request.hasCount = true;
    auto response = requester->Ask(request);
    auto* search = dynamic_cast<Msg::CSearchContactsResponse*>(response.get());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->statusCode, 0);
    EXPECT_EQ(search->searchRequestId, 31);
    std::vector<std::string> uris;
    for (unsigned int i = 0; i < search->results.GetSize(); ++i)
        uris.push_back(Narrow(search->results[i].URI));
    EXPECT_EQ(uris, (std::vector<std::string>{"ann@x", "remote@y", "c1@d", "c2@d"}));
    EXPECT_EQ(corporate.lastMaximum.load(), 2);
    EXPECT_TRUE(source.lastSearch.searchAllSources);
    EXPECT_EQ(Narrow(source.lastSearch.lastName), "am");

    // A count that the cache fills is answered without the source or the directories.
    const int calls = source.calls;
    // The cached ann fills this count alone, so the number of source calls and of directory
    // searches must stand still.
    request.count = 1;
    response = requester->Ask(request);
    search = dynamic_cast<Msg::CSearchContactsResponse*>(response.get());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->results.GetSize(), 1u);
    EXPECT_EQ(source.calls.load(), calls);
    EXPECT_EQ(corporate.searches.load(), 1);

    // One directory by name: neither the cache nor the source.
    request.directoryType = L"corporate";
    request.count = 10;
    response = requester->Ask(request);
    search = dynamic_cast<Msg::CSearchContactsResponse*>(response.get());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->results.GetSize(), 3u);
    EXPECT_EQ(source.calls.load(), calls);
    // The directory is a local of this test, so the manager has to let go of it before the body
    // ends.
    manager->RemoveAllDirectoryDataSources();
}

TEST_F(ContactRequests, StatusEventsReachTheirHandlers)
{
    // A refresh on request downloads at once while the primary controller is active, not after.
    const int before = source.downloads;
    Msg::CRefreshContactsEvent refresh;
    CCoreMsgManager::Instance()->PutMessage(&refresh, 0);
    Msg::CGetContactListRequest probe;
    // PutMessage just queues the event. The manager takes its messages in order, so once this
    // later request is answered the refresh has been handled, and the download count can be
    // checked without sleeping.
    ASSERT_TRUE(requester->Ask(probe));
    EXPECT_EQ(source.downloads.load(), before + 1);

    Msg::CSignalingServiceStatusEvent status;
    status.primary = false;
    CCoreMsgManager::Instance()->PutMessage(&status, 0);
    // Queued behind the status event, so the refresh finds the primary controller already
    // inactive.
    CCoreMsgManager::Instance()->PutMessage(&refresh, 0);
    ASSERT_TRUE(requester->Ask(probe));
    EXPECT_EQ(source.downloads.load(), before + 1);

    Msg::CRemoteDataDownloadEndedEvent ended;
    ended.type = L"ContactsList";
    ended.statusCode = 0;
    CCoreMsgManager::Instance()->PutMessage(&ended, 0);
    Msg::CLoginStatusEvent login;
    login.registered = true;
    CCoreMsgManager::Instance()->PutMessage(&login, 0);
    ASSERT_TRUE(requester->Ask(probe));
    EXPECT_TRUE(manager->IsModifyAllowed());
    EXPECT_TRUE(manager->IsLoggedIn());
}

TEST_F(ContactRequests, SharedControlLeavesRequestsUnanswered)
{
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 2), 0);
    Msg::CGetContactListRequest request;
    // No answer is expected, so a short limit replaces the usual ten seconds, which would be
    // waited out in full.
    EXPECT_FALSE(requester->Ask(request, std::chrono::milliseconds(500)));
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 1), 0);
    // The same request is answered once the mode is back at 1, which shows that the silence came
    // from the mode and not from a manager that had stopped.
    EXPECT_TRUE(requester->Ask(request));
}

} // namespace

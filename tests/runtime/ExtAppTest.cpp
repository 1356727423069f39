// The external-application interface over real TCP connections on 127.0.0.1: the token, the
// registration, requests and events between clients and the bus, blacklists, recording, and
// clients that misbehave.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ExtAppClient.h"
#include "RuntimeTestSupport.h"
#include "core/TextConversion.h"
#include "manager/extapp/ExtAppManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"

using namespace std::chrono_literals;
using RuntimeTest::CBusCollector;
using RuntimeTest::CClient;
using RuntimeTest::CConfigHome;
using RuntimeTest::Narrow;

namespace {

size_t ThreadCount()
{
    size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored);
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

std::string ReadToken()
{
    std::ifstream in(CExtAppManager::GetTokenPath());
    std::string token;
    in >> token;
    return token;
}

class ExtApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        bus = std::make_unique<CBusCollector>(std::initializer_list<int>{Msg::ctNET, Msg::ctSESSION, Msg::ctCONFIG},
                                              L"tExtAppPeer");
        manager = CExtAppManager::Instance();
        ASSERT_TRUE(manager->Initialize());
        port = manager->GetListenPort();
        ASSERT_GE(port, 6225);
        token = ReadToken();
    }
    void TearDown() override
    {
        if (manager != nullptr) {
            manager->Terminate();
            CExtAppManager::Destroy();
        }
        bus.reset();
    }
    // A client that presented the token and registered; its id goes to clientId.
    std::unique_ptr<CClient> Registered(int& clientId, const std::function<void(Msg::CRegisterApplicationRequest&)>& set = {})
    {
        auto client = std::make_unique<CClient>(port);
        EXPECT_TRUE(client->connected);
        EXPECT_TRUE(client->SendToken(token));
        Msg::CRegisterApplicationRequest request;
        request.applicationName = L"test";
        request.requestId = 5;
        if (set)
            set(request);
        EXPECT_TRUE(client->SendMessage(request));
        auto answer = client->NextOf<Msg::CRegisterApplicationResponse>("RegisterApplicationResponse");
        EXPECT_NE(answer, nullptr);
        clientId = answer ? answer->clientId : -1;
        if (answer) {
            EXPECT_EQ(answer->statusCode, 0);
            EXPECT_EQ(answer->requestId, 5);
        }
        return client;
    }
    void Post(Msg::CBaseMessage& message) { ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&message, 0)); }

    CConfigHome config;
    std::unique_ptr<CBusCollector> bus;
    CExtAppManager* manager = nullptr;
    int port = 0;
    std::string token;
};

TEST_F(ExtApp, TokenFileIsPrivateAndRequiredFirst)
{
    struct stat info{};
    ASSERT_EQ(::stat(CExtAppManager::GetTokenPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(Config::CConfigurationManager::Instance()->GetIntParameter(Config::eExternalAppInterfacePort, -1), port);

    Msg::CRegisterApplicationRequest request;
    request.applicationName = L"intruder";
    // Without the token, and with a wrong one, the registration is never answered.
    CClient bare(port);
    ASSERT_TRUE(bare.connected);
    bare.SendMessage(request);
    EXPECT_TRUE(bare.WaitClosed());
    CClient wrong(port);
    std::string other = token;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    wrong.SendToken(other);
    wrong.SendMessage(request);
    EXPECT_TRUE(wrong.WaitClosed());
    EXPECT_EQ(bare.Next(200ms), "");

    // With the token ids run 1, 2, and a second registration on one connection takes a new one.
    int first = 0, second = 0;
    auto a = Registered(first);
    auto b = Registered(second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    request.requestId = 9;
    a->SendMessage(request);
    auto again = a->NextOf<Msg::CRegisterApplicationResponse>("RegisterApplicationResponse");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->clientId, 3);

    // The token file survives a restart unchanged.
    manager->Terminate();
    CExtAppManager::Destroy();
    manager = CExtAppManager::Instance();
    ASSERT_TRUE(manager->Initialize());
    EXPECT_EQ(ReadToken(), token);
}

TEST_F(ExtApp, ClientFromAnotherAddressIsNotAccepted)
{
    CClient other(port, "127.0.0.2");
    ASSERT_TRUE(other.connected);
    other.SendToken(token);
    Msg::CRegisterApplicationRequest request;
    other.SendMessage(request);
    EXPECT_TRUE(other.WaitClosed());
}

TEST_F(ExtApp, RequestsReachTheBusAndAnswersOnlyTheirClient)
{
    // Before registering: refused with 15 and not posted.
    CClient early(port);
    early.SendToken(token);
    Msg::CNetworkPingRequest ping;
    ping.remoteAddress = L"192.0.2.1";
    ping.numAttempts = 1;
    ping.requestId = 44;
    early.SendMessage(ping);
    auto refused = early.NextOf<Msg::CRegisterApplicationResponse>("RegisterApplicationResponse");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->statusCode, 15);
    EXPECT_EQ(Narrow(refused->reason), "Client Not Registered");
    EXPECT_EQ(refused->requestId, 44);

    int idA = 0, idB = 0;
    auto a = Registered(idA, [](auto& r) {
        r.supportsNetworkReflection = true;
        r.hasSupportsNetworkReflection = true;
    });
    auto b = Registered(idB, [](auto& r) {
        r.supportsNetworkReflection = true;
        r.hasSupportsNetworkReflection = true;
    });
    ping.clientId = idA;
    ping.requestId = 45;
    ASSERT_TRUE(a->SendMessage(ping));
    ASSERT_TRUE(bus->WaitUntil([](const auto& messages) {
        for (const auto& m : messages)
            if (dynamic_cast<const Msg::CNetworkPingRequest*>(m.get()) != nullptr)
                return true;
        return false;
    }));
    auto received = bus->Of<Msg::CNetworkPingRequest>();
    ASSERT_EQ(received.size(), 1u) << "the unregistered client's request was not posted";
    EXPECT_EQ(received[0].requestId, 45);
    EXPECT_EQ(received[0].clientId, idA);
    EXPECT_EQ(received[0].targetId, -1);

    Msg::CNetworkPingResponse response;
    response.remoteAddress = L"192.0.2.1";
    response.numSent = 1;
    response.numReceived = 1;
    response.PrepareResponse(&received[0]);
    ASSERT_TRUE(CCoreMsgManager::Instance()->PutResponse(&response));
    auto answer = a->NextOf<Msg::CNetworkPingResponse>("NetworkPingResponse");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->requestId, 45);
    EXPECT_EQ(answer->numReceived, 1);
    // The other client saw the request reflected to its category but never the answer.
    EXPECT_EQ(b->NextOf<Msg::CNetworkPingResponse>("NetworkPingResponse", 500ms), nullptr);
}

TEST_F(ExtApp, EventsAreRoutedByClientAndCategory)
{
    int idNet = 0, idAll = 0, idSession = 0;
    auto net = Registered(idNet, [](auto& r) {
        r.supportsNetworkReflection = true;
        r.hasSupportsNetworkReflection = true;
    });
    auto all = Registered(idAll, [](auto& r) {
        r.supportsAllReflection = true;
        r.hasSupportsAllReflection = true;
    });
    auto session = Registered(idSession, [](auto& r) {
        r.supportsSessionReflection = true;
        r.hasSupportsSessionReflection = true;
    });

    // A broadcast event reaches the clients of its category and the reflect-all client.
    Msg::CNetworkStatusEvent status;
    status.type = L"ready";
    status.data = L"192.0.2.7";
    Post(status);
    EXPECT_NE(net->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent"), nullptr);
    EXPECT_NE(all->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent"), nullptr);
    EXPECT_EQ(session->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent", 400ms), nullptr);

    // An event addressed by clientId reaches that client only, whatever it reflects.
    Msg::CNetworkStatusEvent addressed;
    addressed.type = L"for-session";
    // The event's own clientId field shadows the header's; routing goes by the header.
    static_cast<Msg::CBaseMessage&>(addressed).clientId = idSession;
    Post(addressed);
    auto got = session->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Narrow(got->type), "for-session");
    EXPECT_EQ(net->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent", 400ms), nullptr);

    // An event from a client goes on the bus and to the other clients of its category, not back.
    Msg::CNetworkStatusEvent fromClient;
    fromClient.type = L"from-client";
    fromClient.clientId = idNet;
    ASSERT_TRUE(net->SendMessage(fromClient));
    auto reflected = all->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent");
    ASSERT_NE(reflected, nullptr);
    EXPECT_EQ(Narrow(reflected->type), "from-client");
    ASSERT_TRUE(bus->WaitUntil([](const auto& messages) {
        for (const auto& m : messages)
            if (auto* e = dynamic_cast<const Msg::CNetworkStatusEvent*>(m.get()))
                if (Narrow(e->type) == "from-client")
                    return true;
        return false;
    }));
    EXPECT_EQ(net->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent", 400ms), nullptr);
}

TEST_F(ExtApp, BlacklistAndRecording)
{
    int idSession = 0, idRec = 0, idRec2 = 0;
    auto session = Registered(idSession, [](auto& r) {
        r.supportsSessionReflection = true;
        r.hasSupportsSessionReflection = true;
    });
    Msg::CBlacklistEventsRequest blacklist;
    blacklist.clientId = idSession;
    blacklist.requestId = 70;
    blacklist.eventName.Add(L"CallStateIdleEvent");
    blacklist.eventName.Add(L"NoSuchEvent");
    blacklist.eventName.Add(L"SessionCreatedEvent");
    ASSERT_TRUE(session->SendMessage(blacklist));
    auto answer = session->NextOf<Msg::CBlacklistEventsResponse>("BlacklistEventsResponse");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->statusCode, 8);
    EXPECT_EQ(Narrow(answer->reason), "NoSuchEvent should not be Blacklisted");

    std::unique_ptr<Msg::CBaseMessage> idle(Msg::CAPIMessageFactory::CreateMessage(static_cast<Msg::etAPI_MESSAGE_TYPE>(38)));
    std::unique_ptr<Msg::CBaseMessage> created(Msg::CAPIMessageFactory::CreateMessage(static_cast<Msg::etAPI_MESSAGE_TYPE>(48)));
    std::unique_ptr<Msg::CBaseMessage> active(Msg::CAPIMessageFactory::CreateMessage(static_cast<Msg::etAPI_MESSAGE_TYPE>(36)));
    ASSERT_TRUE(idle && created && active);
    Post(*idle);
    Post(*created);
    Post(*active);
    // Only the first name was taken: idle is held back, created and active pass.
    const std::string first = session->Next();
    const std::string second = session->Next();
    EXPECT_NE(first.find("SessionCreatedEvent"), std::string::npos) << first;
    EXPECT_NE(second.find("CallStateActiveEvent"), std::string::npos) << second;
    EXPECT_EQ(session->Next(300ms), "");

    // Recording: two clients record, one stops, the other still gets the trace; then none.
    auto rec = Registered(idRec);
    auto rec2 = Registered(idRec2);
    Msg::CStartMessageRecordingRequest start;
    start.clientId = idRec;
    ASSERT_TRUE(rec->SendMessage(start));
    ASSERT_NE(rec->NextOf<Msg::CStartMessageRecordingResponse>("StartMessageRecordingResponse"), nullptr);
    start.clientId = idRec2;
    ASSERT_TRUE(rec2->SendMessage(start));
    ASSERT_NE(rec2->NextOf<Msg::CStartMessageRecordingResponse>("StartMessageRecordingResponse"), nullptr);
    Msg::CConfigurationUpdatedEvent update;
    update.type = L"traced";
    Post(update);
    EXPECT_NE(rec->NextOf<Msg::CConfigurationUpdatedEvent>("ConfigurationUpdatedEvent"), nullptr);
    EXPECT_NE(rec2->NextOf<Msg::CConfigurationUpdatedEvent>("ConfigurationUpdatedEvent"), nullptr);
    Msg::CStopMessageRecordingRequest stop;
    stop.clientId = idRec;
    ASSERT_TRUE(rec->SendMessage(stop));
    ASSERT_NE(rec->NextOf<Msg::CStopMessageRecordingResponse>("StopMessageRecordingResponse"), nullptr);
    Post(update);
    EXPECT_NE(rec2->NextOf<Msg::CConfigurationUpdatedEvent>("ConfigurationUpdatedEvent"), nullptr);
    EXPECT_EQ(rec->NextOf<Msg::CConfigurationUpdatedEvent>("ConfigurationUpdatedEvent", 400ms), nullptr);
    stop.clientId = idRec2;
    ASSERT_TRUE(rec2->SendMessage(stop));
    ASSERT_NE(rec2->NextOf<Msg::CStopMessageRecordingResponse>("StopMessageRecordingResponse"), nullptr);
    Post(update);
    EXPECT_EQ(rec2->NextOf<Msg::CConfigurationUpdatedEvent>("ConfigurationUpdatedEvent", 400ms), nullptr);
}

TEST_F(ExtApp, SecretsAreMaskedInTheRecordingTrace)
{
    int id = 0;
    auto rec = Registered(id);
    Msg::CStartMessageRecordingRequest start;
    start.clientId = id;
    ASSERT_TRUE(rec->SendMessage(start));
    ASSERT_NE(rec->NextOf<Msg::CStartMessageRecordingResponse>("StartMessageRecordingResponse"), nullptr);
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"hunter2-secret";
    Post(login);
    const std::string trace = rec->Next();
    EXPECT_NE(trace.find("LoginRequest"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("hunter2-secret"), std::string::npos) << trace;
    // The value of a secure parameter, in the records of a settings request.
    Msg::CSetSettingsRequest set;
    Msg::CParameter secret;
    secret.name = L"SipUserPassword";
    secret.value.stringValue = L"p4ss-in-clear";
    set.data.Add(secret);
    Msg::CParameter plain;
    plain.name = L"SipUserName";
    plain.value.stringValue = L"visible-user";
    set.data.Add(plain);
    Post(set);
    const std::string settings = rec->Next();
    EXPECT_NE(settings.find("SetSettingsRequest"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("p4ss-in-clear"), std::string::npos) << settings;
    EXPECT_NE(settings.find("visible-user"), std::string::npos) << settings;
    // The request as the bus carries it still holds the value.
    EXPECT_NE(Narrow(set.Serialize()).find("p4ss-in-clear"), std::string::npos);
}

TEST_F(ExtApp, MisbehavingClientsAreDroppedAndOthersServed)
{
    int id = 0;
    auto good = Registered(id, [](auto& r) {
        r.supportsNetworkReflection = true;
        r.hasSupportsNetworkReflection = true;
    });

    // An endless document closes its connection.
    CClient endless(port);
    endless.SendToken(token);
    const std::string chunk(64 * 1024, 'x');
    bool sending = endless.SendRaw("<RegisterApplicationRequest>");
    for (int i = 0; i < 8 && sending; ++i)
        sending = endless.SendRaw(chunk);
    EXPECT_TRUE(endless.WaitClosed());

    // A client that vanishes in the middle of a document is reported disconnected.
    bus->Clear();
    {
        CClient half(port);
        half.SendToken(token);
        half.SendRaw("<RegisterApplicationRequest><applicationName>ha");
    }
    ASSERT_TRUE(bus->WaitUntil([](const auto& messages) {
        for (const auto& m : messages)
            if (auto* e = dynamic_cast<const Msg::CClientDisconnectedEvent*>(m.get()))
                return e->disconnectedClientId == -1;
        return false;
    }));

    // A registered client that resets its connection while events are written to it.
    int lostId = 0;
    auto lost = Registered(lostId, [](auto& r) {
        r.supportsAllReflection = true;
        r.hasSupportsAllReflection = true;
    });
    std::thread flood([] {
        for (int i = 0; i < 300; ++i) {
            Msg::CNetworkStatusEvent e;
            e.type = L"flood";
            e.data = Utils::CStringW(i);
            CCoreMsgManager::Instance()->PutMessage(&e, 0);
        }
    });
    linger hard{1, 0};
    ::setsockopt(lost->Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    lost->Close();
    flood.join();
    ASSERT_TRUE(bus->WaitUntil([&](const auto& messages) {
        for (const auto& m : messages)
            if (auto* e = dynamic_cast<const Msg::CClientDisconnectedEvent*>(m.get()))
                if (e->disconnectedClientId == lostId)
                    return true;
        return false;
    }));

    // The well-behaved client is still served in order.
    Msg::CNetworkStatusEvent last;
    last.type = L"last";
    Post(last);
    bool sawLast = false;
    for (int i = 0; i < 400 && !sawLast; ++i) {
        auto e = good->NextOf<Msg::CNetworkStatusEvent>("NetworkStatusEvent");
        ASSERT_NE(e, nullptr);
        sawLast = Narrow(e->type) == "last";
    }
    EXPECT_TRUE(sawLast);
}

TEST_F(ExtApp, UnregisteringClosesTheConnection)
{
    int id = 0;
    auto client = Registered(id);
    Msg::CUnregisterApplicationRequest bye;
    bye.clientId = id;
    bye.requestId = 3;
    ASSERT_TRUE(client->SendMessage(bye));
    auto answer = client->NextOf<Msg::CUnregisterApplicationResponse>("UnregisterApplicationResponse");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->clientId, id);
    EXPECT_TRUE(client->WaitClosed());
}

// Connections that never present the token are closed by the deadline, the waiting ones are
// capped, and none of them holds a thread of its own.
TEST_F(ExtApp, SilentConnectionsAreClosedByTheDeadline)
{
    const size_t threadsBefore = ThreadCount();
    std::vector<std::unique_ptr<CClient>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(std::make_unique<CClient>(port));
        ASSERT_TRUE(silent.back()->connected);
    }
    EXPECT_LE(ThreadCount(), threadsBefore + 2);
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(CExtAppManager::kTokenDeadlineMs + 3000);
    size_t closed = 0;
    for (auto& client : silent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            start + limit - std::chrono::steady_clock::now());
        if (client->WaitClosed(std::max(left, std::chrono::milliseconds(1))))
            ++closed;
    }
    EXPECT_EQ(closed, silent.size());
    EXPECT_LE(ThreadCount(), threadsBefore + 2);
    // A known client still gets in afterwards.
    int id = 0;
    auto known = Registered(id);
    EXPECT_GT(id, 0);
}

// Bytes from a connection that has not presented the token reach nothing, activity included.
TEST_F(ExtApp, NothingOfAnUnknownPeerReachesTheBus)
{
    CBusCollector activity({Msg::ctACTIVITY}, L"tExtAppActivity");
    CClient stranger(port);
    ASSERT_TRUE(stranger.connected);
    for (int i = 0; i < 400 && !stranger.closed; ++i) {
        ASSERT_TRUE(stranger.SendRaw("x"));
        if (i % 50 == 0)
            std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(activity.Of<Msg::CActivityEvent>().empty());
    // More than a token's document without its end closes the connection.
    ASSERT_TRUE(stranger.SendRaw(std::string(CExtAppManager::kMaxTokenDocumentBytes, 'y')));
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_TRUE(activity.Of<Msg::CActivityEvent>().empty());

    // A known client's bytes are activity.
    int id = 0;
    auto known = Registered(id);
    EXPECT_TRUE(activity.WaitUntil([](const auto& messages) { return !messages.empty(); }));
}

// Connections come in one after the other faster than a thread starts; none waits for a SYN retry
// (a full listen queue drops the SYN, and the retry comes a second later). The client's own count
// of retransmissions tells, where a time limit would also catch a busy machine; the namespace's
// ListenOverflows counter is not read: other programs of a test run share it.
TEST_F(ExtApp, AcceptingKeepsUpWithSequentialConnects)
{
    for (int i = 0; i < 200; ++i) {
        CClient client(port);
        ASSERT_TRUE(client.connected);
        tcp_info info{};
        socklen_t length = sizeof(info);
        ASSERT_EQ(::getsockopt(client.Fd(), IPPROTO_TCP, TCP_INFO, &info, &length), 0);
        EXPECT_EQ(info.tcpi_total_retrans, 0u) << "connect " << i << " retried its SYN";
        client.SendToken(token);
    }
}

// Clients that stop reading are dropped once their queues fill; nobody else waits for them.
TEST_F(ExtApp, ClientsThatNeverReadStallNobody)
{
    std::vector<std::unique_ptr<CClient>> sleepers;
    std::vector<int> sleeperIds;
    for (int i = 0; i < 10; ++i) {
        int id = 0;
        sleepers.push_back(Registered(id, [](auto& r) {
            r.supportsAllReflection = true;
            r.hasSupportsAllReflection = true;
        }));
        sleeperIds.push_back(id);
        int small = 4096;
        ::setsockopt(sleepers.back()->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    int id = 0;
    auto awake = Registered(id);
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // Well past the queue's bound plus what the kernel buffers of a connection hold.
        const Utils::CStringW bulk(std::wstring(32768, L'z').c_str());
        for (int i = 0; i < 320 && flooding; ++i) {
            Msg::CNetworkStatusEvent e;
            e.type = L"bulk";
            e.data = bulk;
            CCoreMsgManager::Instance()->PutMessage(&e, 0);
        }
    });
    for (int round = 0; round < 5; ++round) {
        Msg::CRegisterApplicationRequest again;
        again.applicationName = L"awake";
        again.requestId = 100 + round;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(awake->SendMessage(again));
        auto answer = awake->NextOf<Msg::CRegisterApplicationResponse>("RegisterApplicationResponse", 2000ms);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->requestId, 100 + round);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "round " << round;
    }
    flood.join();
    flooding = false;
    // The sleepers' queues ran over their bound, so each was closed and reported gone.
    EXPECT_TRUE(bus->WaitUntil([&](const auto& messages) {
        size_t gone = 0;
        for (const auto& m : messages)
            if (auto* e = dynamic_cast<const Msg::CClientDisconnectedEvent*>(m.get()))
                gone += std::count(sleeperIds.begin(), sleeperIds.end(), e->disconnectedClientId);
        return gone == sleeperIds.size();
    }, 20s));
}

TEST(ExtAppText, RootAndSchemaNames)
{
    const struct {
        const wchar_t* text;
        const char* root;
        const char* schema;
    } cases[] = {
        {L"<A xmlns=\"urn:x\"><b/></A>", "A", "urn:x"},
        {L"<?xml version=\"1.0\" encoding=\"utf-8\"?><Root>t</Root>", "Root", ""},
        {L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root/>", "?xml", ""},
        {L"", "", ""},
        {L"no element", "", ""},
        {L"<Open", "", ""},
        {L"<Tab\tx=\"1\">", "Tab\tx=\"1\"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(GetRootElementName(c.text)), c.root);
        EXPECT_EQ(Narrow(GetSchemaName(c.text)), c.schema);
    }
}

} // namespace

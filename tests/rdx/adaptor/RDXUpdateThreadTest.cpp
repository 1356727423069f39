// The update thread against the scripted server: the request table walked, flags served in their
// order, the cached answer processed before the live one, the started and ended events with their
// kinds and codes, nothing sent when not primary, a home server that names another server dropping
// what was queued; and the answer cache surviving a kill in the middle of a write.

#include <fcntl.h>

#include "RDXAdaptorTestSupport.h"
#include "core/File.h"

using namespace rdxadaptortest;

namespace {

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string HomeServerEnvelope(const std::string& rdxServer, const std::string& domain)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><ns1:getHomeServerResponse "
           "xmlns:ns1=\"urn:rdx\"><ServerInfo><rdxServer>" +
           rdxServer + "</rdxServer><sipServer>sip.example.com</sipServer><sipDomain>" + domain +
           "</sipDomain></ServerInfo></ns1:getHomeServerResponse></soapenv:Body></soapenv:Envelope>";
}

std::string HomeServerScript(const std::string& rdxServer, const std::string& domain)
{
    return R"({"ops": {"getHomeServer": [{"body": "text", "text": )" + Json(HomeServerEnvelope(rdxServer, domain)) +
           "}]}}";
}

class RDXUpdateThread : public AdaptorTest {
protected:
    // Initialised but not yet primary: the thread waits, so flags set now meet in one pass.
    void MakeWaiting() { ASSERT_EQ(Make(1, 1, 1, false), eRC_SUCCESS); }
    void WaitIdle()
    {
        ASSERT_TRUE(Eventually([&] {
            for (int f = 0; f < RDX::CRDXDataAdaptor::eREQ_COUNT; ++f)
                if (adaptor->IsRequestPending(static_cast<RDX::CRDXDataAdaptor::etRequest>(f)))
                    return false;
            return true;
        }));
    }
    EventLog events;
};

} // namespace

// The request table names each Begin... operation with its own log text and serves its flag.
TEST_F(RDXUpdateThread, RequestTableBeginOperations)
{
    ASSERT_TRUE(StartServer());
    adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
    for (const auto& row : RDX::CRDXDataAdaptor::kRequestTable) {
        if (row.beginOperation == nullptr)
            continue;
        SCOPED_TRACE(EventLog::Narrow(row.beginOperation));
        EXPECT_EQ(adaptor->BeginRequest(row.flag), 1);
        EXPECT_FALSE(adaptor->IsRequestPending(row.flag));
        EXPECT_NE(std::wstring(row.notInitializedLog).find(row.beginOperation), std::wstring::npos);
    }
    ASSERT_EQ(adaptor->InitializeOnStandby(account), eRC_SUCCESS);
    // In standby the requests are queued, and nothing serves them.
    EXPECT_EQ(adaptor->BeginGetHomeServer(), 0);
    EXPECT_EQ(adaptor->BeginUpdateServerInfo(), 0);
    EXPECT_EQ(adaptor->BeginGetMaintenanceData(), 0);
    EXPECT_EQ(adaptor->BeginSetTerminalInfo(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(adaptor->IsRequestPending(RDX::CRDXDataAdaptor::eREQ_HOME_SERVER));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RDXUpdateThread, FlagsServedInOrderWithTheirEvents)
{
    ASSERT_TRUE(StartServer());
    server.Script(HomeServerScript("http://127.0.0.1/axis", "example.com"));
    MakeWaiting();
    // Set in the reverse of their order.
    adaptor->BeginSetTerminalInfo();
    adaptor->BeginGetMaintenanceData();
    adaptor->BeginUpdateAccessControlList();
    adaptor->BeginUpdateServerInfo();
    adaptor->BeginGetHomeServer();
    adaptor->SetPrimary(true);
    WaitIdle();
    // The capabilities sample offers device data version 2: the terminal information goes as
    // device data.
    EXPECT_EQ(server.Operations(),
              (std::vector<std::string>{"getHomeServer", "getHomeCapabilities", "getPermissionsType",
                                        "getMaintenanceData", "setDeviceData"}));
    ASSERT_TRUE(Eventually([&] { return events.Size() >= 8; }));
    EXPECT_EQ(events.Summary(), (std::vector<std::string>{"316 HomeServer", "110", "317 HomeServer 0",
                                                          "316 ServerCapabilities", "111", "317 ServerCapabilities 0",
                                                          "316 AccessControlList", "317 AccessControlList 0"}));
    EXPECT_EQ(ProfileServer::Value(server.Last("getHomeServer"), "handle"), "alice@example.com");
    EXPECT_EQ(W(adaptor->GetServerVersion()), L"5.0");
}

TEST_F(RDXUpdateThread, CachedAnswerBeforeLiveAndCachedAtomically)
{
    ASSERT_TRUE(StartServer());
    server.Script(HomeServerScript("http://127.0.0.1/axis", "live.example.com"));
    MakeWaiting();
    std::filesystem::create_directories(CacheFolder());
    WriteAll(CacheFolder() + "/HomeServer.soap", HomeServerEnvelope("http://127.0.0.1/axis", "cached.example.com"));
    adaptor->BeginGetHomeServer();
    adaptor->SetPrimary(true);
    WaitIdle();
    ASSERT_TRUE(Eventually([&] { return events.All<Msg::CHomeServerUpdatedEvent>().size() >= 2; }));
    const auto homes = events.All<Msg::CHomeServerUpdatedEvent>();
    EXPECT_EQ(W(homes[0].sipDomain), L"cached.example.com");
    EXPECT_EQ(W(homes[1].sipDomain), L"live.example.com");
    EXPECT_EQ(W(homes[1].rdxServerAddress), L"127.0.0.1");
    EXPECT_EQ(server.Count("getHomeServer"), 1);
    // The live answer replaced the cached one, readable by the owner only, and no temporary is left.
    const std::string cached = ReadAll(CacheFolder() + "/HomeServer.soap");
    EXPECT_NE(cached.find("live.example.com"), std::string::npos);
    EXPECT_EQ(ModeOf(CacheFolder() + "/HomeServer.soap"), 0600u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CacheFolder()))
        files += entry.path().filename().string().find(".tmp") == std::string::npos ? 1 : 100;
    EXPECT_EQ(files, 1);
    // What was cached reads back as the answer it was.
    GetHomeServerResponse back;
    ASSERT_TRUE(adaptor->GetCachedResponse(back));
    EXPECT_EQ(W(back.sipDomain), L"live.example.com");
    // A cached file with a document type is not ours: not read.
    std::string hostile = HomeServerEnvelope("http://127.0.0.1/axis", "hostile.example.com");
    hostile.insert(hostile.find("?>") + 2, "<!DOCTYPE x [<!ENTITY a \"b\">]>");
    WriteAll(CacheFolder() + "/HomeServer.soap", hostile);
    GetHomeServerResponse refused;
    EXPECT_FALSE(adaptor->GetCachedResponse(refused));
    EXPECT_TRUE(refused.sipDomain.IsEmpty());
}

TEST_F(RDXUpdateThread, NotPrimaryReplaysTheCacheAndDownloadsOnlyTheEndpointConfiguration)
{
    ASSERT_TRUE(StartServer());
    MakeWaiting();
    std::filesystem::create_directories(CacheFolder());
    std::filesystem::copy_file(std::string(ORSAVEL_RDX_DATA) + "/getHomeCapabilities.xml",
                               CacheFolder() + "/HomeCapabilities.soap");
    adaptor->BeginUpdateServerInfo();
    adaptor->BeginGetMaintenanceData();
    adaptor->BeginUpdateEndpointConfiguration();
    adaptor->SetPrimary(false);
    WaitIdle();
    ASSERT_TRUE(Eventually([&] { return events.Size() >= 4; }));
    std::this_thread::sleep_for(200ms);
    // The cached capabilities were processed; only the endpoint configuration, served whether
    // primary or not, went to the server and posted its events.
    EXPECT_EQ(events.Summary(), (std::vector<std::string>{"111", "316 EndpointInfo", "111", "317 EndpointInfo 0"}));
    EXPECT_EQ(server.Operations(), std::vector<std::string>{"getAllEndpointConfiguration"});
    EXPECT_EQ(adaptor->GetProxyServers().GetSize(), 1u);
}

TEST_F(RDXUpdateThread, HomeServerElsewhereDropsQueuedDownloads)
{
    ASSERT_TRUE(StartServer());
    server.Script(HomeServerScript("https://10.0.0.7/profile", "example.com"));
    MakeWaiting();
    adaptor->SetVolumeSettingsKnown(true);
    adaptor->BeginGetHomeServer();
    adaptor->BeginUpdateServerInfo();
    adaptor->BeginUpdateEndpointConfiguration();
    adaptor->BeginGetMaintenanceData();
    EXPECT_EQ(adaptor->SetRingerVolumeSettings(50), 0);
    adaptor->SetPrimary(true);
    WaitIdle();
    ASSERT_TRUE(Eventually([&] { return events.Size() >= 5; }));
    EXPECT_EQ(events.Summary(), (std::vector<std::string>{"316 HomeServer", "317 ServerCapabilities 6",
                                                          "317 EndpointInfo 6", "110", "317 HomeServer 0"}));
    EXPECT_EQ(server.Operations(), (std::vector<std::string>{"getHomeServer"}));
    EXPECT_EQ(W(events.All<Msg::CHomeServerUpdatedEvent>()[0].rdxServerAddress), L"10.0.0.7");
    // Volumes are refused again until the server's settings arrive anew.
    EXPECT_EQ(adaptor->SetRingerVolumeSettings(60), 17);
}

// Run by the test below in a child process (disabled otherwise): replaces the file over and over
// until killed.
TEST(RDXCacheCrash, DISABLED_WriterChild)
{
    const char* path = std::getenv("ORSAVEL_RDX_CRASH_FILE");
    ASSERT_NE(path, nullptr) << "only as the child of KillDuringWriteLeavesOldOrNew";
    for (int i = 0;; ++i) {
        const std::string text = "<begin " + std::to_string(i) + ">" + std::string(200000, 'x') + "<end>";
        Utils::WriteFileAtomically(CW(path), CW(text));
    }
}

TEST(RDXCacheCrash, KillDuringWriteLeavesOldOrNew)
{
    TempFolder folder;
    const std::string path = folder.root + "HomeServer.soap";
    ASSERT_TRUE(Utils::WriteFileAtomically(CW(path), L"<begin old><end>"));
    for (int round = 0; round < 5; ++round) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::setenv("ORSAVEL_RDX_CRASH_FILE", path.c_str(), 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            execl("/proc/self/exe", "writer", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=RDXCacheCrash.DISABLED_WriterChild", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 37 * round));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string text = ReadAll(path);
        SCOPED_TRACE(round);
        EXPECT_EQ(text.rfind("<begin ", 0), 0u);
        EXPECT_TRUE(text.size() >= 5 && text.compare(text.size() - 5, 5, "<end>") == 0) << text.size();
        EXPECT_TRUE(text == "<begin old><end>" || text.size() > 200000);
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    // The next start clears what the killed writers left half made.
    EXPECT_TRUE(RDX::CRDXDataAdaptor::RemoveStaleTemporaries(CW(folder.root)));
    for (const auto& entry : std::filesystem::directory_iterator(folder.root))
        EXPECT_EQ(entry.path().filename().string(), "HomeServer.soap");
}

// The adaptor's set-up and end: retry values, service URL, the user's cache folder in its safe
// form, the initialisation report, and Terminate ending a slow exchange or a retry wait at once.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../core/LogCapture.h"
#include "../../support/FakeProfileServerAdaptor.h"
#include "RDXAdaptorTestSupport.h"
#include "config/ConfigParameters.h"

using namespace rdxadaptortest;

namespace {

class RDXLifecycle : public AdaptorTest {};

// Keeps the last code and the number of reports without a lock, so a test may read them only once
// the report has been made. Below they are read right after Initialize, which therefore has to
// report before it returns.
class CountingObserver : public IBaseDataObserver {
public:
    void OnDataAdaptorInitialized(eReturnCode code, CAdaptorInfo) override
    {
        last = code;
        ++calls;
    }
    // Starts at a code other than success, so that an observer that was never called cannot pass
    // the check for eRC_SUCCESS.
    eReturnCode last = static_cast<eReturnCode>(-1);
    int calls = 0;
};

// The threads of this process whose name (as the thread set it) is `name`.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    // Linux lists one directory for each thread of the process here, with the thread's name in its
    // comm file. The kernel cuts such a name to 15 characters, so a longer `name` would never
    // match; tRDXUpdate has ten.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread may end between the listing and the opening of its file; the read then fails
        // and the thread is left out of the count.
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// Waits (up to 10 s) until exactly `wanted` threads carry the name.
bool WaitThreadsNamed(const std::string& name, int wanted)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count comes before the look at the clock, so a name already there returns at once,
    // without a sleep.
    while (ThreadsNamed(name) != wanted) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

// Each row gives Initialize raw retry values and reads back what the adaptor keeps. Minus 5
// attempts become 1 and two waits of -1 become 1 each, while a first wait of 0 stays 0. A first
// wait of 10 with a longest of 4 raises the longest to 10, so that it is not below the first. The
// larger 15 and 600 pass unchanged.
TEST_F(RDXLifecycle, RetryValuesAreNormalised)
{
    struct Case {
        int attempts, first, longest;
        int wantAttempts, wantFirst, wantLongest;
    } cases[] = {
        {-5, 0, 3, 1, 0, 3},
        {3, 10, 4, 3, 10, 10},
        {15, 2, 600, 15, 2, 600},
        {2, -1, -1, 2, 1, 1},
    };
    ASSERT_TRUE(StartServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempts);
        adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
        ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), false, c.attempts, c.first, c.longest, L"",
                                      L"ua", L"t", L"m", 0),
                  eRC_SUCCESS);
        EXPECT_EQ(adaptor->GetRetryAttempts(), c.wantAttempts);
        EXPECT_EQ(adaptor->GetInitialRetryTime(), c.wantFirst);
        EXPECT_EQ(adaptor->GetMaxRetryTime(), c.wantLongest);
    }
}

TEST_F(RDXLifecycle, ServiceUrlNamespaceAndTitle)
{
    RDX::CRDXDataAdaptor rdx;
    // Port 80 is the default of http and is left out of the URL; another port is written. The
    // scheme stays http at 8443, so it does not follow from the port.
    EXPECT_EQ(W(rdx.GetServiceURL(L"rdx.example.com", 80)), L"http://rdx.example.com/axis/services/RDX");
    EXPECT_EQ(W(rdx.GetServiceURL(L"rdx.example.com", 8443)), L"http://rdx.example.com:8443/axis/services/RDX");
    EXPECT_EQ(W(rdx.GetRDXNamespace()), L"http://xml.kelvane.com/service/ProfileManagement/112004");
    rdx.SetNamespaceHost(L"ns.example.org");
    EXPECT_EQ(W(rdx.GetRDXNamespace()), L"http://ns.example.org/service/ProfileManagement/112004");
    EXPECT_EQ(W(rdx.GetAdaptorName()), L"rdx");
    EXPECT_EQ(rdx.GetDataSource(), eRDX);
    EXPECT_FALSE(rdx.IsAdaptorWritable());
    EXPECT_TRUE(rdx.IsAuthenticationRequired());
    DataParameterFilter filter;
    rdx.GetParameterFilter(filter);
    EXPECT_EQ(filter.categoryMask, 16);
    EXPECT_TRUE(filter.acceptAnySource);
}

TEST_F(RDXLifecycle, InitializeReportsOnceAndTerminateResets)
{
    ASSERT_TRUE(StartServer());
    CountingObserver observer;
    adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
    adaptor->AddBaseDataObserver(&observer);
    // The same observer is added twice and a null one once. The single call expected below shows
    // that a repeated observer is told once and that the null one is passed over.
    adaptor->AddBaseDataObserver(&observer);
    adaptor->AddBaseDataObserver(nullptr);
    ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), false, 1, 1, 1, L"", L"ua",
                                  L"Kelvane Softphone", L"SP1", 0),
              eRC_SUCCESS);
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(observer.last, eRC_SUCCESS);
    EXPECT_TRUE(adaptor->IsAdaptorInitialized());
    EXPECT_TRUE(adaptor->IsAdaptorWritable());
    EXPECT_EQ(W(adaptor->GetServerVersion()), L"4.0");
    EXPECT_EQ(W(adaptor->GetApplicationTitle()), L"Softphone");
    // The update thread counts itself in once it runs, and names itself after that: wait for the
    // name, so that the count below holds it.
    ASSERT_TRUE(WaitThreadsNamed("tRDXUpdate", 1));
    const int threadsBefore = Utils::CThread::GetActiveThreadCount();
    // A second Initialize starts no second thread.
    ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), false, 1, 1, 1, L"", L"ua", L"t", L"m", 0),
              eRC_SUCCESS);
    EXPECT_EQ(Utils::CThread::GetActiveThreadCount(), threadsBefore);
    EXPECT_EQ(ThreadsNamed("tRDXUpdate"), 1);
    // The observer lives in this function and the adaptor in the fixture, which outlives it, so
    // the observer has to be taken out before the test ends.
    adaptor->RemoveBaseDataObserver(&observer);
    EXPECT_EQ(adaptor->Terminate(), eRC_SUCCESS);
    EXPECT_FALSE(adaptor->IsAdaptorInitialized());
    EXPECT_TRUE(adaptor->GetServerVersion().IsEmpty());
    int ringer, speaker, receiver, cadence;
    adaptor->GetVolumes(ringer, speaker, receiver, cadence);
    EXPECT_EQ(ringer, -1);
    EXPECT_EQ(speaker, -1);
    EXPECT_EQ(receiver, -1);
    // A request after Terminate answers 1, where one that is taken answers 0, and it leaves
    // nothing pending.
    EXPECT_EQ(adaptor->BeginGetHomeServer(), 1);
    EXPECT_FALSE(adaptor->IsRequestPending(RDX::CRDXDataAdaptor::eREQ_HOME_SERVER));
}

// The user name becomes one path component. A slash turns into %2F, which is enough for
// "../../etc", while "." and ".." as whole names have their dots encoded. The percent sign becomes
// %25, which keeps the user "a/b" (a%2Fb) apart from one really named "a%2Fb" (a%252Fb). An empty
// name gives %00, since an empty component would mean the parent folder itself.
TEST_F(RDXLifecycle, CacheFolderIsOneSafeComponentOwnedByTheUser)
{
    struct Case {
        const wchar_t* user;
        const wchar_t* component;
    } cases[] = {
        {L"alice@example.com", L"alice@example.com"},
        {L"../../etc", L"..%2F..%2Fetc"},
        {L"..", L"%2E%2E"},
        {L".", L"%2E"},
        {L"a/b", L"a%2Fb"},
        {L"a%2Fb", L"a%252Fb"},
        {L"", L"%00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user, c.user + wcslen(c.user)));
        EXPECT_EQ(W(RDX::CRDXDataAdaptor::SafePathComponent(c.user)), c.component);
    }
    ASSERT_TRUE(StartServer());
    account.m_strUserName = L"../escape";
    ASSERT_EQ(Make(), eRC_SUCCESS);
    const std::string folder = CacheFolder();
    EXPECT_NE(folder.find("..%2Fescape"), std::string::npos);
    EXPECT_EQ(ModeOf(folder), 0700u);
    const std::string data = EventLog::Narrow(config->GetApplicationDataPath());
    // A search backwards from position 0 can match only at the start, so this checks that the data
    // path is a prefix of the folder.
    EXPECT_EQ(folder.rfind(data, 0), 0u);
    // With a data path of /x/app/ the first parent_path drops the final slash and the second gives
    // /x; /x/escape is where an unencoded "../escape" would have landed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data).parent_path().parent_path() / "escape"));
}

// A removal asked for before Initialize is put off, not lost: the folder is still there after the
// call and is gone when Initialize returns.
TEST_F(RDXLifecycle, RemoveCachedResponsesWaitsForInitialize)
{
    ASSERT_TRUE(StartServer());
    adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
    const std::string data = EventLog::Narrow(config->GetApplicationDataPath());
    // The name is joined without a separator, so the data path has to end in one.
    std::filesystem::create_directories(data + "bob");
    adaptor->RemoveCachedResponses(L"bob");
    EXPECT_TRUE(std::filesystem::exists(data + "bob"));
    ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), false, 1, 1, 1, L"", L"ua", L"t", L"m", 0),
              eRC_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(data + "bob"));
}

// Terminate ends a slow exchange and a retry wait at once; the thread is gone when it returns.
TEST_F(RDXLifecycle, TerminateEndsSlowAnswerAndRetryWaitAtOnce)
{
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"slow answer", R"({"ops": {"getHomeServer": [{"delay": 20}]}})"},
        {"retry wait", R"({"ops": {"getHomeServer": [{"status": 503, "body": "empty"}]}})"},
    };
    ASSERT_TRUE(StartServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Script(c.script);
        // Counted before the adaptor exists, so the number leaves out its update thread and can be
        // compared with the count after Terminate.
        const int threads = Utils::CThread::GetActiveThreadCount();
        adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
        // Both limits are above the 20 s delay, so that a time-out cannot end the slow exchange in
        // place of Terminate.
        adaptor->SetRequestTimeouts(30, 60);
        ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), false, 5, 30, 60, L"", L"ua", L"t", L"m", 0),
                  eRC_SUCCESS);
        // The server keeps counting from one case to the next, so the new request is recognised by
        // a rise and not by a fixed number.
        const int before = server.Count("getHomeServer");
        adaptor->SetPrimary(true);
        ASSERT_EQ(adaptor->BeginGetHomeServer(), 0);
        ASSERT_TRUE(Eventually([&] { return server.Count("getHomeServer") > before; }));
        // The server may count a request before the adaptor has its answer; the pause gives the
        // 503 time to arrive and the retry wait time to begin.
        std::this_thread::sleep_for(300ms);
        const auto start = std::chrono::steady_clock::now();
        adaptor->Terminate();
        const auto took = std::chrono::steady_clock::now() - start;
        // About a second (the exchange sees the cancel at its next progress report), not the 20 s
        // answer or the 30 s wait.
        EXPECT_LT(took, 2500ms);
        // The thread is counted out a moment after it has let go of the adaptor.
        EXPECT_TRUE(Eventually([&] { return Utils::CThread::GetActiveThreadCount() == threads; }, 2s))
            << "the update thread has ended";
        // Freed at once after Terminate: the thread must have let go of it.
        adaptor.reset();
    }
}

// The data manager holds the adaptor through its interface: the real adaptor and the tests' fake
// answer the same calls.
TEST_F(RDXLifecycle, HeldThroughTheProfileServerInterface)
{
    ASSERT_TRUE(StartServer());
    FakeProfileServerAdaptor fake;
    RDX::CRDXDataAdaptor real;
    // The casts give both elements one type, which a braced list in a range-based for needs.
    for (IProfileServerAdaptor* held : {static_cast<IProfileServerAdaptor*>(&fake), static_cast<IProfileServerAdaptor*>(&real)}) {
        EXPECT_EQ(held->Initialize(account, L"127.0.0.1", server.Port(), false, 1, 1, 1, L"", L"ua", L"t", L"m", 0),
                  eRC_SUCCESS);
        EXPECT_EQ(held->BeginGetMaintenanceData(), 0);
        EXPECT_EQ(held->SetRingerVolumeSettings(50), held == &fake ? 0 : 17);
        EXPECT_FALSE(held->IsHTTPRequestInProgress());
        EXPECT_EQ(held->Terminate(), eRC_SUCCESS);
    }
    // IsHTTPRequestInProgress was called on the fake too, but it is not among the calls the fake
    // records.
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Initialize", "BeginGetMaintenanceData", "SetRingerVolumeSettings",
                                                      "Terminate"}));
}

// The masking is a static function that is told by its caller which names are secret, so no
// fixture or server is needed. The masked rows are a value after its name, the same with escaped
// brackets and an element in between, and an element that itself bears the secret name.
TEST(RDXMessageLog, SecretValuesHiddenInBothXmlForms)
{
    const auto secret = [](const Utils::CStringW& name) { return W(name) == L"SipUserPassword"; };
    struct Case {
        const wchar_t* text;
        const wchar_t* masked;
    } cases[] = {
        {L"<name>SipUserPassword</name><value>hunter2</value>",
         L"<name>SipUserPassword</name><value>***content not displayed for security purposes***</value>"},
        {L"&lt;name&gt;SipUserPassword&lt;/name&gt;&lt;alias/&gt;&lt;value&gt;hunter2&lt;/value&gt;",
         L"&lt;name&gt;SipUserPassword&lt;/name&gt;&lt;alias/&gt;&lt;value&gt;***content not displayed for security "
         L"purposes***&lt;/value&gt;"},
        {L"<SipUserPassword>hunter2</SipUserPassword>",
         L"<SipUserPassword>***content not displayed for security purposes***</SipUserPassword>"},
        {L"<name>SipDomain</name><value>example.com</value>", L"<name>SipDomain</name><value>example.com</value>"},
        // A name without its value leaves the next parameter's value alone.
        {L"<name>SipUserPassword</name><name>SipDomain</name><value>example.com</value>",
         L"<name>SipUserPassword</name><name>SipDomain</name><value>example.com</value>"},
        {L"<name>SipUserPassword</name><value>cut", L"<name>SipUserPassword</name><value>cut"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W(RDX::CRDXMessageLog::MaskSecrets(c.text, secret)), c.masked);
}

// The trace of a real exchange: the envelope is there, the account's password and the secret
// parameter's value are not, and the file is the owner's only.
TEST_F(RDXLifecycle, MessageLogHoldsNoSecrets)
{
    ASSERT_TRUE(StartServer());
    config->SetParameter(Config::eDebugEnabled, 1);
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink, 7);
    ASSERT_EQ(Make(), eRC_SUCCESS);
    ASSERT_TRUE(adaptor->StartRDXMessageLogging());
    Utils::CStringW value;
    ASSERT_EQ(adaptor->GetDeviceData(L"Config", L"XML", value, false), eRC_SUCCESS);
    ASSERT_EQ(adaptor->SetDeviceData(L"Config", L"XML",
                                     L"<ConfigData><parameter><name>SipUserPassword</name><value>hunter2</value>"
                                     L"</parameter></ConfigData>"),
              eRC_SUCCESS);
    adaptor->Terminate();
    std::string folder = EventLog::Narrow(config->GetLogDirectory());
    if (!folder.empty() && folder.back() != '/')
        folder += "/";
    const std::string log = ReadAll(folder + "RDXMessages.txt");
    // This find and the next show that the exchange was traced; without them the searches for
    // absent text would pass on an empty file.
    EXPECT_NE(log.find("setDeviceData"), std::string::npos);
    EXPECT_NE(log.find("SipUserPassword"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    // The mask holds the word security, not secret, so it cannot trip this search.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("***content not displayed for security purposes***"), std::string::npos);
    EXPECT_EQ(ModeOf(folder + "RDXMessages.txt"), 0600u);
    // The logger is one shared instance and the sink a local, so the sink is taken out before the
    // function ends.
    Utils::CLogger::Instance().RemoveAdaptor(&sink);
}

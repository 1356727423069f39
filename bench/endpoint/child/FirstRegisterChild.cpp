// The core that bench_FirstRegisterBench starts and times, started through the endpoint alone, as
// the application starts it: the start-up record, Initialize and Start, the start-up status
// "started" waited for, then the server in use (the Kamailio at the given port) and alice's login.
// The network adaptor is the fixed loopback one and the engine's audio device the null one.
//
//     bench_FirstRegisterChild KAMAILIO_PORT
//
// Prints its time stamps ("stamp NAME NS", monotonic clock) and ends once the login is answered: 0
// then, 2 to 4 when a step failed; the core's errors go to standard error.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "BenchSupport.h"
#include "FixedNetworkAdaptor.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/security/SecureNetIf.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/network/NetworkManager.h"
#include "message/catalogue/Calls.h"
#include "useragent/Endpoint/Endpoint.h"

using benchsupport::Now;

namespace {

// The core's errors on standard error, so that a failed start says why in the child's log.
class CErrorSink : public Utils::ILogAdaptor {
public:
    bool Trace(int, const wchar_t* text, int level, const Utils::CDateTime*) override
    {
        if (level <= Utils::eLOG_ERROR)
            std::fprintf(stderr, "%s\n", Utils::UnicodeToUTF8(text).GetBuffer());
        return true;
    }
    bool Start() override { return true; }
    bool End() override { return true; }
};

// The start-up status and the login's answer.
class CWaiter : public IMessageListenerObserver {
public:
    CWaiter()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctAPP);
        categories.Add(Msg::ctREG);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetObserver(this);
        m_Listener.SetName(L"tFirstRegister");
        m_Listener.Run();
    }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (auto* status = dynamic_cast<Msg::CStartupStatusEvent*>(message))
            m_bStarted = m_bStarted || status->status == L"started";
        if (auto* login = dynamic_cast<Msg::CLoginResponse*>(message))
            m_nLogin = login->statusCode;
        m_Changed.notify_all();
    }
    bool WaitStarted()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_bStarted; });
    }
    int WaitLogin()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_nLogin >= 0; });
        return m_nLogin;
    }
    int QueueId() const { return m_Listener.GetQueueId(); }

private:
    CMessageListener m_Listener;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bStarted = false;
    int m_nLogin = -1;
};

} // namespace

int main(int argc, char** argv)
{
    const long long entered = Now();
    if (argc != 2)
        return 1;
    const std::string port = argv[1];
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (data == nullptr || cache == nullptr)
        return 1;
    // The logger keeps its sink to the process's end.
    Utils::CLogger::Instance().AddAdaptor(new CErrorSink(), true);
    Utils::CLogger::Instance().Start();
    // The TLS layer's first build waits 3 seconds before it sets up the library; the figure is
    // taken without that wait, which no step of ours can shorten.
    SecurityUtils::CSecureNetIf::SetStartDelay(0);
    CEndpoint* endpoint = CEndpoint::Instance();
    endpoint->SetEngineSetup([](webrtc::VoiceEngine* engine) {
        webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
    });
    // The application's folders exist before its start; the endpoint makes only the last one.
    std::filesystem::create_directories(std::string(data) + "/orsavel");
    std::filesystem::create_directories(std::string(cache) + "/orsavel");
    CStartupInfo info;
    info.m_DataPath = Utils::ConvertToUnicode((std::string(data) + "/orsavel/").c_str());
    info.m_LogDirectory = Utils::ConvertToUnicode((std::string(cache) + "/orsavel/logs/").c_str());
    info.m_nUASListenPort = 0;
    endpoint->ClearApplicationData();
    endpoint->SetStartupInfo(info);
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(
        std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
    CWaiter waiter;
    if (!endpoint->Initialize() || !endpoint->Start())
        std::_Exit(2);
    const long long startCalled = Now();
    if (!waiter.WaitStarted())
        std::_Exit(3);
    const long long started = Now();
    // The server selection's choice, then the user's login, as the application sends it.
    Config::CConfigurationManager::Instance()->SetParameter(
        Config::eSipProxyServerInUse, Utils::ConvertToUnicode(("127.0.0.1:" + port + ";transport=udp").c_str()));
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"s3cret";
    login.sourceQueueId = waiter.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&login, 0);
    const int answered = waiter.WaitLogin();
    std::printf("stamp entered %lld\nstamp start_returned %lld\nstamp started %lld\nstamp logged_in %lld\n", entered,
                startCalled, started, Now());
    std::fflush(stdout);
    // What comes after the login is not measured: the process ends without its teardown.
    std::_Exit(answered == 0 ? 0 : 4);
}

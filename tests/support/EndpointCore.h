#pragma once
// The core as the endpoint starts it, for the tests that run it in their own process: a home of its
// own (the XDG folders below it), the fixed loopback network adaptor, the SIP listen port through
// the start-up record, the engine on the null audio device unless the test chooses, the test's
// settings written between Initialize and Start, and "started" waited for. With TLS, the test's CA
// and the phone's own certificate are handed to the certificate manager as its task would hand
// them, and the TLS context rebuilt from them. Stop runs the endpoint's stop sequence.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../sigctl/FixedNetworkAdaptor.h"
#include "CertMgr.h"
#include "CertState.h"
#include "CertTask.h"
#include "LogKeeper.h"
#include "core/TextConversion.h"
#include "core/security/SecureNetIf.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/network/NetworkManager.h"
#include "manager/security/SecurityManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "scep/ScepClient.h"
#include "useragent/Endpoint/Endpoint.h"

namespace TestSupport {

// The SIP trace in a log folder with what its rotations moved to the backup folder: a "Log"
// update of DebugEnabled restarts the trace, which may come after a line's first requests.
inline std::string SipTraceWithBackups(const std::string& logFolder)
{
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder + "backup", ec))
        if (entry.path().filename().string().rfind("SIPMessages_bak_", 0) == 0)
            text += read(entry.path());
    return text + read(logFolder + "SIPMessages.txt");
}

class CEndpointCore : public IMessageListenerObserver {
public:
    // PEM texts: the CA the registrar's certificate comes from, and the phone's own identity.
    struct Tls {
        std::string caPem;
        std::string certPem;
        std::string keyPem;
        // The peers' certificate folder: its CA and the phone's certificate and key.
        static Tls FromFolder(const std::string& dir)
        {
            const auto read = [&dir](const char* name) {
                std::ifstream in(dir + "/" + name);
                return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            };
            return {read("ca.pem"), read("phone.pem"), read("phone.key")};
        }
    };
    struct Options {
        std::vector<std::pair<int, int>> intSettings;
        std::vector<std::pair<int, std::wstring>> textSettings;
        // The SIP listen port of the start-up record: 0, any free port.
        int uasPort = 0;
        // The engine's audio device (the null device when empty), or an audio adaptor of the test's.
        CEndpoint::EngineSetup engine;
        CEndpoint::AudioAdaptorFactory audio;
        const Tls* tls = nullptr;
        // The DNS server the network layer names (an address with an optional port).
        std::wstring dnsServer = L"127.0.0.1";
    };

    CEndpointCore() = default;
    CEndpointCore(const CEndpointCore&) = delete;
    CEndpointCore& operator=(const CEndpointCore&) = delete;
    ~CEndpointCore() override { Stop(); }

    bool Start() { return Start(Options()); }
    bool Start(const Options& options)
    {
        char pattern[] = "/tmp/orsavel-endpoint-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return Failed("home");
        home = pattern;
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string folder = home + "/" + name;
            mkdir(folder.c_str(), 0700);
            setenv(name, folder.c_str(), 1);
        }
        m_bStarted = true;
        CEndpoint* endpoint = CEndpoint::Instance();
        endpoint->SetAudioAdaptorFactory(options.audio);
        endpoint->SetEngineSetup(options.engine ? options.engine : [](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        });
        CStartupInfo info;
        info.m_DataPath = Utils::ConvertToUnicode((home + "/XDG_DATA_HOME/orsavel/").c_str());
        info.m_LogDirectory = Utils::ConvertToUnicode((home + "/logs/").c_str());
        info.m_nUASListenPort = options.uasPort;
        endpoint->ClearApplicationData();
        endpoint->SetStartupInfo(info);
        // The adaptor keeps a pointer to the text, which outlives it here.
        m_DnsServer = options.dnsServer;
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", m_DnsServer.c_str(), L"localhost",
                                                              L"localhost"));
        // The start-up status is waited for on a queue of the bus the endpoint starts.
        Utils::CArray<int> categories;
        categories.Add(Msg::ctAPP);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetObserver(this);
        m_Listener.SetName(L"tEndpointCore");
        m_Listener.Run();
        if (!endpoint->Initialize())
            return Failed("Initialize");
        // The test's settings, as the application writes them before the start.
        Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
        for (const auto& [id, value] : options.intSettings)
            config->SetParameter(id, value);
        for (const auto& [id, value] : options.textSettings)
            config->SetParameter(id, Utils::CStringW(value.c_str()));
        if (options.tls != nullptr) {
            SecurityUtils::CSecureNetIf::SetStartDelay(0);
            SecurityUtils::CTlsSettings settings;
            settings.trustBuiltInRoots = false;
            settings.handshakeTimeoutMs = 3000;
            SecurityUtils::CSecurityManager::Instance()->SetTlsSettings(settings);
        }
        if (!endpoint->Start())
            return Failed("Start");
        if (!WaitForStarted())
            return Failed("started");
        if (options.tls != nullptr && !InstallCertificates(*options.tls))
            return false;
        // A keeper of the whole run's lines was detached with the logger's sinks at the last stop.
        CLogKeeper::Reattach();
        return true;
    }

    void Stop()
    {
        if (!m_bStarted)
            return;
        m_bStarted = false;
        m_Listener.End();
        CEndpoint::Instance()->Terminate();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        if (m_bCertificates) {
            shutdown_certmgmt();
            cmt_cleanup_enroll_lst(1);
            m_bCertificates = false;
        }
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        if (auto* status = dynamic_cast<Msg::CStartupStatusEvent*>(message)) {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_bStartedSeen = m_bStartedSeen || status->status == L"started";
            m_Changed.notify_all();
        }
    }

    std::string home;
    // The step that failed last, for a test's message.
    std::string failure;

private:
    bool Failed(const char* step)
    {
        failure = step;
        return false;
    }
    bool WaitForStarted()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_bStartedSeen; });
    }
    // The test's CA and the phone's identity in the certificate manager, then the context rebuilt
    // from them, as the security manager does when the certificate task reports them loaded.
    bool InstallCertificates(const Tls& tls)
    {
        if (init_certmgmt(0) != 0)
            return Failed("certificate manager");
        m_bCertificates = true;
        if (add_trust_certs(tls.caPem.c_str(), 1) != 0)
            return Failed("trusted CA");
        // The own certificate is stored with the CA certificates of its enrolment: here the trusted one.
        std::string ca = tls.caPem;
        char* slot[1] = {ca.data()};
        DC_CERT authorities{1, slot};
        if (!tls.certPem.empty() &&
            add_my_cert(tls.certPem.c_str(), tls.keyPem.c_str(), &authorities, CMT_MYCERT_SIP, "", nullptr) != 0)
            return Failed("own certificate");
        SSL_CTX* before = Context();
        Msg::CNetworkStatusEvent loaded;
        loaded.type = L"load_certs_done";
        CCoreMsgManager::Instance()->PutMessage(&loaded, 0);
        for (int i = 0; i < 200; ++i) {
            if (Context() != before)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return Failed("TLS context reload");
    }
    // The context in use now, compared by address only.
    static SSL_CTX* Context()
    {
        SSL_CTX* context = SecurityUtils::CSecureNetIf::AcquireContext();
        SSL_CTX_free(context);
        return context;
    }

    std::wstring m_DnsServer;
    CMessageListener m_Listener;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bStartedSeen = false;
    bool m_bStarted = false;
    bool m_bCertificates = false;
};

} // namespace TestSupport

// The endpoint in a process of its own, for the endpoint tests: the network adaptor replaced by a
// fixed loopback one, the folders below a home of the test's, driven by one command a line on
// standard input and answering with one line per outcome on standard output.
//
//     endpoint_child --home DIR [--logs DIR] [--uas-port N] [--audio-port N] [--user U] [--password P]
//                    [--wav IN OUT] [--failing-audio] [--log-storm] [--fast-certificates]
//                    [--preset ID VALUE]...
//
// Commands: start, set ID VALUE, get ID, login USER PASSWORD, logoff, call ADDRESS MEDIA, end SESSION,
// digit D, contacts, connect PORT, folders, logstate, certtask, credentials, announce TYPE PARAM,
// barrier, loglevel, overrides, remote CLIENT, threads, codeclibrary, terminate, exit. Every line of
// the core's log goes to DIR/core.log; the endpoint's own lines also to standard output, prefixed
// "log ".

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../sigctl/FixedNetworkAdaptor.h"
#include "CertTask.h"
#include "adaptor/audio/BaseAudioAdaptor.h"
#include "core/Logger.h"
#include "core/Sanitizers.h"
#include "core/TextConversion.h"
#include "core/net/TransportManager.h"
#include "core/security/SecureNetIf.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine_additions/AvLibraries.h"
#include "external/mediaengine_additions/SystemFilesManager.h"
#include "config/ConfigurationManager.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/network/NetworkManager.h"
#include "manager/security/SecurityManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/IcuFunctions.h"

namespace {

std::mutex g_OutLock;

void Say(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_OutLock);
    std::cout << line << std::endl;
}

std::string Narrow(const Utils::CStringW& text)
{
    const Utils::CStringA utf8 = Utils::UnicodeToUTF8(text.GetBuffer());
    return utf8.GetBuffer() != nullptr ? std::string(utf8.GetBuffer()) : std::string();
}

Utils::CStringW Wide(const std::string& text) { return Utils::ConvertToUnicode(text.c_str()); }

// Every line of the core's log into a file of the home; the endpoint's own lines also on stdout.
class CLineSink : public Utils::ILogAdaptor {
public:
    explicit CLineSink(const std::string& path) : m_File(path, std::ios::app) {}
    bool Trace(int, const wchar_t* text, int, const Utils::CDateTime*) override
    {
        const std::string line = Narrow(Utils::CStringW(text));
        std::lock_guard<std::mutex> guard(m_Lock);
        m_File << line;
        if (line.empty() || line.back() != '\n')
            m_File << '\n';
        m_File.flush();
        // Past the logger's thread stamp ("[0x...] ").
        const size_t from = line.rfind("[0x", 0) == 0 && line.find("] ") != std::string::npos ? line.find("] ") + 2 : 0;
        if (line.compare(from, 11, "CEndpoint::") == 0) {
            std::string shown = line.substr(from);
            while (!shown.empty() && shown.back() == '\n')
                shown.pop_back();
            Say("log " + shown);
        }
        return true;
    }
    bool Start() override { return true; }
    bool End() override { return true; }

private:
    std::mutex m_Lock;
    std::ofstream m_File;
};

// An audio adaptor that refuses to initialise, as one whose engine cannot start would.
class CFailingAudioAdaptor : public CWebRTCAudioAdaptor {
public:
    CFailingAudioAdaptor()
        : CWebRTCAudioAdaptor([](webrtc::VoiceEngine* engine) {
              webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
          })
    {
    }
    int Initialize() override { return 1; }
};

// What the bus carries that the tests wait for, one line each.
class CBusWatcher : public IMessageListenerObserver {
public:
    void Run()
    {
        Utils::CArray<int> categories;
        for (int category : {Msg::ctAPP, Msg::ctREG, Msg::ctSESSION, Msg::ctNET, Msg::ctCONTACTS, Msg::ctMEDIA})
            categories.Add(category);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetObserver(this);
        m_Listener.SetName(L"tEndpointChild");
        m_Listener.Run();
    }
    void End() { m_Listener.End(); }
    int QueueId() const { return m_Listener.GetQueueId(); }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        if (auto* m = dynamic_cast<Msg::CStartupStatusEvent*>(message))
            Say("startup " + Narrow(m->status));
        else if (auto* m = dynamic_cast<Msg::CLoginResponse*>(message))
            Say("login " + std::to_string(m->statusCode));
        else if (auto* m = dynamic_cast<Msg::CLogoffResponse*>(message))
            Say("logoff " + std::to_string(m->statusCode));
        else if (auto* m = dynamic_cast<Msg::CLoginStatusEvent*>(message))
            Say(std::string("loginstatus ") + (m->registered ? "registered" : "unregistered"));
        else if (auto* m = dynamic_cast<Msg::CCreateSessionResponse*>(message))
            Say("session " + std::to_string(m->statusCode) + " " + std::to_string(m->connectionId));
        else if (auto* m = dynamic_cast<Msg::CEstablishedEvent*>(message))
            Say("established " + std::to_string(m->connectionId));
        else if (auto* m = dynamic_cast<Msg::CSessionEndedEvent*>(message))
            Say("ended " + std::to_string(m->connectionId));
        else if (auto* m = dynamic_cast<Msg::CSocketConnectionEvent*>(message))
            Say("socket " + std::to_string(m->socketHandle) + " " + std::to_string(static_cast<int>(m->eventType)));
        else if (auto* m = dynamic_cast<Msg::CGetContactListResponse*>(message))
            Say("contacts " + std::to_string(m->statusCode) + " " + std::to_string(m->list.GetSize()));
        else if (auto* m = dynamic_cast<Msg::CRegisterMediaCapabilitiesRequest*>(message))
            Say("capabilities " + std::to_string(m->clientId));
        else if (auto* m = dynamic_cast<Msg::CNetworkStatusEvent*>(message))
            Say("network " + Narrow(m->type));
    }

private:
    CMessageListener m_Listener;
};

// The libraries that load at their first use and are loaded now, by name; "none" when none is.
std::string LoadedLazyLibraries()
{
    using mediaengine::AvLibrary;
    const std::pair<AvLibrary, const char*> engine[] = {
        {AvLibrary::kCodec, "avcodec"},   {AvLibrary::kUtil, "avutil"},     {AvLibrary::kSrtp, "srtp2"},
        {AvLibrary::kSpanDsp, "spandsp"}, {AvLibrary::kPulse, "pulse"},     {AvLibrary::kOpenH264, "openh264"},
        {AvLibrary::kBcg729, "bcg729"},   {AvLibrary::kV4l2, "v4l2"},       {AvLibrary::kAudioProcessing, "apm"},
    };
    std::string loaded;
    for (const auto& [library, name] : engine)
        if (mediaengine::IsAvLibraryLoaded(library))
            loaded += std::string(loaded.empty() ? "" : ",") + name;
    for (const auto& [soname, name] : {std::pair{"libcurl.so.4", "curl"}, std::pair{"libpcre2-8.so.0", "pcre2"}}) {
        if (void* library = dlopen(soname, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(library);
            loaded += std::string(loaded.empty() ? "" : ",") + name;
        }
    }
    if (IsIcuLoaded())
        loaded += std::string(loaded.empty() ? "" : ",") + "icu";
    return loaded.empty() ? "none" : loaded;
}

int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(tasks);
    }
    return count;
}

// ThreadSanitizer's runtime runs a thread of its own from the first thread the program starts.
#if defined(ORSAVEL_TSAN)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

// The threads of the process but the sanitizer's once those that were ending have gone (a detached
// thread leaves a moment after it was joined): 1 is the main thread alone.
int SettledThreadCount()
{
    int count = ThreadCount() - kRuntimeThreads;
    for (int i = 0; i < 200 && count > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        count = ThreadCount() - kRuntimeThreads;
    }
    return count;
}

Config::CConfigurationManager* Configuration() { return Config::CConfigurationManager::Instance(); }

struct SOptions {
    std::string home, logs, user, password, wavIn, wavOut;
    int uasPort = -1, audioPort = -1;
    // Written between Initialize and Start, as the application writes its settings.
    std::vector<std::pair<int, std::string>> presets;
    bool failingAudio = false, logStorm = false, fastCertificates = false;
};

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    bool logsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--home")
            options.home = next();
        else if (arg == "--logs") {
            options.logs = next();
            logsGiven = true;
        } else if (arg == "--uas-port")
            options.uasPort = std::atoi(next().c_str());
        else if (arg == "--audio-port")
            options.audioPort = std::atoi(next().c_str());
        else if (arg == "--user")
            options.user = next();
        else if (arg == "--password")
            options.password = next();
        else if (arg == "--wav") {
            options.wavIn = next();
            options.wavOut = next();
        } else if (arg == "--failing-audio")
            options.failingAudio = true;
        else if (arg == "--log-storm")
            options.logStorm = true;
        else if (arg == "--preset") {
            const int id = std::atoi(next().c_str());
            options.presets.emplace_back(id, next());
        } else if (arg == "--fast-certificates")
            options.fastCertificates = true;
    }
    if (options.home.empty())
        return 2;
    // Nothing of the user's own folders is touched.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = options.home + "/" + name;
        mkdir(folder.c_str(), 0700);
        setenv(name, folder.c_str(), 1);
    }
    // The data folder is the configuration's own default, as the application's is.
    const std::string data = options.home + "/XDG_DATA_HOME/orsavel/";
    mkdir(data.c_str(), 0700);
    if (!logsGiven)
        options.logs = options.home + "/logs/";

    // Every line from the start on, before the endpoint applies its own settings.
    CLineSink sink(options.home + "/core.log");
    Utils::CLogger& logger = Utils::CLogger::Instance();
    logger.SetDebugLogEnabled(true);
    logger.SetLocalLogLevel(7);
    logger.SetCategories(Utils::CStringW(L"ALL"));
    logger.AddAdaptor(&sink, true);
    logger.Start();

    // The certificate task's pauses between its passes and files, shortened for a test's time.
    if (options.fastCertificates)
        cmt_SetTaskPacing(CmtTaskPacing{1, 0, 1, 2});

    CEndpoint* endpoint = CEndpoint::Instance();
    if (options.failingAudio)
        endpoint->SetAudioAdaptorFactory([] { return new CFailingAudioAdaptor(); });
    else if (!options.wavIn.empty())
        endpoint->SetEngineSetup([in = options.wavIn, out = options.wavOut](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, in.c_str(),
                                             out.c_str());
        });
    else
        endpoint->SetEngineSetup([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        });

    CBusWatcher watcher;
    watcher.Run();
    int requestId = 100;
    const auto post = [&](Msg::CBaseMessage& message) {
        if (auto* request = dynamic_cast<Msg::CBaseRequest*>(&message)) {
            request->sourceQueueId = watcher.QueueId();
            request->requestId = ++requestId;
        }
        CCoreMsgManager::Instance()->PutMessage(&message, 0);
    };

    bool terminated = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "start") {
            CStartupInfo info;
            info.m_DataPath = Wide(data);
            info.m_LogDirectory = Wide(options.logs);
            info.m_nUASListenPort = options.uasPort;
            info.m_nAudioRTPPort = options.audioPort;
            info.m_UserName = Wide(options.user);
            info.m_Password = Wide(options.password);
            endpoint->ClearApplicationData();
            endpoint->SetStartupInfo(info);
            Network::CNetworkManager::Instance()->SetNetworkAdaptor(
                std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost",
                                                                   L"localhost"));
            // A "Log" update of DebugEnabled posted over and over while the endpoint starts.
            std::atomic<bool> storming{options.logStorm};
            std::thread storm;
            if (options.logStorm)
                storm = std::thread([&storming] {
                    while (storming.load()) {
                        Msg::CConfigurationUpdatedEvent updated;
                        updated.type = L"Log";
                        updated.param = Config::eDebugEnabled;
                        CCoreMsgManager::Instance()->PutMessage(&updated, 0);
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
            const bool initialized = endpoint->Initialize();
            Say(std::string("initialize ") + (initialized ? "1" : "0"));
            for (const auto& [id, value] : options.presets)
                Configuration()->SetParameter(id, Wide(value));
            const bool started = endpoint->Start();
            storming = false;
            if (storm.joinable())
                storm.join();
            Say(std::string("start ") + (started ? "1" : "0"));
        } else if (command == "set") {
            int id = 0;
            std::string value;
            words >> id;
            std::getline(words >> std::ws, value);
            Say("set " + std::to_string(Configuration()->SetParameter(id, Wide(value))));
        } else if (command == "get") {
            int id = 0;
            words >> id;
            Say("value " + Narrow(Configuration()->GetStringParameter(id, Utils::CStringW())));
        } else if (command == "login") {
            std::string user, password;
            words >> user >> password;
            Msg::CLoginRequest login;
            login.username = Wide(user);
            login.password = Wide(password);
            post(login);
        } else if (command == "logoff") {
            Msg::CLogoffRequest logoff;
            logoff.userLogoff = true;
            post(logoff);
        } else if (command == "call") {
            std::string address, media;
            words >> address >> media;
            Msg::CCreateSessionRequest create;
            create.targetId = Msg::eTargetAllManagers;
            create.remoteAddress = Wide(address);
            create.mediaType = Wide(media.empty() ? "audio" : media);
            post(create);
        } else if (command == "end") {
            int session = -1;
            words >> session;
            Msg::CEndSessionRequest end;
            end.targetId = Msg::eTargetAllManagers;
            end.connectionId = session;
            post(end);
        } else if (command == "digit") {
            std::string digit;
            words >> digit;
            Msg::CDigitPressedEvent pressed;
            pressed.digit = digit.empty() ? '1' : digit[0];
            pressed.targetId = Msg::eTargetAllManagers;
            post(pressed);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Msg::CDigitReleasedEvent released;
            released.digit = pressed.digit;
            released.targetId = Msg::eTargetAllManagers;
            post(released);
            Say("digit sent");
        } else if (command == "contacts") {
            Msg::CGetContactListRequest list;
            post(list);
        } else if (command == "connect") {
            int port = 0;
            words >> port;
            Utils::CTransportManager* transport = Utils::CTransportManager::Instance();
            Utils::CBaseSocket* socket = transport->CreateSocket(Utils::eSocketTypeTCP);
            const bool handed = transport->AsyncConnect(socket, "127.0.0.1", static_cast<unsigned short>(port), 0,
                                                        Msg::eTargetAllManagers, 5);
            Say(std::string("connecting ") + (handed ? std::to_string(socket->GetHandle()) : "-1"));
            // The connector holds its own reference while it works.
            socket->DecRefCount();
        } else if (command == "folders") {
            char* output = webrtc::SystemFilesManager::GetOutputLogFolder();
            Say("folders " + std::string(output != nullptr ? output : "") + " " +
                Narrow(Configuration()->GetLogDirectory()) + " " + Narrow(Configuration()->GetApplicationDataPath()));
            webrtc::SystemFilesManager::ReleaseString(output);
        } else if (command == "logstate") {
            const CEndpoint::SLogState state = endpoint->GetLogState();
            Say(std::string("logstate ") + (state.torvix ? "1" : "0") + (state.webrtc ? "1" : "0") +
                (state.rdx ? "1" : "0") + (state.sip ? "1" : "0"));
        } else if (command == "certtask") {
            Say(std::string("certtask ") +
                (SecurityUtils::CSecurityManager::Instance()->IsCertificateTaskRunning() ? "1" : "0"));
        } else if (command == "credentials") {
            const Utils::CAccount account = Configuration()->GetOverridingCredentials();
            // Only whether a password came, never the password itself.
            Say("credentials [" + Narrow(account.m_strUserName) + "] " +
                (account.m_strPassword.IsEmpty() ? "nopassword" : "password"));
        } else if (command == "remote") {
            int client = -1;
            words >> client;
            Media::CMediaManager* media = endpoint->GetMediaManager();
            const bool present = media != nullptr && media->GetVideoManager() != nullptr &&
                                 media->GetVideoManager()->GetRemoteAdaptor(client) != nullptr;
            Say(std::string("remote ") + (present ? "1" : "0"));
        } else if (command == "announce") {
            // A configuration announcement as the configuration manager would post it.
            std::string type;
            int param = -1;
            words >> type >> param;
            Msg::CConfigurationUpdatedEvent updated;
            updated.type = Wide(type);
            updated.param = param;
            post(updated);
        } else if (command == "barrier") {
            // The endpoint's listener logs this one once it has handled what came before it.
            Msg::CLoginStatusEvent status;
            post(status);
        } else if (command == "loglevel") {
            Say("loglevel " + std::to_string(logger.GetLocalLogLevel()) + " " +
                std::to_string(logger.GetCategories().GetSize()));
        } else if (command == "overrides") {
            Say("overrides " + std::to_string(Configuration()->GetOverridingUASListenPort()));
        } else if (command == "threads") {
            Say("threads " + std::to_string(ThreadCount() - kRuntimeThreads));
        } else if (command == "shared") {
            // How many built-in roots, and whether the device certificate, come back as the one
            // object decoded ahead of the start.
            SecurityUtils::CSecurityUtils* utils = SecurityUtils::CSecurityUtils::Instance();
            int roots = 0;
            for (const char* address : SecurityUtils::CSecurityUtils::BuiltInRootAddresses()) {
                X509* first = utils->GetResourceCert(Wide(address));
                X509* second = utils->GetResourceCert(Wide(address));
                roots += first != nullptr && first == second ? 1 : 0;
                X509_free(first);
                X509_free(second);
            }
            X509* first = nullptr;
            X509* second = nullptr;
            utils->GetMyCert(nullptr, &first);
            utils->GetMyCert(nullptr, &second);
            Say("shared " + std::to_string(roots) + " " + (first != nullptr && first == second ? "1" : "0"));
            X509_free(first);
            X509_free(second);
        } else if (command == "lazylibraries") {
            Say("lazylibraries " + LoadedLazyLibraries());
        } else if (command == "terminate") {
            watcher.End();
            endpoint->Terminate();
            terminated = true;
            Say("terminated " + std::to_string(SettledThreadCount()));
        } else if (command == "exit") {
            break;
        }
    }
    // A core still running is left to the end of the process, not to the static destructors.
    if (!terminated)
        std::_Exit(0);
    logger.RemoveAdaptor(&sink);
    return 0;
}

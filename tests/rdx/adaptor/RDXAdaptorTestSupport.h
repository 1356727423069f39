/*
 * Runs an adaptor against a python server process on the loopback and lets the test look at both
 * ends of the talk. Orders reach the server through a script file, the requests it got come back
 * through a record file, and its port is read from its first line of output. Bus events are cloned
 * into a locked list, which tests poll with Eventually. A test starts the server before it makes
 * the adaptor, since the port is handed over at initialisation; the tear-down takes them apart in
 * the opposite order.
 */
#pragma once
// Fixtures of the profile-server adaptor tests: the scripted loopback profile server
// (tests/peers/profileserver/profile_server.py) on a free port of 127.0.0.1, a private home folder
// per test, a listener that keeps the configuration events of the bus, and small helpers.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/TextConversion.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "message/MessageCategory.h"

namespace rdxadaptortest {

using namespace std::chrono_literals;

// A std::wstring cannot be built from a null pointer, so a string without a buffer becomes an
// empty one.
inline std::wstring W(const Utils::CStringW& text) { return text.GetBuffer() == nullptr ? L"" : text.GetBuffer(); }
inline Utils::CStringW CW(const std::string& text) { return Utils::CStringW(std::wstring(text.begin(), text.end()).c_str()); }

// A file that cannot be opened reads as an empty string, with no error raised.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The old content is replaced whole, and the stream closes on return, so the bytes have left this
// process before the caller's next step.
inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The mask drops the file type: a regular file's 0100600 comes back as 0600. A path that cannot be
// examined gives 0.
inline unsigned int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Waits until a condition holds, polling; false after the limit.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 10s)
{
    // The steady clock is used because a change of the system time cannot stretch or cut the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the limit: the condition may have come true during the final sleep, and
    // with a limit of zero it is still tested once.
    return condition();
}

// Owns a folder with a unique name for the life of the object. The root ends in a slash, so
// callers append file names directly.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orsavel-rdx-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root = made != nullptr ? made : "/tmp";
        root += "/";
    }
    ~TempFolder()
    {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

// The scripted profile server; its script and its record of requests are files in a folder.
class ProfileServer {
public:
    ProfileServer() = default;
    // Not copyable, because two copies would hold the same process id and both would try to stop
    // it.
    ProfileServer(const ProfileServer&) = delete;
    ProfileServer& operator=(const ProfileServer&) = delete;
    ~ProfileServer() { Stop(); }

    // The folder must end in a slash. Returns true only after the child has printed a port above
    // 0, so a test that sees true can connect to Port().
    bool Start(const std::string& folder, const std::string& certificate = "", const std::string& key = "")
    {
        m_script = folder + "script.json";
        m_record = folder + "record.jsonl";
        WriteAll(m_script, "{}");
        WriteAll(m_record, "");
        std::vector<std::string> args = {"python3", std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/profileserver/profile_server.py",
                                         ORSAVEL_RDX_DATA, m_script, m_record};
        // The key is used only together with a certificate; without one the server gets no --tls
        // argument.
        if (!certificate.empty())
            args.insert(args.end(), {"--tls", certificate, key});
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            // The child's standard output becomes the write end of the pipe; both original
            // descriptors are then surplus and are closed.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // Reached only when python3 could not be started. _exit skips the exit handlers and
            // stream buffers copied from the test process, which would otherwise run or be written
            // twice.
            _exit(127);
        }
        // The parent must drop its own write end before reading. Otherwise a child that dies
        // without a word would never bring end of file, and fgets would block for good.
        close(out[1]);
        char line[32] = {0};
        FILE* stream = fdopen(out[0], "r");
        const bool ok = stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr;
        if (stream != nullptr)
            std::fclose(stream);
        // A first line of "40123" gives port 40123; no line, or one that does not start with a
        // number, gives 0 and Start fails.
        m_port = ok ? std::atoi(line) : 0;
        return m_port > 0;
    }
    void Stop()
    {
        // The wait reaps the child, and the reset id makes a second call do nothing, as happens
        // when TearDown and then the destructor stop the server.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int Port() const { return m_port; }
    // Replaces the former script rather than adding to it, so each call has to name everything the
    // test still wants.
    void Script(const std::string& json) { WriteAll(m_script, json); }
    // The recorded requests, one JSON text each, in arrival order.
    std::vector<std::string> Requests()
    {
        // The record is read afresh on each call, so polling sees requests that came in since the
        // last one.
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(m_record));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Operations()
    {
        std::vector<std::string> names;
        for (const std::string& line : Requests())
            names.push_back(Value(line, "operation"));
        return names;
    }
    int Count(const std::string& operation)
    {
        int n = 0;
        for (const std::string& name : Operations())
            n += name == operation ? 1 : 0;
        return n;
    }
    // The text of one key of a recorded request (the request's own JSON, as python wrote it).
    static std::string Value(const std::string& line, const std::string& key)
    {
        const std::string tag = "\"" + key + "\": \"";
        const size_t at = line.find(tag);
        if (at == std::string::npos)
            return "<none>";
        const size_t start = at + tag.size();
        return line.substr(start, line.find('"', start) - start);
    }
    // The last recorded request of an operation.
    std::string Last(const std::string& operation)
    {
        // Each match overwrites the one before, which leaves the latest; an operation never
        // requested gives an empty string.
        std::string found;
        for (const std::string& line : Requests())
            if (Value(line, "operation") == operation)
                found = line;
        return found;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_script;
    std::string m_record;
};

// Keeps copies of the configuration events that pass on the bus.
class EventLog : public IMessageListenerObserver {
public:
    explicit EventLog(std::initializer_list<int> wanted = {Msg::ctCONFIG})
    {
        Utils::CArray<int> categories;
        for (int category : wanted)
            categories.Add(category);
        // Observer and categories are in place before Run starts the listener.
        m_listener.SetObserver(this);
        m_listener.SetMessageCategories(categories);
        m_listener.SetName(L"tRdxEvents");
        m_listener.Run();
    }
    // Ends the listener in the destructor body, while the mutex and the list that its callback
    // uses still exist.
    ~EventLog() override { m_listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The message belongs to the caller, so the log keeps a clone that it owns.
        m_events.emplace_back(message->Clone());
    }
    // "316 HomeServer", "317 HomeServer 0", "110", "111" for each event of the adaptor, in order.
    std::vector<std::string> Summary()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        for (auto& event : m_events) {
            const int type = static_cast<int>(event->messageType);
            // Other messages stay in the list for All, but have no line here and are not counted
            // by Size.
            if (type != 110 && type != 111 && type != 316 && type != 317)
                continue;
            std::string line = std::to_string(static_cast<int>(event->messageType));
            if (auto* started = dynamic_cast<Msg::CRemoteDataDownloadStartedEvent*>(event.get()))
                line += " " + Narrow(started->type);
            if (auto* ended = dynamic_cast<Msg::CRemoteDataDownloadEndedEvent*>(event.get()))
                line += " " + Narrow(ended->type) + " " + std::to_string(ended->statusCode);
            out.push_back(line);
        }
        return out;
    }
    // Copies the events out under the lock, so the result stays valid while more messages arrive.
    template <class T>
    std::vector<T> All()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<T> out;
        for (auto& event : m_events)
            if (auto* typed = dynamic_cast<T*>(event.get()))
                out.push_back(*typed);
        return out;
    }
    size_t Size() { return Summary().size(); }
    static std::string Narrow(const Utils::CStringW& text)
    {
        const Utils::CStringA bytes = Utils::UnicodeToUTF8(text.GetBuffer());
        return bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "";
    }

private:
    CMessageListener m_listener;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_events;
};

// A private home for the configuration manager, the scripted server, and an adaptor over them.
class AdaptorTest : public ::testing::Test {
protected:
    // The folders are redirected before the configuration manager is fetched and initialised, so
    // that paths it takes from these variables fall inside this test's home.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (home.root + "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.root + "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.root + "cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home.root + "state").c_str(), 1);
        config = Config::CConfigurationManager::Instance();
        config->Initialize();
        account.m_strUserName = L"alice@example.com";
        account.m_strLoginName = L"alice";
        account.m_strPassword = L"secret";
    }
    void TearDown() override
    {
        // The adaptor goes first, because it works with both the server and the configuration
        // manager.
        adaptor.reset();
        server.Stop();
        config->Terminate();
        Config::CConfigurationManager::Destroy();
    }
    // An adaptor with short waits and time-outs, initialised against the server.
    eReturnCode Make(int attempts = 2, int firstWait = 1, int maxWait = 2, bool primary = true)
    {
        // An earlier adaptor is destroyed only once the new one has been constructed, so a test
        // that makes a second one ends the first beforehand.
        adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
        adaptor->SetRequestTimeouts(2, 3);
        adaptor->SetStatusReportTimeout(1);
        const eReturnCode code = adaptor->Initialize(account, L"127.0.0.1", server.Port(), false, attempts, firstWait,
                                                     maxWait, L"", L"Orsavel/1.0", L"Kelvane Softphone", L"SP1", 0);
        // Done whatever Initialize returned, so callers check the code themselves. An adaptor that
        // is not primary does not read the user's settings from the server.
        if (primary)
            adaptor->SetPrimary(true);
        return code;
    }
    bool StartServer() { return server.Start(home.root); }
    std::string CacheFolder() { return EventLog::Narrow(adaptor->GetUserCacheFolder()); }

    // Declared first and so destroyed last, after the server and adaptor that use files in it.
    TempFolder home;
    Config::CConfigurationManager* config = nullptr;
    Utils::CAccount account;
    ProfileServer server;
    std::unique_ptr<RDX::CRDXDataAdaptor> adaptor;
};

} // namespace rdxadaptortest

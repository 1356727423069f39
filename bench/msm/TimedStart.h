#pragma once
// The starts that the first-register and first-call benchmarks time: our core's child program in a
// fresh home of its own, and baresip, the program it is compared with, in a folder of its own.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <sys/socket.h>

#include "BenchSupport.h"
#include "ChildProcess.h"

namespace benchsupport {

// A child program in a fresh home with the private XDG folders as its environment, its output in
// "child.log" of the home; the home goes with the object.
class CTimedChild {
public:
    explicit CTimedChild(const char* prefix) : m_Home(TempDir(prefix)), m_Env(PrivateHome(m_Home)) {}
    ~CTimedChild()
    {
        m_Process.Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_Home, ec);
    }
    CTimedChild(const CTimedChild&) = delete;
    CTimedChild& operator=(const CTimedChild&) = delete;

    const std::string& Home() const { return m_Home; }
    // Starts the program with its arguments; the monotonic time just before the spawn.
    long long Start(const std::vector<std::string>& args)
    {
        const long long spawned = Now();
        m_Process.Start(args, m_Home + "/child.log", m_Env);
        return spawned;
    }
    // Its exit status once it ended within the bound (milliseconds), its stamps read from its log.
    int Wait(int milliseconds, std::map<std::string, long long>& stamps)
    {
        const int status = m_Process.Wait(milliseconds);
        stamps = Stamps(peertest::ReadFile(m_Home + "/child.log"));
        return status;
    }

private:
    std::string m_Home;
    std::vector<std::string> m_Env;
    peertest::Process m_Process;
};

// A fresh baresip folder with the configuration both comparisons give it: a free local UDP port,
// G.711, the account and menu modules and no audio device; the accounts file is the caller's.
inline std::string BaresipFolder(const char* prefix)
{
    const std::string dir = TempDir(prefix);
    std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_DGRAM)
                                   << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                      "module_app account.so\nmodule_app menu.so\n"
                                      "audio_player aubridge,nil\naudio_source aubridge,nil\n";
    return dir;
}

} // namespace benchsupport

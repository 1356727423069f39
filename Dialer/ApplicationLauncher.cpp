#include "Dialer/ApplicationLauncher.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Dialer {

ApplicationLauncher::ApplicationLauncher(std::string program) : m_Program(std::move(program)) {}

// The application is left running: it is the point of the launch.
ApplicationLauncher::~ApplicationLauncher() = default;

std::string ApplicationLauncher::defaultProgram()
{
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, size_t(n));
        beside = beside.substr(0, beside.rfind('/') + 1) + "orsavel";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return "orsavel";
}

bool ApplicationLauncher::LaunchedProgramRunning()
{
    if (m_Pid <= 0)
        return false;
    if (::waitpid(m_Pid, nullptr, WNOHANG) == 0)
        return true;
    m_Pid = -1;
    return false;
}

bool ApplicationLauncher::launch(std::string* why)
{
    if (LaunchedProgramRunning())
        return true;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A session of its own, and the signal state of a fresh start rather than the helper's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(m_Program.c_str()), nullptr};
    pid_t pid = -1;
    int rc = m_Program.find('/') != std::string::npos
                 ? posix_spawn(&pid, m_Program.c_str(), &actions, &attributes, argv, environ)
                 : posix_spawnp(&pid, m_Program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (why != nullptr)
            *why = std::strerror(rc);
        return false;
    }
    m_Pid = pid;
    return true;
}

} // namespace Dialer

#pragma once
// Starts the application as the desktop would: a fixed argument list (the program's path alone,
// nothing of the link), no shell, a session of its own, its standard streams on /dev/null, so that
// it outlives the helper and never writes into the terminal or the log of whoever opened the link.

#include <string>
#include <sys/types.h>

namespace Dialer {

class ApplicationLauncher {
public:
    // The program: a path, or a bare name looked up on PATH.
    explicit ApplicationLauncher(std::string program);
    ~ApplicationLauncher();
    ApplicationLauncher(const ApplicationLauncher&) = delete;
    ApplicationLauncher& operator=(const ApplicationLauncher&) = delete;

    // `orsavel` beside this program when it is there, else `orsavel` on PATH.
    static std::string defaultProgram();

    // Starts the program unless the one it started last is still running; false, with the
    // system's reason, when it could not be started.
    bool launch(std::string* why);
    const std::string& program() const { return m_Program; }

private:
    bool LaunchedProgramRunning();

    std::string m_Program;
    pid_t m_Pid = -1;
};

} // namespace Dialer

#pragma once
// Keeps a directory connection that breaks from ending the process with SIGPIPE: from its creation
// SIGPIPE is ignored for the whole process. The program ignores SIGPIPE from its start, so
// restoreOldHandler leaves it ignored: two guards that overlap (the transfer window's search and a
// search worker) can then never set the default action back while the other still writes.

#include <csignal>

namespace Client {

class LDAPSIGPIPEHandler {
public:
    LDAPSIGPIPEHandler();
    void restoreOldHandler();
    bool SIGIGNActionInstalled() const { return m_bInstalled; }
    // The action found when the guard was made.
    const struct sigaction& oldhandler() const { return m_OldHandler; }

private:
    struct sigaction m_OldHandler {};
    bool m_bInstalled = false;
};

} // namespace Client

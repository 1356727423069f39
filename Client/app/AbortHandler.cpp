#include "Client/app/AbortHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace Client {

namespace {

std::atomic<int> g_LogFd{-1};

void WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void OnAbort(int)
{
    const int saved = errno;
    const size_t length = std::strlen(kAbortLine);
    const int fd = g_LogFd.load();
    if (fd >= 0)
        WriteAll(fd, kAbortLine, length);
    WriteAll(STDERR_FILENO, kAbortLine, length);
    errno = saved;
    // Returning lets abort() go on to end the process with SIGABRT.
}

} // namespace

void setAbortLogDescriptor(int fd) { g_LogFd.store(fd); }

void installAbortHandler()
{
    struct sigaction action {};
    action.sa_handler = OnAbort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGABRT, &action, nullptr);
}

} // namespace Client

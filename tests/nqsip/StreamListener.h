// A listening stream socket on 127.0.0.1 for the transport tests; with full set, its accept
// queue is filled, so that the kernel drops every further SYN (a destination that never answers).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nqsiptest {

class StreamListener {
public:
    explicit StreamListener(bool full = false)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at = Loopback(0);
        bind(m_fd, (sockaddr*)&at, sizeof at);
        socklen_t length = sizeof at;
        getsockname(m_fd, (sockaddr*)&at, &length);
        port = ntohs(at.sin_port);
        // A backlog of 0 holds one connection; the filler takes it.
        listen(m_fd, full ? 0 : 8);
        if (full) {
            m_filler = socket(AF_INET, SOCK_STREAM, 0);
            connect(m_filler, (sockaddr*)&at, sizeof at);
        }
    }
    ~StreamListener()
    {
        if (m_filler != -1)
            close(m_filler);
        close(m_fd);
    }
    StreamListener(const StreamListener&) = delete;
    StreamListener& operator=(const StreamListener&) = delete;

    // The next connection within the time-out, or -1.
    int Accept(int timeoutMs = 3000)
    {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0 ? accept(m_fd, nullptr, nullptr) : -1;
    }
    // Whether a connect to it stays unanswered for a while (SYNs are dropped).
    bool DropsSyns() const
    {
        sockaddr_in at = Loopback(port);
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(probe, (sockaddr*)&at, sizeof at);
        pollfd p{probe, POLLOUT, 0};
        const bool dropped = poll(&p, 1, 300) == 0;
        close(probe);
        return dropped;
    }

    int port = 0;

private:
    static sockaddr_in Loopback(int port)
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons((uint16_t)port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return at;
    }

    int m_fd = -1;
    int m_filler = -1;
};

} // namespace nqsiptest

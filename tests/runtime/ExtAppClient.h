#pragma once
// A client of the external-application interface in tests: a TCP connection on 127.0.0.1
// speaking NUL-ended documents.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/TextConversion.h"
#include "message/BaseMessages.h"

namespace RuntimeTest {

using namespace std::chrono_literals;

// A client connection speaking NUL-ended documents.
class CClient {
public:
    explicit CClient(int port, const char* source = nullptr)
    {
        m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(m_nFd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
        connected = ::connect(m_nFd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    ~CClient() { Close(); }
    void Close()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nFd = -1;
    }
    int Fd() const { return m_nFd; }

    bool SendRaw(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_nFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool SendText(const std::string& text) { return SendRaw(text + std::string(1, '\0')); }
    bool SendMessage(Msg::CBaseMessage& message)
    {
        Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(message.Serialize()));
        return SendText(std::string(static_cast<const char*>(bytes), bytes.GetLength()));
    }
    bool SendToken(const std::string& token) { return SendText("<ApplicationToken>" + token + "</ApplicationToken>"); }

    // The next document, or empty after the time-out; closed is set when the server closed.
    std::string Next(std::chrono::milliseconds limit = 3000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t nul = m_Buffer.find('\0');
            if (nul != std::string::npos) {
                std::string document = m_Buffer.substr(0, nul);
                m_Buffer.erase(0, nul + 1);
                return document;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            if (left.count() <= 0 || closed)
                return {};
            pollfd entry{m_nFd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char chunk[65536];
            const ssize_t n = ::recv(m_nFd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed = true;
                return {};
            }
            m_Buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // The next document whose root element is the given one, skipping others.
    template <typename T>
    std::unique_ptr<T> NextOf(const char* root, std::chrono::milliseconds limit = 3000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string document = Next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (document.empty())
                return nullptr;
            if (document.find(std::string("<") + root) == std::string::npos)
                continue;
            auto message = std::make_unique<T>();
            if (message->Deserialize(Utils::UTF8ToUnicode(document.c_str())))
                return message;
        }
        return nullptr;
    }
    // Whether the server closed the connection within the time.
    bool WaitClosed(std::chrono::milliseconds limit = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed && std::chrono::steady_clock::now() < deadline)
            Next(100ms);
        return closed;
    }

    bool connected = false;
    bool closed = false;

private:
    int m_nFd = -1;
    std::string m_Buffer;
};

} // namespace RuntimeTest

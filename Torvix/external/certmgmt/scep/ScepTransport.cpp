#include "scep/ScepTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digcert/DigCert.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr int kGrowStep = 2048;
// A CA answers with a few certificates; anything far beyond that is not a SCEP reply.
constexpr int kMaxReply = 1024 * 1024;
// A peer trickling bytes would otherwise hold the exchange without end.
constexpr int kMaxExchangeMs = 120000;

const char* OperationName(unsigned operation)
{
    switch (operation) {
    case 1: return "GetCACert";
    case 2: return "GetCACaps";
    case 3: return "GetNextCACert";
    case 4: return "GetCACertChain";
    case 19:
    case 20:
    case 21:
    case 22: return "PKIOperation";
    default: return nullptr;
    }
}

// Copies at most size-1 characters of text up to the stop character (or its end).
size_t CopyUntil(char* out, size_t size, const char* text, char stop)
{
    size_t n = 0;
    while (text[n] != '\0' && text[n] != stop && n + 1 < size) {
        out[n] = text[n];
        ++n;
    }
    out[n] = '\0';
    return n;
}

// Splits "host:port" in place; the port stays as it was when there is no colon.
void SplitPort(char* host, int* port)
{
    char* colon = std::strchr(host, ':');
    if (colon != nullptr) {
        *colon = '\0';
        *port = std::atoi(colon + 1);
    }
}

// What goes into the request line must not be able to end it or add header lines.
bool IsRequestSafe(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p <= ' ' || *p >= 0x7f)
            return false;
    }
    return true;
}

bool IsUrlEncoded(unsigned char c)
{
    if (!std::isprint(c))
        return true;
    return std::strchr("$&+-,/:;=?@\n\" <>#%{}|\\^~[]`", c) != nullptr;
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for the event on the socket: 1 ready, 0 time-out, -1 error (errno set).
int WaitFor(int socket, short events, int limitMs)
{
    pollfd entry{socket, events, 0};
    for (;;) {
        const int result = poll(&entry, 1, limitMs);
        if (result < 0 && errno == EINTR)
            continue;
        if (result > 0 && (entry.revents & (POLLERR | POLLNVAL)) != 0 && (entry.revents & events) == 0) {
            errno = EIO;
            return -1;
        }
        return result > 0 ? 1 : result;
    }
}

} // namespace

int digestURL(const char* url, const char* proxy, unsigned operation, const char* message, DCHttpTarget* target)
{
    if (url == nullptr || *url == '\0' || target == nullptr)
        return -1;
    const char* name = OperationName(operation);
    if (name == nullptr) {
        Dprintf(3, "Unknown operation %u\n", operation);
        return -1;
    }
    if (message == nullptr)
        message = "";
    int port = 80;
    static const char kScheme[] = "http://";
    if (std::strncmp(url, kScheme, sizeof(kScheme) - 1) != 0 || !IsRequestSafe(url) || !IsRequestSafe(message)) {
        Dprintf(3, "illegal URL %s\n", url);
        return -1;
    }
    char host[256];
    char path[256];
    const char* prefix = "/";
    const char* rest = url + sizeof(kScheme) - 1;
    if (proxy != nullptr && *proxy != '\0') {
        CopyUntil(host, sizeof(host), proxy, '\0');
        SplitPort(host, &port);
        CopyUntil(path, sizeof(path), url, '\0');
        prefix = "";
    } else {
        const size_t hostLength = CopyUntil(host, sizeof(host), rest, '/');
        const char* slash = std::strchr(rest, '/');
        CopyUntil(path, sizeof(path), slash != nullptr && slash - rest <= static_cast<long>(hostLength) ? slash + 1 : "",
                  '\0');
        SplitPort(host, &port);
    }
    if (port < 1 || port > 65535) {
        Dprintf(3, "Port number %d out of range\n", port);
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host[0] == '\0' || getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        Dprintf(3, "Unknown host %s\n", host);
        return -1;
    }
    const uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);

    const size_t size = std::strlen(path) + std::strlen(name) + std::strlen(message) + 512;
    char* request = static_cast<char*>(OPENSSL_malloc(size));
    if (request == nullptr) {
        Dprintf(3, "Memory allocation failure\n");
        return -1;
    }
    snprintf(request, size, "GET %s%s?operation=%s&message=%s HTTP/1.0\r\n\r\n", prefix, path, name, message);
    target->address = address;
    target->port = port;
    target->request = request;
    char dotted[INET_ADDRSTRLEN] = "";
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, dotted, sizeof(dotted));
    Dprintf(9, "hostname: %s\n", host);
    Dprintf(9, "host ip: %s\n", dotted);
    Dprintf(9, "host port: %d\n", port);
    if (g_DebugLevel == 9)
        printf("URL(len=%d): %s\n", static_cast<int>(std::strlen(request)), request);
    return 0;
}

int HTTPDialogue(DCHttpTarget* target, char** reply, int* length)
{
    if (target == nullptr || target->request == nullptr || reply == nullptr || length == nullptr)
        return -1;
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        Dprintf(3, "socket creation error:%s\n", strerror(errno));
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(target->port));
    peer.sin_addr.s_addr = target->address;
    // The connect is bounded like every other wait of the exchange.
    int result = connect(descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    if (result != 0 && errno == EINPROGRESS) {
        result = WaitFor(descriptor, POLLOUT, kWaitMs);
        int error = 0;
        socklen_t errorLength = sizeof(error);
        if (result == 0)
            errno = ETIMEDOUT;
        else if (result > 0 && getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error != 0)
            errno = error;
        result = result > 0 && error == 0 ? 0 : -1;
    }
    if (result != 0) {
        Dprintf(3, "Unable to connect to peer:%s\n", strerror(errno));
        close(descriptor);
        return -1;
    }
    if (send_msg(descriptor, target->request, static_cast<int>(std::strlen(target->request))) != 0) {
        Dprintf(5, "send_msg failed\n");
        close(descriptor);
        return -1;
    }
    char* data = nullptr;
    int count = 0;
    if (recv_msg(descriptor, &data, &count) != 0) {
        Dprintf(5, "recv_msg failed\n");
        close(descriptor);
        return -1;
    }
    close(descriptor);
    *reply = data;
    *length = count;
    const char* space = std::strchr(data, ' ');
    if (space == nullptr) {
        Dprintf(3, "Unable to read HTTP reply code\n");
        return -1;
    }
    if (std::atoi(space + 1) != 200) {
        if (g_DebugLevel > 2)
            Dprintf(3, "HTTP ERROR:\n%s\n", space + 1);
        return -1;
    }
    return 0;
}

int send_msg(int socket, const char* data, int length)
{
    if (data == nullptr || length < 0)
        return -1;
    int sent = 0;
    while (sent < length) {
        const int ready = WaitFor(socket, POLLOUT, kWaitMs);
        if (ready < 0) {
            Dprintf(3, "send_msg:select failure:%s\n", strerror(errno));
            return -1;
        }
        if (ready == 0) {
            Dprintf(3, "Timeout sending data\n");
            return -1;
        }
        const ssize_t n = send(socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            Dprintf(3, "send failure:%s\n", strerror(errno));
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return 0;
}

int recv_msg(int socket, char** data, int* length)
{
    if (data == nullptr || length == nullptr)
        return -1;
    char* buffer = nullptr;
    int capacity = 0;
    int count = 0;
    const long long deadline = NowMs() + kMaxExchangeMs;
    auto fail = [&buffer]() {
        OPENSSL_free(buffer);
        return -1;
    };
    for (;;) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            Dprintf(3, "Timeout receiving data\n");
            return fail();
        }
        const int ready = WaitFor(socket, POLLIN, left < kWaitMs ? static_cast<int>(left) : kWaitMs);
        if (ready < 0) {
            Dprintf(3, "recv_msg:select failure:%s\n", strerror(errno));
            return fail();
        }
        if (ready == 0) {
            if (count == 0) {
                Dprintf(3, "Timeout receiving data\n");
                return fail();
            }
            break;
        }
        if (capacity - count < 24) {
            if (capacity + kGrowStep > kMaxReply + kGrowStep) {
                Dprintf(3, "Reply too large\n");
                return fail();
            }
            char* grown = static_cast<char*>(OPENSSL_realloc(buffer, static_cast<size_t>(capacity + kGrowStep)));
            if (grown == nullptr) {
                Dprintf(3, "Memory allocation failure\n");
                return fail();
            }
            buffer = grown;
            capacity += kGrowStep;
        }
        const ssize_t n = recv(socket, buffer + count, static_cast<size_t>(capacity - count - 1), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            Dprintf(3, "recv failure:%s\n", strerror(errno));
            return fail();
        }
        if (n == 0)
            break;
        count += static_cast<int>(n);
    }
    if (buffer == nullptr) {
        buffer = static_cast<char*>(OPENSSL_malloc(1));
        if (buffer == nullptr) {
            Dprintf(3, "Memory allocation failure\n");
            return -1;
        }
    }
    buffer[count] = '\0';
    *data = buffer;
    *length = count;
    return 0;
}

int url_encode(const char* data, int length, char** encoded, int* encodedLength)
{
    if (data == nullptr || length <= 0 || encoded == nullptr || encodedLength == nullptr)
        return -1;
    char* out = static_cast<char*>(OPENSSL_zalloc(static_cast<size_t>(length) * 3 + 1));
    if (out == nullptr) {
        Dprintf(3, "Memory allocation failure\n");
        return -1;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char* cursor = out;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (IsUrlEncoded(c)) {
            *cursor++ = '%';
            *cursor++ = kHex[c >> 4];
            *cursor++ = kHex[c & 0x0f];
        } else {
            *cursor++ = static_cast<char>(c);
        }
    }
    *cursor = '\0';
    *encoded = out;
    *encodedLength = static_cast<int>(cursor - out);
    return 0;
}

int retrievePayload(char* reply, int* length)
{
    if (reply == nullptr || length == nullptr)
        return -1;
    static const struct {
        const char* mark;
        int skip;
    } kEnds[] = {{"\n\n", 2}, {"\n\r\n\r", 4}, {"\r\n\r\n", 4}};
    const char* body = nullptr;
    for (const auto& end : kEnds) {
        const char* found = std::strstr(reply, end.mark);
        if (found != nullptr) {
            body = found + end.skip;
            break;
        }
    }
    if (body == nullptr || *body == '\0' || body - reply > *length) {
        Dprintf(3, "Unable to retrieve payload in HTTP reply");
        return -1;
    }
    const int header = static_cast<int>(body - reply);
    const int remaining = *length - header;
    std::memmove(reply, body, static_cast<size_t>(remaining));
    reply[remaining] = '\0';
    *length = remaining;
    return 0;
}

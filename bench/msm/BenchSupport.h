// What the signalling and media benchmarks share: the median, CPU readings, a tone WAV writer and
// reader, SIP header lines, a collector of bus messages with their arrival time, and a far end on
// 127.0.0.1 that answers calls and notes when.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/MessageListener.h"
#include "message/BaseMessages.h"
#include "message/MessageCategory.h"

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nanoseconds of the monotonic clock, comparable between processes of this machine.
inline long long Nanoseconds(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}
inline long long Now() { return Nanoseconds(Clock::now()); }
inline double Ms(long long ns) { return static_cast<double>(ns) / 1e6; }

// "stamp NAME VALUE" lines of a child's output.
inline std::map<std::string, long long> Stamps(const std::string& log)
{
    std::map<std::string, long long> out;
    std::istringstream in(log);
    std::string word, name;
    long long value = 0;
    while (in >> word)
        if (word == "stamp" && in >> name >> value)
            out[name] = value;
    return out;
}

// How long a CPU benchmark holds each call, in seconds: ORSAVEL_CALL_SECONDS, 30 by default.
inline int CallSeconds()
{
    const char* text = std::getenv("ORSAVEL_CALL_SECONDS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 30;
}

// User and system CPU of this process, in ms.
inline double OwnCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// User and system CPU of another process, in ms (clock ticks of /proc/<pid>/stat).
inline double ProcessCpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A mono 16-bit WAV file holding a tone.
inline void WriteTone(const std::string& path, double hz, int rate, int seconds)
{
    std::vector<int16_t> pcm(static_cast<size_t>(rate) * seconds);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    std::ofstream out(path, std::ios::binary);
    auto word = [&](uint32_t v, int bytes) { out.write(reinterpret_cast<const char*>(&v), bytes); };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    word(36 + data, 4);
    out.write("WAVEfmt ", 8);
    word(16, 4), word(1, 2), word(1, 2), word(static_cast<uint32_t>(rate), 4), word(static_cast<uint32_t>(rate) * 2, 4);
    word(2, 2), word(16, 2);
    out.write("data", 4);
    word(data, 4);
    out.write(reinterpret_cast<const char*>(pcm.data()), data);
}

// Offset of the first sample of a 16-bit PCM WAV's data that is louder than a faint level, in
// samples; -1 when there is none yet. `bytes` may be a file still being written.
inline long FirstLoudSample(const std::string& bytes)
{
    const size_t data = bytes.find("data");
    if (data == std::string::npos || data > 200)
        return -1;
    for (size_t at = data + 8; at + 2 <= bytes.size(); at += 2) {
        const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
        if (std::abs(sample) > 400)
            return static_cast<long>((at - data - 8) / 2);
    }
    return -1;
}

// Every line of a SIP message's header `name`, each with its CRLF.
inline std::string SipHeader(const std::string& message, const std::string& name)
{
    std::string out;
    size_t at = 0;
    while ((at = message.find("\r\n" + name + ":", at)) != std::string::npos) {
        const size_t start = at + 2;
        const size_t end = message.find("\r\n", start);
        out += message.substr(start, end - start) + "\r\n";
        at = end;
    }
    return out;
}

// Keeps the bus messages of the given categories with their arrival time.
class CCollector : public IMessageListenerObserver {
public:
    explicit CCollector(const wchar_t* name, std::initializer_list<int> kinds = {Msg::ctREG, Msg::ctSESSION})
    {
        Utils::CArray<int> categories;
        for (int kind : kinds)
            categories.Add(kind);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(name);
        m_Listener.Run();
    }
    ~CCollector() override { m_Listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Messages.push_back({std::unique_ptr<Msg::CBaseMessage>(message->Clone()), Clock::now()});
        m_Changed.notify_all();
    }
    // Waits for a message that the predicate accepts and gives its arrival; drops what came before.
    bool Wait(const std::function<bool(const Msg::CBaseMessage&)>& wanted, Clock::time_point* at = nullptr,
              int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
            while (!m_Messages.empty()) {
                Entry first = std::move(m_Messages.front());
                m_Messages.erase(m_Messages.begin());
                if (wanted(*first.message)) {
                    if (at != nullptr)
                        *at = first.arrived;
                    return true;
                }
            }
            return false;
        });
    }
    int QueueId() const { return m_Listener.GetQueueId(); }

private:
    struct Entry {
        std::unique_ptr<Msg::CBaseMessage> message;
        Clock::time_point arrived;
    };
    CMessageListener m_Listener;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Entry> m_Messages;
};

// A UDP socket bound to a port of 127.0.0.1 that the kernel chose; the port in `port`.
inline int BoundLoopbackUdp(int& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The far end: answers every INVITE with 180 (unless `ring` is off) and 200 (with an offer-answer SDP),
// or with 486 when `answer` is off, every BYE and CANCEL with 200, and notes when each INVITE arrived
// and when it sent each 200.
class CFarEnd {
public:
    CFarEnd()
    {
        m_nSocket = BoundLoopbackUdp(port);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CFarEnd()
    {
        m_bStop = true;
        m_Thread.join();
        close(m_nSocket);
    }
    // Waits for the next INVITE's arrival and the time its 200 left.
    bool NextCall(Clock::time_point& invited, Clock::time_point& answered, int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        const bool ok = m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return !m_Calls.empty(); });
        if (!ok)
            return false;
        invited = m_Calls.front().first;
        answered = m_Calls.front().second;
        m_Calls.erase(m_Calls.begin());
        return true;
    }
    // Drops what earlier calls noted.
    void Forget()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Calls.clear();
    }
    bool answer = true;
    bool ring = true;
    int port = 0;

private:
    static std::string Header(const std::string& message, const std::string& name) { return SipHeader(message, name); }
    void Reply(const std::string& request, const sockaddr_in& to, const std::string& status, bool withBody)
    {
        std::string to_ = Header(request, "To");
        if (to_.find("tag=") == std::string::npos)
            to_.insert(to_.size() - 2, ";tag=far" + std::to_string(++m_nTag));
        std::string body;
        if (withBody)
            body = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                   "m=audio 40990 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        std::string wire = "SIP/2.0 " + status + "\r\n" + Header(request, "Via") + Header(request, "Record-Route") +
                           Header(request, "From") + to_ + Header(request, "Call-ID") + Header(request, "CSeq") +
                           "Contact: <sip:far@127.0.0.1:" + std::to_string(port) + ">\r\n" +
                           (withBody ? "Content-Type: application/sdp\r\n" : "") +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendto(m_nSocket, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void Run()
    {
        char buffer[8192];
        while (!m_bStop) {
            pollfd p{m_nSocket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_nSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const auto arrived = Clock::now();
            const std::string message(buffer, static_cast<size_t>(n));
            if (message.rfind("INVITE ", 0) == 0) {
                // A retransmission is answered again but not counted again.
                const std::string callId = Header(message, "Call-ID");
                const bool repeated = callId == m_strLastCallId;
                m_strLastCallId = callId;
                if (!answer) {
                    Reply(message, from, "486 Busy Here", false);
                    if (repeated)
                        continue;
                    std::lock_guard<std::mutex> guard(m_Lock);
                    m_Calls.push_back({arrived, arrived});
                    m_Changed.notify_all();
                    continue;
                }
                if (repeated) {
                    Reply(message, from, "200 OK", true);
                    continue;
                }
                if (ring)
                    Reply(message, from, "180 Ringing", false);
                const auto answered = Clock::now();
                Reply(message, from, "200 OK", true);
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Calls.push_back({arrived, answered});
                m_Changed.notify_all();
            } else if (message.rfind("BYE ", 0) == 0 || message.rfind("CANCEL ", 0) == 0) {
                Reply(message, from, "200 OK", false);
            }
        }
    }

    int m_nSocket = -1;
    int m_nTag = 0;
    std::string m_strLastCallId;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_Calls;
};

// The child's private folders, as XDG_* entries of its environment.
inline std::vector<std::string> PrivateHome(const std::string& home)
{
    std::vector<std::string> env;
    for (const char* kind : {"DATA", "CONFIG", "CACHE", "RUNTIME"}) {
        const std::string folder = home + "/" + kind;
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        env.push_back(std::string("XDG_") + kind + (std::string(kind) == "RUNTIME" ? "_DIR=" : "_HOME=") + folder);
    }
    return env;
}

// A fresh folder below /tmp; empty when none could be made.
inline std::string TempDir(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// This process moved into a fresh private home below /tmp (its XDG_* folders set): the home's path.
inline std::string EnterPrivateHome(const char* prefix)
{
    std::string root = TempDir(prefix);
    if (root.empty())
        root = "/tmp";
    for (const std::string& entry : PrivateHome(root)) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    return root;
}

} // namespace benchsupport

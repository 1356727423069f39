// A line set on a real UDP socket of 127.0.0.1, with the registrar and proxy the test starts
// (Kamailio) and sipp as the far end. Received messages are dispatched to the line set the
// way the line manager does, on a thread of their own, under one hand-off lock that the
// test also takes for the application's calls. The tests of the line manager's function
// interface share one fixture for the same peers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../peers/ChildProcess.h"
#include "../../peers/Kamailio.h"
#include "../../peers/Sipp.h"
#include "NqsipTestSupport.h"
#include "SipTextSupport.h"
#include "external/nqsip/Source/APIs/DataControl.h"
#include "external/nqsip/Source/APIs/EventControl.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/DataManager.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LineManager.h"
#include "external/nqsip/Source/Utilities/Errors.h"

namespace linesetpeer {

namespace fs = std::filesystem;

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The line manager's function interface takes writable strings that it only reads.
inline char* T(const char* text) { return const_cast<char*>(text); }
inline uint32_t LMError(int code) { return NQSIP::ConstructError(8, 0, (uint32_t)code); }

inline int FreeUdpPort() { return peertest::FreePort(SOCK_DGRAM); }
using peertest::Process;
using peertest::ReadFile;

// The registrar and proxy: the Kamailio of the peer tests, with this folder's configuration.
class Kamailio : public peertest::Kamailio {
public:
    Kamailio() { configFile = "linesets-kamailio.cfg"; }
};

// Whether a port of 127.0.0.1 is taken (SOCK_DGRAM or SOCK_STREAM): a bind of our own to it fails.
inline bool PortTaken(int type, int port)
{
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(s, (sockaddr*)&a, sizeof a) != 0;
    close(s);
    return taken;
}

using peertest::Sipp;

inline std::string Scenario(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

// A UDP socket bound to an ephemeral port of 127.0.0.1; its port goes to port.
inline int BindLoopbackUdp(int& port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    return s;
}

// The line set's own socket: what it sends goes out as datagrams; what arrives is parsed and
// queued for the dispatcher with the sender's address as receive context.
class UdpTransport : public ILineSetTransport {
public:
    UdpTransport() { m_socket = BindLoopbackUdp(port); }
    ~UdpTransport() override { close(m_socket); }

    void* OpenConnection(const char*, int, int, int) override
    {
        ++opened;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(0x2000));
    }
    void CloseConnection(void*) override { ++closed; }
    int ResolveDNSName(NQSIP::CStr& host, int&) override
    {
        if (host.GetBuf() && std::strcmp(host.GetBuf(), "localhost") == 0)
            host.Copy("127.0.0.1");
        return host.GetBuf() && inet_addr(host.GetBuf()) != INADDR_NONE ? 1 : 0;
    }
    int SendMessage(CSipMessage* message, const char* host, int port, int, const sLineSetMessageInfo&, int) override
    {
        std::string wire;
        if (!message->ToText(wire))
            return -1;
        sent.fetch_add(1);
        if (getenv("LINESET_TRACE"))
            fprintf(stderr, ">>> to %s:%d\n%s\n", host, port, wire.c_str());
        return SendTo(wire, host, port) ? 0 : -1;
    }
    int SendRawMessage(const char* bytes, const char* address, int port, int, void*) override
    {
        return SendTo(bytes, address, port) ? (int)std::strlen(bytes) : -1;
    }
    bool SendTo(const std::string& bytes, const char* host, int toPort)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)toPort);
        if (inet_pton(AF_INET, host, &to.sin_addr) != 1)
            return false;
        return sendto(m_socket, bytes.data(), bytes.size(), 0, (sockaddr*)&to, sizeof to) == (ssize_t)bytes.size();
    }
    // The next received message within the time-out, or null.
    std::unique_ptr<CSipMessage> Receive(int timeoutMs)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return nullptr;
        char buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(m_socket, buffer, sizeof buffer, 0, (sockaddr*)&from, &len);
        if (n <= 4)
            return nullptr;
        if (getenv("LINESET_TRACE"))
            fprintf(stderr, "<<< %.*s\n", (int)n, buffer);
        auto message = nqsiptest::ParseWire(std::string(buffer, (size_t)n));
        if (!message)
            return nullptr;
        sLMTranspAddr source{};
        inet_ntop(AF_INET, &from.sin_addr, source.addr, sizeof source.addr);
        source.port = ntohs(from.sin_port);
        source.transport = 414;
        source.connection = reinterpret_cast<void*>(static_cast<uintptr_t>(0x2000));
        message->SetReceiveContext(&source);
        return message;
    }

    int port = 0;
    std::atomic<int> sent{0};
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};

private:
    int m_socket = -1;
};

constexpr int kEventType = 3002;
constexpr int kClient = 11;

// The application side: the line set, its socket, the dispatcher thread and the event queue.
class Phone {
public:
    explicit Phone(const std::string& user, int registrarPort)
    {
        int types[] = {kEventType};
        CreateEventQueue(kClient, types, 1, 1024, &m_queue);
        name = "sip:" + user + "@127.0.0.1:" + std::to_string(transport.port);
        set = std::make_unique<CLineSet>(kClient);
        set->Initialize("127.0.0.1", name.c_str(), 414, "Orsavel-test/1", kEventType, &transport, transport.port, 12,
                        0);
        set->SetDefaultProxy("127.0.0.1", ("sip:127.0.0.1:" + std::to_string(registrarPort)).c_str());
        m_thread = std::thread([this] { DispatchLoop(); });
    }
    ~Phone()
    {
        m_stop = true;
        m_thread.join();
        {
            std::lock_guard<std::mutex> hold(lock);
            set.reset();
        }
        DestroyEventQueue(m_queue);
    }

    struct Event {
        std::string name;
        std::string payload;
    };
    // The next event of that name within the time-out; events before it are kept in the log.
    bool WaitEvent(const std::string& eventName, Event* out = nullptr, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            sAPIevent e;
            int count = 0;
            {
                auto service = CEventManager::Slot().Use();
                service->PeekEvents(m_queue, &count);
            }
            if (count > 0 && GetEvent(m_queue, &e) == NQSIP::kSuccess) {
                char buffer[CDataManager::kMaxDataLength];
                int length = sizeof buffer;
                Event got{e.eventName, ""};
                if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
                    got.payload.assign(buffer, (size_t)length - 1);
                log.push_back(got);
                if (got.name == eventName) {
                    if (out)
                        *out = got;
                    return true;
                }
                continue;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // Every event taken so far, for a failing test's message.
    std::string Seen() const
    {
        std::string out = "events:";
        for (auto& e : log)
            out += "\n  " + e.name + " " + e.payload;
        return out;
    }
    // The line number of a payload.
    static int LineOf(const Event& e)
    {
        const size_t at = e.payload.find("lineNumber=");
        return at == std::string::npos ? -1 : std::atoi(e.payload.c_str() + at + 11);
    }
    // Runs an application call under the hand-off lock.
    template <typename F>
    auto Call(F f)
    {
        std::lock_guard<std::mutex> hold(lock);
        return f(*set);
    }

    std::mutex lock;
    UdpTransport transport;
    std::unique_ptr<CLineSet> set;
    std::string name;
    std::vector<Event> log;
    std::atomic<int> unmatched{0};

private:
    static std::string Text(const NQSIP::CStr& s) { return s.GetBuf() ? s.GetBuf() : ""; }

    void DispatchLoop()
    {
        while (!m_stop) {
            auto message = transport.Receive(20);
            if (!message)
                continue;
            std::lock_guard<std::mutex> hold(lock);
            if (message->IsMessageRequest())
                DispatchRequest(message.get());
            else
                DispatchResponse(message.get());
        }
    }
    void DispatchRequest(CSipMessage* m)
    {
        NQSIP::CStr callId, toTag, fromTag;
        m->GetCallHandle(callId);
        m->GetTagFromToHeader(toTag);
        m->GetTagFromFromHeader(fromTag);
        const std::string method = m->GetMethodNameFromRequestLine() ? m->GetMethodNameFromRequestLine() : "";
        const int id = set->IdentifyRequestTarget(callId.GetBuf(), toTag.GetBuf(), fromTag.GetBuf());
        const bool noTag = NQSIP::IsBlank(toTag.GetBuf());
        if (method == "INVITE") {
            if (id > 0)
                return;  // a repeat of an INVITE the line already holds
            if (noTag)
                set->RequestNewInvite(callId.GetBuf(), m);
            else
                set->GenerateResponse(nullptr, nullptr, m, 481, "Call Leg/Transaction does not exist", nullptr);
        } else if (method == "ACK") {
            if (id > 0)
                set->RequestAck(id, m);
        } else if (method == "BYE" || method == "CANCEL" || method == "PRACK") {
            if (id <= 0) {
                ++unmatched;
                set->GenerateResponse(nullptr, nullptr, m, 481, "Call Leg/Transaction does not exist", nullptr);
            } else if (method == "BYE")
                set->RequestBye(id, m);
            else if (method == "CANCEL")
                set->RequestCancel(id, m);
            else
                set->RequestPrack(id, m);
        } else if (method == "OPTIONS") {
            if (id > 0)
                set->RequestOptions(id, m);
            else if (noTag)
                set->RequestOptions(callId.GetBuf(), m);
            else
                set->GenerateResponse(nullptr, nullptr, m, 481, "Call Leg/Transaction does not exist", nullptr);
        } else {
            set->GenerateResponse(nullptr, nullptr, m, 501, "Not Implemented", nullptr);
        }
    }
    void DispatchResponse(CSipMessage* m)
    {
        NQSIP::CStr callId, toTag, fromTag, reason;
        m->GetCallHandle(callId);
        m->GetTagFromToHeader(toTag);
        m->GetTagFromFromHeader(fromTag);
        m->GetResponseReason(reason);
        int code = 0;
        m->GetResponseCode(code);
        const std::string method = m->GetMethodNameFromCSeqHdr() ? m->GetMethodNameFromCSeqHdr() : "";
        const int id = set->IdentifyResponseTarget(callId.GetBuf(), fromTag.GetBuf(), toTag.GetBuf(), m->GetCSeqNum(),
                                                   method.c_str(), code, nullptr);
        if (id <= 0)
            return;
        if ((code == 401 || code == 407) && set->ProcessChallenge(m, id, code))
            return;
        const char* r = reason.GetBuf() ? reason.GetBuf() : "";
        if (method == "INVITE")
            set->InviteResponse(m, id, code, r);
        else if (method == "REGISTER")
            set->RegisterResponse(m, id, code, r);
        else if (method == "PRACK")
            set->PrackResponse(m, id, code, r);
        else if (method == "CANCEL")
            set->CancelResponse(m, id, code, r);
        else if (method == "BYE")
            set->ByeResponse(m, id, code, r);
    }

    void* m_queue = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One audio line of PCMU on the phone's address.
struct Audio {
    sLMAudioFormat format;
    sLMMediaConn media;
    Audio()
    {
        std::strcpy(format.szId, "0");
        std::strcpy(format.szName, "PCMU");
        format.nClockRate = 8000;
        std::strcpy(media.szMediaType, "audio");
        std::strcpy(media.szAddress, "127.0.0.1");
        media.nPort = 40000;
        std::strcpy(media.szTransport, "RTP/AVP");
        media.nFormats = 1;
        media.pFormats = &format;
    }
};

inline sLMContact ContactFor(int port, const std::string& user, int expires)
{
    sLMContact c;
    std::snprintf(c.szAddress, sizeof c.szAddress, "sip:%s@127.0.0.1", user.c_str());
    c.nPort = port;
    std::strcpy(c.szQValue, "1");
    c.nExpires = expires;
    return c;
}

inline sLMContact ContactFor(const Phone& phone, const std::string& user, int expires)
{
    return ContactFor(phone.transport.port, user, expires);
}

// Takes the next event of an application queue with its payload; false when none is waiting.
inline bool TakeEvent(void* queue, std::string& eventName, std::string& payload)
{
    int count = 0;
    CEventManager::Slot().Use()->PeekEvents(queue, &count);
    sAPIevent e;
    if (count <= 0 || GetEvent(queue, &e) != NQSIP::kSuccess)
        return false;
    char buffer[CDataManager::kMaxDataLength];
    int length = sizeof buffer;
    payload.clear();
    if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
        payload.assign(buffer, (size_t)length - 1);
    eventName = e.eventName;
    return true;
}

// Ends what a test of the line manager started: the application's queue, the line manager,
// then the event and data managers.
inline void StopLineManager(void* queue)
{
    if (queue)
        DestroyEventQueue(queue);
    if (CLineManager::GetMgrInstance())
        LineManagerStop(0);
    if (CEventManager::GetMgrInstance())
        EventManagerStop(0);
    if (CDataManager::GetMgrInstance())
        DataManagerStop(0);
}

// The line manager with its own transport and SIP stack on a free port, driven through its
// function interface, with Kamailio (user alice) as registrar and proxy. By default SetUp gives
// the line set "sip:alice@127.0.0.1:<port>" routed through the proxy; what the line manager
// reports is read from one event queue.
class LineManagerPeer : public ::testing::Test {
protected:
    // With a registration line set as well, for tests that register alice.
    explicit LineManagerPeer(bool registration = false) : m_registration(registration) {}

    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp not installed";
        ASSERT_NO_FATAL_FAILURE(StartServices());
        port = StartManager();
        ASSERT_NE(port, 0);
        ASSERT_NO_FATAL_FAILURE(OpenQueue());
        ASSERT_NO_FATAL_FAILURE(StartLineSets(m_registration));
    }
    void TearDown() override { StopLineManager(m_queue); }

    // The data and event managers, and Kamailio answering as proxy.
    void StartServices()
    {
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
        ASSERT_TRUE(kamailio.Start({{"alice", "s3cret"}})) << kamailio.Log();
        proxy = "sip:127.0.0.1:" + std::to_string(kamailio.port);
    }
    // Starts the line manager on a free port of its own; 0 when no port would do.
    static int StartManager()
    {
        for (int tries = 0; tries < 10; ++tries) {
            const int candidate = FreeUdpPort();
            if (LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), candidate, nullptr, 0, 0) == NQSIP::kSuccess)
                return candidate;
        }
        return 0;
    }
    void OpenQueue()
    {
        int types[] = {3002};
        ASSERT_EQ(CreateEventQueue(0, types, 1, 64, &m_queue), NQSIP::kSuccess);
    }
    // alice's line set through the proxy, after the registration line set when asked for.
    void StartLineSets(bool registration)
    {
        if (registration) {
            ASSERT_EQ(InitializeRegLineSet(T("127.0.0.1"), 3002, 0, 0, port, 1), NQSIP::kSuccess);
        }
        name = "sip:alice@127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), name.data(), 414, T("Orsavel/1"), 3002, 0, 0, port, 1),
                  NQSIP::kSuccess);
        ASSERT_EQ(SetDefaultProxy(name.data(), T(""), T(proxy.c_str()), 0), NQSIP::kSuccess);
    }

    // alice's REGISTER through the registration line set to Kamailio.
    uint32_t SendRegister()
    {
        sLMContact contact = ContactFor(port, "alice", 60);
        return RegisterUser(T("alice"), T("alice"), T("s3cret"), T(proxy.c_str()), 414, 0, &contact, nullptr, 32, 0);
    }
    // alice registered at Kamailio.
    void Register()
    {
        ASSERT_EQ(SendRegister(), NQSIP::kSuccess);
        ASSERT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200&")) << seen << kamailio.Log();
    }
    // A call on a reserved line of alice's line set, with default options.
    uint32_t MakeCall(int id, const std::string& target, sLMMediaConn* media)
    {
        return LineMakeCall(name.data(), id, T(target.c_str()), media, 1, nullptr, 0, -1, nullptr, nullptr, nullptr, 0,
                            0, false, false, 0, false, false);
    }

    // The payload of the next event of that name, empty when none comes in time; every event
    // taken is added to seen for a failing test's message.
    std::string WaitEvent(const std::string& eventName, int seconds = 10)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string taken, payload;
        while (NextEvent(taken, payload, end))
            if (eventName == taken)
                return payload.empty() ? " " : payload;
        return "";
    }
    // The next event of any name before the deadline (added to seen); false when none came.
    bool NextEvent(std::string& eventName, std::string& payload, std::chrono::steady_clock::time_point end)
    {
        while (std::chrono::steady_clock::now() < end) {
            std::string taken, body;
            if (!TakeEvent(m_queue, taken, body)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            eventName = taken;
            payload = body;
            seen += eventName + " " + payload + "\n";
            return true;
        }
        return false;
    }

    Kamailio kamailio;
    int port = 0;
    std::string name;
    std::string proxy;
    std::string seen;
    void* m_queue = nullptr;

private:
    bool m_registration;
};

} // namespace linesetpeer

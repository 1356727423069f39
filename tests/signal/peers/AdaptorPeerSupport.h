// A Kamailio registrar that a test starts on 127.0.0.1 with its own ports, and the facade side of
// the adaptor: configuration in, signal events and connection events out.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../peers/ChildProcess.h"
#include "../../peers/Kamailio.h"
#include "../../peers/Sipp.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "core/net/AsyncConnector.h"
#include "core/net/TransportManager.h"
#include "core/security/SecureNetIf.h"
#include "core/security/TLSSocket.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

extern char** environ;

namespace adaptorpeer {

namespace fs = std::filesystem;

using peertest::FreePort;
using peertest::Process;
using peertest::ReadFile;

inline std::wstring S(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? std::wstring(text.GetBuffer()) : std::wstring();
}

// The registrar of these tests listens on TCP as well.
class Kamailio : public peertest::Kamailio {
public:
    Kamailio() { tcp = true; }
};

// Every sipp of these tests runs one call.
class Sipp : public peertest::Sipp {
public:
    Sipp() { calls = 1; }
};

// The facade's side: configuration for the adaptor, the signal events it reports, and the
// connector's connection events, which the test hands to the adaptor on its own thread as the
// signalling manager's listener would.
class Facade : public ISipSignalObserver, public ISipSignalHelper, public Utils::ISocketConnectionEventSink {
public:
    struct Event {
        int type;
        int code;
        int expires;
        int lineId = -1;
        size_t media = 0;
    };

    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override
    {
        Event seen{event->messageType, -1, -1};
        if (auto* line = dynamic_cast<Msg::CSignalLineEvent*>(event))
            seen.lineId = line->lineId;
        if (auto* session = dynamic_cast<Msg::CSignalSessionEvent*>(event))
            seen.media = session->mediaConnections.GetSize();
        if (auto* r = dynamic_cast<Msg::CSignalRegisterResponseEvent*>(event)) {
            seen.code = r->responseCode;
            seen.expires = r->expires;
            std::lock_guard<std::mutex> guard(m_Mutex);
            lastRegister = *r;
        }
        if (auto* r = dynamic_cast<Msg::CSignalUnregisterResponseEvent*>(event))
            seen.code = r->responseCode;
        std::lock_guard<std::mutex> guard(m_Mutex);
        events.push_back(seen);
        m_Changed.notify_all();
    }
    void OnRawSipMessageSent(const char*, int, const char*, unsigned short) override {}
    void OnRawSipMessageReceived(const char*, int, const char*, unsigned short) override {}
    bool GetConfigInformation(CSipSignalConfigData& data) override
    {
        data = config;
        return true;
    }
    bool GetCurrentUserSIPURI(Utils::CStringW& uri) override
    {
        uri = L"sip:alice@127.0.0.1";
        return true;
    }
    bool PostSocketConnectionEvent(int socketHandle, int eventType, int, int targetId) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        connections.push_back({socketHandle, eventType, targetId});
        m_Changed.notify_all();
        return true;
    }

    // The first event of the type after index from; -1 when none came in time.
    int WaitFor(int type, size_t from, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        int found = -1;
        m_Changed.wait_for(lock, limit, [&] {
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].type == type) {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        });
        return found;
    }
    bool WaitForConnection(Msg::CSocketConnectionEvent& out, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, limit, [&] { return !connections.empty(); }))
            return false;
        out.socketHandle = connections.front()[0];
        out.eventType = static_cast<decltype(out.eventType)>(connections.front()[1]);
        out.targetId = connections.front()[2];
        connections.erase(connections.begin());
        return true;
    }
    size_t EventCount()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return events.size();
    }
    Event EventAt(size_t index)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return events[index];
    }

    CSipSignalConfigData config;
    Msg::CSignalRegisterResponseEvent lastRegister;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Event> events;
    std::vector<std::vector<int>> connections;
};

// The facade posts every signal event on the bus, as a broadcast to its category.
class BusFacade : public Facade {
public:
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override
    {
        Facade::OnSipSignalEvent(event);
        CCoreMsgManager::Instance()->PutMessage(event, 0);
    }
};

// The signalling manager's listener: keeps a copy of every message of its categories for the
// test thread, which drives the adaptor as the manager's own thread would.
class BusCollector : public IMessageListenerObserver {
public:
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Messages.emplace_back(message->Clone());
        m_Changed.notify_all();
    }
    // The first message of the type; null when none came in time.
    std::unique_ptr<Msg::CBaseMessage> Take(int type,
                                            std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
    {
        return TakeFirst([type](const Msg::CBaseMessage& message) { return message.messageType == type; }, limit);
    }
    // The first message of the class; null when none came in time.
    template <class T>
    std::unique_ptr<T> Take(std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
    {
        std::unique_ptr<Msg::CBaseMessage> found = TakeFirst(
            [](const Msg::CBaseMessage& message) {
                return message.messageType == T::kMessageType && dynamic_cast<const T*>(&message) != nullptr;
            },
            limit);
        return std::unique_ptr<T>(static_cast<T*>(found.release()));
    }
    // The first message that satisfies the predicate; null when none came in time.
    template <class Match>
    std::unique_ptr<Msg::CBaseMessage> TakeIf(Match match,
                                              std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
    {
        return TakeFirst(match, limit);
    }

private:
    template <class Match>
    std::unique_ptr<Msg::CBaseMessage> TakeFirst(Match match, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        std::unique_ptr<Msg::CBaseMessage> found;
        m_Changed.wait_for(lock, limit, [&] {
            for (auto it = m_Messages.begin(); it != m_Messages.end(); ++it)
                if (match(**it)) {
                    found = std::move(*it);
                    m_Messages.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_Messages;
};

// Runs the listener as the signalling manager's, for the message categories; 0 once it runs.
inline int RunListener(CMessageListener& listener, IMessageListenerObserver* observer,
                       std::initializer_list<int> categories)
{
    listener.SetName(Utils::CStringW(L"tSignalingManagerTest"));
    Utils::CArray<int> list;
    for (int category : categories)
        list.Add(category);
    listener.SetMessageCategories(list);
    listener.SetObserver(observer);
    return listener.Run();
}

// The core's transport with the secure socket factory; the connector's events go to the sink.
inline void StartTransport(Utils::ISocketConnectionEventSink* sink)
{
    Utils::CAsyncConnector::SetEventSink(sink);
    Utils::CTransportManager::Instance()->SetSocketFactory(SecurityUtils::CSocketFactory::Instance());
    Utils::CTransportManager::Instance()->Initialize();
}

// Ends the adaptor and the transport interface it ran on.
inline void EndAdaptor(std::unique_ptr<CNQSIPAdaptor>& adaptor)
{
    if (adaptor)
        adaptor->Terminate();
    adaptor.reset();
    CUANetworkInterface::Instance()->Terminate();
}

// The test user alice/secret over the transport, with the Kamailio on 127.0.0.1 at the port as its
// only server; what a test needs beyond this it sets itself.
inline void ConfigureAlice(CSipSignalConfigData& config, int transport, int serverPort)
{
    config.m_nTransport = transport;
    config.m_sLocalIPAddress = L"127.0.0.1";
    config.m_sUserAgent = L"Orsavel test";
    config.m_nRegistrationDuration = 120;
    config.m_SigPortRange = Utils::CPortRange(20000, 60000);
    config.m_nWaitForRegistration = 10;
    config.m_nWaitForUnregistration = 10;
    config.m_Account.m_strUserName = L"alice";
    config.m_Account.m_strAuthName = L"alice";
    config.m_Account.m_strPassword = L"secret";
    config.m_Servers.RemoveAll();
    config.m_Servers.Add(
        Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), static_cast<unsigned short>(serverPort)));
}

// Trusts the CA of one PEM file; no certificate of our own.
class TrustSource : public SecurityUtils::ICertificateSource {
public:
    explicit TrustSource(const std::string& dir) : m_CaFile(dir + "/ca.pem"), m_Dir(dir) {}
    // The phone's own identity, which the TLS context needs even when the server asks for none.
    bool GetMyCert(EVP_PKEY** key, X509** cert) override
    {
        FILE* keyFile = fopen((m_Dir + "/phone.key").c_str(), "r");
        FILE* certFile = fopen((m_Dir + "/phone.pem").c_str(), "r");
        bool ok = keyFile != nullptr && certFile != nullptr;
        if (ok) {
            *key = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
            *cert = PEM_read_X509(certFile, nullptr, nullptr, nullptr);
            ok = *key != nullptr && *cert != nullptr;
        }
        if (keyFile != nullptr)
            fclose(keyFile);
        if (certFile != nullptr)
            fclose(certFile);
        return ok;
    }
    STACK_OF(X509) * GetTrustedCerts() override
    {
        STACK_OF(X509)* stack = sk_X509_new_null();
        FILE* file = fopen(m_CaFile.c_str(), "r");
        if (file != nullptr) {
            if (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr))
                sk_X509_push(stack, cert);
            fclose(file);
        }
        return stack;
    }
    int GetMyCertCount() override { return 1; }
    int GetTrustCertCount() override { return 1; }
    std::string GetSIPDomain() override { return std::string(); }
    bool GetResource(const char*, std::string&) override { return false; }

private:
    std::string m_CaFile;
    std::string m_Dir;
};

// Kamailio with presence and presence_xml over a fresh SQLite database, from the configuration
// named (relative to the test program's folder); watchers are active at once with forceActive.
inline bool StartPresenceServer(peertest::Kamailio& kamailio, const std::string& configFile, bool forceActive)
{
    const std::string database = kamailio.dir + "/presence.sqlite";
    const std::string create =
        "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nfor f in sys.argv[2:]:\n"
        "    c.executescript(open(f).read())\nc.commit()\n";
    Process python;
    if (!python.Start({"/usr/bin/python3", "-c", create, database, "/usr/share/kamailio/db_sqlite/standard-create.sql",
                       "/usr/share/kamailio/db_sqlite/presence-create.sql"},
                      kamailio.dir + "/sqlite.log") ||
        python.Wait(30000) != 0)
        return false;
    kamailio.configFile = configFile;
    kamailio.markers = {{"@SQLITE@", "sqlite:///" + database}, {"@FORCE_ACTIVE@", forceActive ? "1" : "0"}};
    return kamailio.Start({{"alice", "secret"}});
}

} // namespace adaptorpeer

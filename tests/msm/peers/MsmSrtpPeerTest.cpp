// Secure media negotiated with a real far end: baresip (its srtp module, mandatory "srtp-mand" or
// best-effort "srtp") registered at Kamailio over TLS, calling us and called by us, with our whole
// session layer, the real media manager and the fake audio adaptor. Kamailio writes every SDP body
// it forwards to its log, where both ends' crypto attributes are read back.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../peers/ChildProcess.h"
#include "../../peers/Kamailio.h"
#include "../../peers/Sipp.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../../support/CoreStartup.h"
#include "../../support/FakeAudioAdaptor.h"
#include "../MsmTestSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "core/media/CryptoParam.h"
#include "manager/media/MediaManager.h"
#include "manager/network/NetworkManager.h"

using MsmTest::CMsmWorld;

namespace {

// One a=crypto attribute.
struct Crypto {
    int tag = -1;
    std::string suite;
    std::string key; // the inline key and salt, base64
    std::string params;
};

// The audio line and crypto attributes of one SDP body.
struct Sdp {
    std::string proto;
    std::string transportCapability; // a=tcap
    std::vector<Crypto> crypto;
};

Crypto ParseCrypto(const std::string& value)
{
    Crypto c;
    std::istringstream in(value);
    std::string keyParams;
    in >> c.tag >> c.suite >> keyParams;
    const size_t inline_ = keyParams.find("inline:");
    if (inline_ != std::string::npos)
        c.key = keyParams.substr(inline_ + 7, keyParams.find('|', inline_) - inline_ - 7);
    for (std::string word; in >> word;)
        c.params += (c.params.empty() ? "" : " ") + word;
    return c;
}

Sdp ParseSdp(const std::string& body)
{
    Sdp sdp;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=audio ", 0) == 0) {
            std::istringstream words(line.substr(8));
            std::string port;
            words >> port >> sdp.proto;
        } else if (line.rfind("a=crypto:", 0) == 0) {
            sdp.crypto.push_back(ParseCrypto(line.substr(9)));
        } else if (line.rfind("a=acap:", 0) == 0 && line.find(" crypto:") != std::string::npos) {
            // A crypto attribute offered as a capability (RFC 5939).
            sdp.crypto.push_back(ParseCrypto(line.substr(line.find(" crypto:") + 8)));
        } else if (line.rfind("a=tcap:", 0) == 0) {
            sdp.transportCapability = line.substr(line.find(' ') + 1);
        }
    }
    return sdp;
}

// The SDP bodies Kamailio forwarded, in order, as (method or status, body).
std::vector<std::pair<std::string, std::string>> ForwardedBodies(const std::string& log)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t at = 0; (at = log.find("SDP-BEGIN ", at)) != std::string::npos;) {
        const size_t head = at + 10;
        const size_t eol = log.find('\n', head);
        const size_t end = log.find("SDP-END", eol);
        if (eol == std::string::npos || end == std::string::npos)
            break;
        const std::string first = log.substr(head, eol - head);
        out.push_back({first.substr(0, first.find(' ')), log.substr(eol + 1, end - eol - 1)});
        at = end;
    }
    return out;
}

// The last INVITE offer Kamailio forwarded and the 200 answer after it.
bool LastOfferAndAnswer(const std::string& log, Sdp& offer, Sdp& answer)
{
    const auto bodies = ForwardedBodies(log);
    int invite = -1;
    for (int i = static_cast<int>(bodies.size()) - 1; i >= 0 && invite < 0; --i)
        if (bodies[static_cast<size_t>(i)].first == "INVITE")
            invite = i;
    if (invite < 0)
        return false;
    for (size_t i = static_cast<size_t>(invite) + 1; i < bodies.size(); ++i)
        if (bodies[i].first == "200") {
            offer = ParseSdp(bodies[static_cast<size_t>(invite)].second);
            answer = ParseSdp(bodies[i].second);
            return true;
        }
    return false;
}

// The same, once the server has forwarded the answer (it may lag behind our events a little).
bool WaitOfferAndAnswer(const peertest::Kamailio& server, Sdp& offer, Sdp& answer)
{
    for (int i = 0; i < 100; ++i) {
        if (LastOfferAndAnswer(server.Log(), offer, answer))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A list's crypto attributes, as the adaptor was handed them.
std::vector<Crypto> CryptoOf(const Utils::CMediaCapabilities& list)
{
    std::vector<Crypto> out;
    for (unsigned int i = 0; i < list.GetSRTPCapCfgs().GetSize(); ++i) {
        const auto& params = list.GetSRTPCapCfgs()[i].GetCryptoParams();
        for (unsigned int j = 0; j < params.GetSize(); ++j) {
            Utils::CStringA text;
            if (params[j].GetAttributeValue(text))
                out.push_back(ParseCrypto(text.GetBuffer()));
        }
    }
    return out;
}

std::vector<std::string> KeysOf(const Utils::CMediaCapabilities& list)
{
    std::vector<std::string> keys;
    for (const Crypto& c : CryptoOf(list))
        keys.push_back(c.key);
    return keys;
}

int FreeUdpPortPair()
{
    // baresip listens for TLS one port above its SIP port.
    for (int i = 0; i < 50; ++i) {
        const int port = peertest::FreeSipPort();
        if (port < 65535 && !peertest::Sipp::Bound(port + 1))
            return port;
    }
    return peertest::FreeSipPort();
}

// baresip as bob, registered at the server over TLS, answering every call automatically, driven
// through its UDP console.
class Baresip {
public:
    static bool Installed() { return access("/usr/bin/baresip", X_OK) == 0; }
    ~Baresip()
    {
        process.Stop();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    // mediaenc: "", "srtp" or "srtp-mand"; certificates from the server's folder.
    bool Start(const peertest::Kamailio& server, const std::string& mediaenc)
    {
        char tmpl[] = "/tmp/srtp-baresip-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir = tmpl;
        // Its own identity for the TLS connections the server opens to it.
        std::ofstream(dir + "/cert.pem") << peertest::ReadFile(server.dir + "/phone.pem")
                                         << peertest::ReadFile(server.dir + "/phone.key");
        for (int attempt = 0; attempt < 3; ++attempt) {
            console = peertest::FreePort(SOCK_DGRAM);
            std::ofstream(dir + "/config")
                << "poll_method epoll\nsip_listen 127.0.0.1:" << FreeUdpPortPair() << "\nsip_certificate " << dir
                << "/cert.pem\nsip_cafile " << server.dir << "/ca.pem\nmodule_path /usr/lib/baresip/modules\n"
                << "module g711.so\nmodule cons.so\ncons_listen 127.0.0.1:" << console << "\n"
                << (mediaenc.empty() ? "" : "module srtp.so\n")
                << "module_app account.so\nmodule_app menu.so\naudio_player aubridge,nil\naudio_source aubridge,nil\n";
            std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << server.tlsPort
                                             << ";transport=tls>;auth_pass=b0b;regint=60;answermode=auto"
                                             << (mediaenc.empty() ? "" : ";mediaenc=" + mediaenc) << "\n";
            if (!process.Start({"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log"))
                return false;
            // A console port that another program took meanwhile leaves baresip deaf to commands:
            // the port must be held (by baresip) once it has registered.
            if (Registered(server.port) && !peertest::PortIsFree(console, SOCK_DGRAM))
                return true;
            process.Stop();
        }
        return false;
    }
    void Command(const std::string& text) const
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(console));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string line = text + "\n";
        sendto(s, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
    }
    std::string Log() const { return peertest::ReadFile(dir + "/baresip.log"); }

    peertest::Process process;
    std::string dir;
    int console = 0;

private:
    // Registered once the server routes an OPTIONS for bob to baresip and it answers 200.
    bool Registered(int serverPort)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t len = sizeof local;
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
        const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
        bool answered = false;
        for (int i = 0; i < 40 && !answered && process.Running(); ++i) {
            const std::string ping = "OPTIONS sip:bob@127.0.0.1:" + std::to_string(serverPort) +
                                     " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";rport;branch=z9hG4bK-bob" +
                                     std::to_string(i) + "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: "
                                     "<sip:bob@127.0.0.1>\r\nCall-ID: bob-ready-" + me + "\r\nCSeq: " +
                                     std::to_string(i + 1) + " OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(serverPort));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(s, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (!answered && std::chrono::steady_clock::now() < until) {
                pollfd p{s, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                char buffer[2048];
                const ssize_t n = recv(s, buffer, sizeof buffer, 0);
                answered = n > 12 && std::string(buffer, static_cast<size_t>(n)).rfind("SIP/2.0 200", 0) == 0;
            }
        }
        close(s);
        return answered;
    }
};

// The fake adaptor, giving each audio session it reserves a local port as the engine would: a
// description with port 0 would refuse the stream.
class CPortedAudioAdaptor : public MediaTest::CFakeAudioAdaptor {
public:
    int CreateSession(Utils::CMediaSession& session) override
    {
        const int result = CFakeAudioAdaptor::CreateSession(session);
        if (Utils::CAudioConnection* audio = session.GetAudioConnection(); result == 0 && audio != nullptr) {
            const Utils::CTransportAddress local = audio->GetLocalAddress();
            audio->SetLocalAddress(
                Utils::CTransportAddress(local.GetAddress().GetHostText(), static_cast<unsigned short>(m_nNextPort)));
            m_nNextPort += 2;
        }
        return result;
    }

private:
    int m_nNextPort = 30000;
};

class MsmSrtpPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peertest::Kamailio::Installed() || !Baresip::Installed() || access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "kamailio, baresip or openssl is not installed";
        kamailio.configFile = "srtp-kamailio.cfg";
        // The phone takes TLS connections only from clients with a certificate it can check.
        kamailio.tlsClientProfile = "verify_certificate = no\nprivate_key = " + kamailio.dir +
                                    "/server.key\ncertificate = " + kamailio.dir + "/server.pem\n";
        ASSERT_TRUE(kamailio.MakeCertificates("IP:127.0.0.1")) << peertest::ReadFile(kamailio.dir + "/openssl.log");
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}, {"bob", "b0b"}}, true)) << kamailio.Log();

        CMsmWorld::s_bRealTimers = true;
        world = std::make_unique<CMsmWorld>(
            std::vector<MsmTest::Controller>{},
            std::vector<std::pair<int, int>>{{Config::eDiscoverKelvaneEnvironment, 0},
                                             {Config::eSipSignalTransportType, eTransportTLS},
                                             {Config::eAutoAnswerMode, 3}},
            std::vector<std::pair<int, const wchar_t*>>{{Config::eMediaEncryptionParameters, L"1,2"}});
        ASSERT_TRUE(world->started);
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(std::make_unique<sigctltest::CFixedNetworkAdaptor>(
            L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        CNQSIPAdaptor::Install();
        const TestSupport::CCoreStartup::Tls tls{peertest::ReadFile(kamailio.dir + "/ca.pem"),
                                                 peertest::ReadFile(kamailio.dir + "/phone.pem"),
                                                 peertest::ReadFile(kamailio.dir + "/phone.key")};
        ASSERT_TRUE(core.StartTls(tls)) << core.failure;

        adaptor = new CPortedAudioAdaptor();
        media = std::make_unique<Media::CMediaManager>(adaptor, nullptr);
        ASSERT_EQ(media->Initialize(), 0);
        // Before the login, which builds the line's session manager on it.
        world->msm->SetMediaManager(media.get());
        const int port = kamailio.tlsPort;
        world->msm->SetControllerListSource([port](Utils::CArray<Config::CSipConfigParameter>& list) {
            Config::CSipConfigParameter record;
            record.SetProxyServer(L"127.0.0.1");
            record.SetTransportPort(port);
            record.SetTransportType(eTransportTLS);
            list.Add(record);
        });
        world->Login(L"alice", L"secret");
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
    }
    void TearDown() override
    {
        if (world != nullptr) {
            world->msm->Terminate();
            CUANetworkInterface::Instance()->Terminate();
        }
        if (media != nullptr)
            media->Terminate();
        core.Stop();
        if (world != nullptr) {
            Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
            Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(-1);
            world.reset();
        }
        media.reset();
        CMsmWorld::s_bRealTimers = false;
    }

    void Encryption(const wchar_t* choices)
    {
        Config::CConfigurationManager::Instance()->SetParameter(Config::eMediaEncryptionParameters,
                                                                Utils::CStringW(choices));
    }
    int Mark()
    {
        int size = 0;
        world->collector.WaitUntil([&](const auto& messages) {
            size = static_cast<int>(messages.size());
            return true;
        });
        return size;
    }
    template <class T>
    int WaitForEvent(int from, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        int at = -1;
        world->collector.WaitUntil(
            [&](const auto& messages) {
                for (size_t i = static_cast<size_t>(from); i < messages.size(); ++i)
                    if (dynamic_cast<const T*>(messages[i].get()) != nullptr) {
                        at = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            limit);
        return at;
    }
    template <class T>
    T At(int index)
    {
        T copy;
        world->collector.WaitUntil([&](const auto& messages) {
            copy = *dynamic_cast<const T*>(messages[static_cast<size_t>(index)].get());
            return true;
        });
        return copy;
    }
    // Places a call to bob; the connection id, -1 when the request was refused.
    int CallBob(int requestId)
    {
        Msg::CCreateSessionRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.mediaType = L"audio";
        request.remoteAddress = (L"bob@127.0.0.1:" + std::to_wstring(kamailio.tlsPort)).c_str();
        request.requestId = requestId;
        const int from = Mark();
        world->Post(request);
        const int answered = WaitForEvent<Msg::CCreateSessionResponse>(from);
        if (answered < 0)
            return -1;
        const auto response = At<Msg::CCreateSessionResponse>(answered);
        return response.statusCode == 0 ? response.connectionId : -1;
    }
    void End(int session, int from)
    {
        Msg::CEndSessionRequest end;
        end.targetId = Msg::eTargetAllManagers;
        end.connectionId = session;
        world->Post(end);
        EXPECT_GE(WaitForEvent<Msg::CSessionEndedEvent>(from), 0);
        world->Settle();
    }

    // The answer's one crypto attribute is an offered one: same tag and suite (and, where we answer,
    // the same session parameters), on the offer's transport, with a key of the answerer's own.
    static void ExpectAgreement(const Sdp& offer, const Sdp& answer, bool sameParams)
    {
        EXPECT_EQ(answer.proto, offer.proto);
        ASSERT_EQ(answer.crypto.size(), 1u);
        const Crypto& chosen = answer.crypto[0];
        const Crypto* offered = nullptr;
        for (const Crypto& c : offer.crypto)
            if (c.tag == chosen.tag)
                offered = &c;
        ASSERT_NE(offered, nullptr) << "tag " << chosen.tag;
        EXPECT_EQ(chosen.suite, offered->suite);
        if (sameParams)
            EXPECT_EQ(chosen.params, offered->params);
        EXPECT_FALSE(chosen.key.empty());
        EXPECT_NE(chosen.key, offered->key);
    }

    peertest::Kamailio kamailio;
    TestSupport::CCoreStartup core;
    std::unique_ptr<CMsmWorld> world;
    MediaTest::CFakeAudioAdaptor* adaptor = nullptr; // owned by the media manager
    std::unique_ptr<Media::CMediaManager> media;
};

// baresip calls us. Its mandatory SDES offer (RTP/SAVP) is answered with one of its attributes and
// a fresh key of ours; the adaptor receives with baresip's key and sends with ours. Its best-effort
// offer (RTP/AVP with crypto attributes) is answered in clear where clear media is allowed.
TEST_F(MsmSrtpPeerTest, CallsFromBaresip)
{
    struct Row {
        const char* mediaenc;
        const wchar_t* choices;
        const char* proto;
        bool secure;
    } rows[] = {
        {"srtp-mand", L"1,2", "RTP/SAVP", true},
        {"srtp", L"9,1", "RTP/AVP", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mediaenc);
        Encryption(row.choices);
        Baresip baresip;
        ASSERT_TRUE(baresip.Start(kamailio, row.mediaenc)) << baresip.Log() << kamailio.Log();
        std::vector<std::string> ourKeys;
        for (int call = 0; call < 2; ++call) {
            const int from = Mark();
            baresip.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
            const int established = WaitForEvent<Msg::CEstablishedEvent>(from);
            ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
            const int session = At<Msg::CEstablishedEvent>(established).connectionId;
            world->Settle();
            Sdp offer, answer;
            ASSERT_TRUE(WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
            EXPECT_EQ(offer.proto, row.proto);
            EXPECT_FALSE(offer.crypto.empty());
            const Utils::CMediaSession started = adaptor->LastSession();
            const Utils::CAudioConnection* audio = started.GetAudioConnection();
            ASSERT_NE(audio, nullptr);
            if (!row.secure) {
                EXPECT_EQ(answer.proto, "RTP/AVP");
                EXPECT_TRUE(answer.crypto.empty());
                EXPECT_TRUE(KeysOf(audio->GetLocalCapabilities()).empty());
                EXPECT_TRUE(KeysOf(audio->GetFarEndCapabilities()).empty());
                End(session, established);
                continue;
            }
            ExpectAgreement(offer, answer, true);
            ASSERT_EQ(answer.crypto.size(), 1u);
            ourKeys.push_back(answer.crypto[0].key);
            std::string theirs;
            for (const Crypto& c : offer.crypto)
                if (c.tag == answer.crypto[0].tag)
                    theirs = c.key;
            EXPECT_EQ(KeysOf(audio->GetLocalCapabilities()), std::vector<std::string>{theirs}) << "receiving";
            EXPECT_EQ(KeysOf(audio->GetFarEndCapabilities()), std::vector<std::string>{answer.crypto[0].key})
                << "sending";
            End(session, established);
        }
        if (row.secure) {
            ASSERT_EQ(ourKeys.size(), 2u);
            EXPECT_NE(ourKeys[0], ourKeys[1]) << "a fresh key for every answer";
        }
    }
}

// We call baresip: our offer carries one attribute per configured suite, each with a fresh key;
// baresip's answer picks one of them with a key of its own, and both directions follow the answer.
TEST_F(MsmSrtpPeerTest, CallsToBaresipAgreeOnTheSuite)
{
    // Where clear media is allowed the secure transport is offered as a capability (RFC 5939).
    // baresip knows no capability negotiation: it answers with a plain crypto attribute and no
    // accepted configuration, which leaves the call in clear on our side.
    struct Row {
        const char* name;
        const char* mediaenc;
        const wchar_t* choices;
        const char* proto;
        const char* transportCapability;
        bool secure;
    } rows[] = {
        {"mandatory, SRTP required", "srtp-mand", L"1,2", "RTP/SAVP", "", true},
        {"best effort, SRTP required", "srtp", L"1,2", "RTP/SAVP", "", true},
        {"best effort, clear allowed", "srtp", L"9,1", "RTP/AVP", "RTP/SAVP", false},
    };
    int requestId = 5300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Encryption(row.choices);
        Baresip baresip;
        ASSERT_TRUE(baresip.Start(kamailio, row.mediaenc)) << baresip.Log() << kamailio.Log();
        std::vector<std::string> offeredKeys;
        for (int call = 0; call < 2; ++call) {
            const int from = Mark();
            const int session = CallBob(++requestId);
            ASSERT_GE(session, 0);
            const int established = WaitForEvent<Msg::CEstablishedEvent>(from);
            ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
            world->Settle();
            Sdp offer, answer;
            ASSERT_TRUE(WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
            EXPECT_EQ(offer.proto, row.proto);
            EXPECT_EQ(offer.transportCapability, row.transportCapability);
            for (const Crypto& c : offer.crypto)
                offeredKeys.push_back(c.key);
            const Utils::CMediaSession started = adaptor->LastSession();
            const Utils::CAudioConnection* audio = started.GetAudioConnection();
            ASSERT_NE(audio, nullptr);
            if (!row.secure) {
                // No capability accepted (no a=acfg): the call runs in clear.
                EXPECT_TRUE(CryptoOf(audio->GetLocalCapabilities()).empty());
                EXPECT_TRUE(CryptoOf(audio->GetFarEndCapabilities()).empty());
                End(session, established);
                continue;
            }
            ExpectAgreement(offer, answer, false);
            // Both directions run with the suite and session parameters of baresip's answer:
            // receiving with its key, sending with the key we offered under that tag.
            ASSERT_EQ(answer.crypto.size(), 1u);
            std::string ours;
            for (const Crypto& c : offer.crypto)
                if (c.tag == answer.crypto[0].tag)
                    ours = c.key;
            const auto receiving = CryptoOf(audio->GetLocalCapabilities());
            const auto sending = CryptoOf(audio->GetFarEndCapabilities());
            ASSERT_EQ(receiving.size(), 1u);
            ASSERT_EQ(sending.size(), 1u);
            EXPECT_EQ(receiving[0].key, answer.crypto[0].key);
            EXPECT_EQ(sending[0].key, ours);
            for (const Crypto* used : {&receiving[0], &sending[0]}) {
                EXPECT_EQ(used->suite, answer.crypto[0].suite);
                EXPECT_EQ(used->params, answer.crypto[0].params);
            }
            End(session, established);
        }
        // Every offer draws new keys for every suite.
        std::vector<std::string> unique = offeredKeys;
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        EXPECT_EQ(unique.size(), offeredKeys.size());
    }
}

// A far end without SRTP while we require it: its calls to us are refused, our call to it fails
// with the refusal's report. Where clear media is allowed ("9,1") our offer carries SRTP only as
// a capability and the far end takes the clear transport.
TEST_F(MsmSrtpPeerTest, FarEndWithoutSrtp)
{
    // Its calls to us where we require SRTP: without crypto attributes, and (baresip's best effort)
    // with crypto attributes on RTP/AVP, which SDES does not define: both refused with 488.
    Encryption(L"1,2");
    for (const char* mediaenc : {"", "srtp"}) {
        SCOPED_TRACE(mediaenc);
        Baresip caller;
        ASSERT_TRUE(caller.Start(kamailio, mediaenc)) << caller.Log() << kamailio.Log();
        const int from = Mark();
        caller.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
        bool denied = false;
        for (int i = 0; i < 100 && !denied; ++i) {
            denied = caller.Log().find("488 Not Acceptable Here") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(denied) << caller.Log() << kamailio.Log();
        world->Settle();
        EXPECT_LT(WaitForEvent<Msg::CEstablishedEvent>(from, std::chrono::milliseconds(100)), 0);
        EXPECT_EQ(world->msm->GetSessionList().GetNumBasicCallSessions(), 0);
    }

    Baresip baresip;
    ASSERT_TRUE(baresip.Start(kamailio, "")) << baresip.Log() << kamailio.Log();
    // Our call to it where we require SRTP: refused, reported as the refusal (46), not retried.
    int from = Mark();
    const int refused = CallBob(5401);
    ASSERT_GE(refused, 0);
    const int failed = WaitForEvent<Msg::CFailedEvent>(from);
    ASSERT_GE(failed, 0) << kamailio.Log() << baresip.Log();
    EXPECT_EQ(At<Msg::CFailedEvent>(failed).errorCode, 46);
    EXPECT_LT(WaitForEvent<Msg::CEstablishedEvent>(from, std::chrono::milliseconds(200)), 0);
    End(refused, failed);

    // Clear media allowed: SRTP is offered as a capability beside the clear transport, which
    // baresip takes at once.
    Encryption(L"9,1");
    from = Mark();
    const int clear = CallBob(5402);
    ASSERT_GE(clear, 0);
    const int established = WaitForEvent<Msg::CEstablishedEvent>(from);
    ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
    EXPECT_LT(WaitForEvent<Msg::CFailedEvent>(from, std::chrono::milliseconds(100)), 0);
    Sdp offer, answer;
    ASSERT_TRUE(WaitOfferAndAnswer(kamailio, offer, answer));
    EXPECT_EQ(offer.proto, "RTP/AVP");
    EXPECT_EQ(offer.transportCapability, "RTP/SAVP");
    EXPECT_EQ(answer.proto, "RTP/AVP");
    EXPECT_TRUE(answer.crypto.empty());
    const Utils::CMediaSession started = adaptor->LastSession();
    ASSERT_NE(started.GetAudioConnection(), nullptr);
    EXPECT_TRUE(CryptoOf(started.GetAudioConnection()->GetLocalCapabilities()).empty());
    End(At<Msg::CEstablishedEvent>(established).connectionId, established);
}

// A far end over UDP behind the server that refuses any offer naming RTP/SAVP with 488 and
// answers one in clear; the caller hangs up.
std::string RefuseSecureOfferScenario(const std::string& directory)
{
    const std::string path = directory + "/uas-refuse-savp.xml";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="refuses secure media">
  <recv request="INVITE" crlf="true">
    <action>
      <ereg regexp="RTP/SAVP" search_in="body" check_it="false" assign_to="secure"/>
    </action>
  </recv>
  <nop next="refuse" test="secure"/>
  <send retrans="500">
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
[last_Record-Route:]
Contact: <sip:[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000

]]>
  </send>
  <recv request="ACK" crlf="true"/>
  <recv request="BYE"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <nop next="end"/>
  <label id="refuse"/>
  <send>
    <![CDATA[
SIP/2.0 488 Not Acceptable Here
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <recv request="ACK"/>
  <label id="end"/>
  <timewait milliseconds="300"/>
</scenario>
)";
    return path;
}

// With clear media allowed ("9,1") our call offers SRTP first (as a capability beside the clear
// transport); the far end's 488 makes it offer again in clear on a new line, and the call goes
// through. With SRTP required ("1,2") the 488 ends the call.
TEST_F(MsmSrtpPeerTest, SecureOfferRefusedWith488)
{
    struct Row {
        const char* name;
        const wchar_t* choices;
        bool retried;
        const char* firstOffer;
    } rows[] = {
        {"clear allowed: offered again in clear", L"9,1", true, "RTP/AVP tcap RTP/SAVP crypto"},
        {"SRTP required: the call fails", L"1,2", false, "RTP/SAVP crypto"},
    };
    int requestId = 5500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Encryption(row.choices);
        peertest::Sipp sipp;
        sipp.calls = row.retried ? 2 : 1;
        ASSERT_TRUE(sipp.Start({"-sf", RefuseSecureOfferScenario(kamailio.dir)}));
        Msg::CCreateSessionRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.mediaType = L"audio";
        request.remoteAddress = (L"udp-service@127.0.0.1:" + std::to_wstring(sipp.port)).c_str();
        request.requestId = ++requestId;
        const int from = Mark();
        world->Post(request);
        const int answered = WaitForEvent<Msg::CCreateSessionResponse>(from);
        ASSERT_GE(answered, 0);
        const int session = At<Msg::CCreateSessionResponse>(answered).connectionId;
        if (row.retried) {
            const int established = WaitForEvent<Msg::CEstablishedEvent>(from);
            ASSERT_GE(established, 0) << sipp.Log() << kamailio.Log();
            EXPECT_LT(WaitForEvent<Msg::CFailedEvent>(from, std::chrono::milliseconds(100)), 0);
            End(At<Msg::CEstablishedEvent>(established).connectionId, established);
        } else {
            const int failed = WaitForEvent<Msg::CFailedEvent>(from);
            ASSERT_GE(failed, 0) << sipp.Log() << kamailio.Log();
            EXPECT_EQ(At<Msg::CFailedEvent>(failed).errorCode, 46);
            End(session, failed);
        }
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
        // What the far end was offered, in order: SRTP, then (after the retry) clear media.
        std::vector<std::string> offers;
        for (const auto& [what, body] : ForwardedBodies(kamailio.Log()))
            if (what == "INVITE") {
                const Sdp sdp = ParseSdp(body);
                offers.push_back(sdp.proto + (sdp.transportCapability.empty() ? "" : " tcap " + sdp.transportCapability) +
                                 (sdp.crypto.empty() ? "" : " crypto"));
            }
        std::vector<std::string> expected{row.firstOffer};
        if (row.retried)
            expected.push_back("RTP/AVP");
        ASSERT_GE(offers.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(offers.end() - static_cast<long>(expected.size()), offers.end()), expected);
    }
}

} // namespace

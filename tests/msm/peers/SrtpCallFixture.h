#pragma once
// The SRTP peer tests' world: Kamailio over TLS with a CA and certificates made by openssl, the
// signalling control logged in as alice over TLS, and a media manager on the fake audio adaptor or
// (where a fixture overrides MakeAdaptor) another one.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MessageWaits.h"
#include "../../peers/Kamailio.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../../support/CoreStartup.h"
#include "../../support/FakeAudioAdaptor.h"
#include "../MsmTestSupport.h"
#include "SrtpBaresip.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "manager/media/MediaManager.h"
#include "manager/network/NetworkManager.h"

namespace srtppeer {

using MsmTest::CMsmWorld;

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

class MsmSrtpPeerTest : public msmpeer::MessageWaits {
protected:
    void SetUp() override
    {
        if (!peertest::Kamailio::Installed() || !Baresip::Installed() || access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "kamailio, baresip or openssl is not installed";
        kamailio.configFile = kamailioConfig;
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

        media = std::make_unique<Media::CMediaManager>(MakeAdaptor(), nullptr);
        ASSERT_EQ(media->Initialize(), 0);
        MediaInitialized();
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

    // The audio adaptor the media manager is built on: the fake one, unless a fixture carries audio.
    virtual Media::IBaseAudioAdaptor* MakeAdaptor()
    {
        adaptor = new CPortedAudioAdaptor();
        return adaptor;
    }
    virtual void MediaInitialized() {}

    void Encryption(const wchar_t* choices)
    {
        Config::CConfigurationManager::Instance()->SetParameter(Config::eMediaEncryptionParameters,
                                                                Utils::CStringW(choices));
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
        const int answered = WaitFor<Msg::CCreateSessionResponse>(from);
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
        EXPECT_GE(WaitFor<Msg::CSessionEndedEvent>(from), 0);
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
        if (sameParams) {
            EXPECT_EQ(chosen.params, offered->params);
        }
        EXPECT_FALSE(chosen.key.empty());
        EXPECT_NE(chosen.key, offered->key);
    }

    // Below the test program's folder.
    std::string kamailioConfig = "srtp-kamailio.cfg";
    peertest::Kamailio kamailio;
    TestSupport::CCoreStartup core;
    MediaTest::CFakeAudioAdaptor* adaptor = nullptr; // owned by the media manager
    std::unique_ptr<Media::CMediaManager> media;
};

} // namespace srtppeer

#pragma once
// The SRTP peer tests' world: Kamailio over TLS with a CA and certificates made by openssl, the core
// as the endpoint starts it logged in as alice over TLS, and the endpoint's media manager on the
// fake audio adaptor or (where a fixture overrides MakeAdaptor) another one.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MessageWaits.h"
#include "../../peers/Kamailio.h"
#include "../../support/FakeAudioAdaptor.h"
#include "SrtpBaresip.h"
#include "manager/media/MediaManager.h"

namespace srtppeer {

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
        ASSERT_EQ(srtppeer::StartTlsForBaresip(kamailio, {{"alice", "secret"}, {"bob", "b0b"}}), "");

        const auto tls = TestSupport::CEndpointCore::Tls::FromFolder(kamailio.dir);
        TestSupport::CEndpointCore::Options options;
        // The start-up report hands the audio processing to the engine; tones are measured at
        // their level, so none of it works on what we send.
        options.intSettings = {{Config::eDiscoverKelvaneEnvironment, 0},
                               {Config::eSipSignalTransportType, eTransportTLS},
                               {Config::eAutoAnswerMode, 3},
                               {Config::eAudioEnableCallNoiseSupp, 0},
                               {Config::eAudioEnableAGC, 0},
                               {Config::eAudioEnableCallEchoControl, 0}};
        options.textSettings = {{Config::eMediaEncryptionParameters, L"1,2"}};
        options.tls = &tls;
        // The endpoint's media manager, on the audio adaptor the fixture chooses.
        options.audio = [this] { return MakeAdaptor(); };
        world = std::make_unique<msmpeer::CEndpointWorld>(options, false);
        ASSERT_TRUE(world->started) << world->core.failure;
        media = CEndpoint::Instance()->GetMediaManager();
        ASSERT_NE(media, nullptr);
        MediaInitialized();
        world->Controllers({{L"127.0.0.1", kamailio.tlsPort, eTransportTLS}});
        world->Login(L"alice", L"secret");
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
    }
    void TearDown() override
    {
        world.reset();
        media = nullptr;
        adaptor = nullptr;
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
    MediaTest::CFakeAudioAdaptor* adaptor = nullptr; // owned by the media manager
    Media::CMediaManager* media = nullptr;           // the endpoint's
};

} // namespace srtppeer

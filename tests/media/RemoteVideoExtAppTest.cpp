// A video engine in another client over the external-application interface: a test program
// connected on 127.0.0.1 registers video formats, gets a remote video adaptor in the media
// manager, and answers the media-session requests of a video call; a silent client, a
// disconnecting one, and a client beside the engine's own adaptor.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "../runtime/ExtAppClient.h"
#include "../support/FakeVideoAdaptor.h"
#include "MediaTestSupport.h"
#include "core/media/VideoFormat.h"
#include "manager/extapp/ExtAppManager.h"
#include "manager/media/MediaManager.h"
#include "manager/media/RemoteVideoAdaptor.h"
#include "message/APIMessageTypes.h"
#include "message/MediaConversion.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"

using namespace MediaTest;
using namespace std::chrono_literals;
using RuntimeTest::CClient;
using RuntimeTest::CConfigHome;

namespace {

std::string RootName(const std::string& document)
{
    size_t at = document.find('<');
    while (at != std::string::npos && (document[at + 1] == '?' || document[at + 1] == '!'))
        at = document.find('<', at + 1);
    if (at == std::string::npos)
        return {};
    const size_t end = document.find_first_of(" >/", at + 1);
    return document.substr(at + 1, end - at - 1);
}

Utils::CMediaSession ExtAppVideoCall(int sessionId)
{
    Utils::CMediaSession session(Utils::MEDIA_TYPE_VIDEO);
    session.SetCallId(60 + sessionId);
    session.SetMediaResourceId(sessionId);
    Utils::CVideoConnection* video = session.GetVideoConnection();
    for (bool farEnd : {true, false})
        video->AddFormat(Utils::CH264Format(Msg::H264_LEVEL_3_0), farEnd);
    video->SetRemoteAddress(Utils::CTransportAddress(L"192.0.2.30", 5000));
    video->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 31000));
    video->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
    return session;
}

// The client side: registration, then a thread that answers every media request of the core
// with status 0 while answering is on, and keeps their names.
class CVideoClient {
public:
    CVideoClient(int port, const std::string& token) : m_Socket(port)
    {
        EXPECT_TRUE(m_Socket.connected);
        m_Socket.SendToken(token);
        Msg::CRegisterApplicationRequest hello;
        hello.applicationName = L"video engine";
        hello.requestId = 1;
        m_Socket.SendMessage(hello);
        auto answer = m_Socket.NextOf<Msg::CRegisterApplicationResponse>("RegisterApplicationResponse");
        clientId = answer ? answer->clientId : -1;
    }
    ~CVideoClient() { Stop(); }

    // Offers one H.264 format; the media types the core took.
    std::vector<int> RegisterVideo()
    {
        Msg::CMediaConversion conversion;
        Msg::CMediaFormat record;
        Utils::CH264Format h264(Msg::H264_LEVEL_3_0);
        h264.SetPayloadType(109);
        conversion.ConvertToXML(&h264, record);
        Msg::CRegisterMediaCapabilitiesRequest request;
        request.clientId = clientId;
        request.requestId = 2;
        request.mediaFormats.Add(record);
        m_Socket.SendMessage(request);
        auto answer = m_Socket.NextOf<Msg::CRegisterMediaCapabilitiesResponse>("RegisterMediaCapabilitiesResponse");
        std::vector<int> types;
        if (answer)
            for (unsigned int i = 0; i < answer->mediaType.GetSize(); ++i)
                types.push_back(static_cast<int>(answer->mediaType[i]));
        return types;
    }
    void StartAnswering()
    {
        m_Thread = std::thread([this] {
            while (!m_bStop) {
                const std::string document = m_Socket.Next(100ms);
                if (document.empty())
                    continue;
                const std::string name = RootName(document);
                {
                    std::lock_guard<std::mutex> guard(m_Mutex);
                    m_Seen.push_back(name);
                    const size_t at = document.find("<requestId>");
                    if (at != std::string::npos)
                        m_nLastRequestId = std::atoi(document.c_str() + at + 11);
                }
                if (name.size() < 7 || name.compare(name.size() - 7, 7, "Request") != 0 || !answering)
                    continue;
                Answer(name, document);
            }
        });
    }
    void Stop()
    {
        m_bStop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Seen;
    }
    // Sends from the test thread while the answering thread may send too.
    void Send(Msg::CBaseMessage& message)
    {
        std::lock_guard<std::mutex> guard(m_SendMutex);
        m_Socket.SendMessage(message);
    }
    int LastRequestId()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nLastRequestId;
    }
    void Close()
    {
        Stop();
        m_Socket.Close();
    }

    int clientId = -1;
    std::atomic<bool> answering{true};

private:
    void Answer(const std::string& name, const std::string& document)
    {
        const Utils::CStringW wide = Utils::UTF8ToUnicode(document.c_str());
        const auto type = Msg::CAPIMessageType::GetTypeFromName(Utils::UTF8ToUnicode(name.c_str()));
        std::unique_ptr<Msg::CBaseMessage> request(Msg::CAPIMessageFactory::CreateMessage(type));
        std::unique_ptr<Msg::CBaseMessage> response(
            Msg::CAPIMessageFactory::CreateMessage(static_cast<Msg::etAPI_MESSAGE_TYPE>(static_cast<int>(type) + 1)));
        auto* asked = dynamic_cast<Msg::CBaseRequest*>(request.get());
        auto* answer = dynamic_cast<Msg::CBaseResponse*>(response.get());
        if (asked == nullptr || answer == nullptr || !asked->Deserialize(wide))
            return;
        answer->PrepareResponse(asked);
        answer->statusCode = 0;
        Send(*answer);
    }

    CClient m_Socket;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_Mutex;
    std::vector<std::string> m_Seen;
    int m_nLastRequestId = 0;
    std::mutex m_SendMutex;
};

class ExtAppVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        ASSERT_EQ(Cfg()->SetParameter(Config::eEnableVideo, true), 0);
        ASSERT_EQ(Cfg()->SetParameter(Config::eUserEnableVideo, true), 0);
        extapp = CExtAppManager::Instance();
        ASSERT_TRUE(extapp->Initialize());
        std::ifstream in(CExtAppManager::GetTokenPath());
        in >> token;
    }
    void TearDown() override
    {
        client.reset();
        if (media)
            media->Terminate();
        media.reset();
        extapp->Terminate();
        CExtAppManager::Destroy();
    }
    void Build(Media::IBaseVideoAdaptor* engine)
    {
        media = std::make_unique<Media::CMediaManager>(new CFakeAudioAdaptor(), engine);
        ASSERT_EQ(media->Initialize(), 0);
        client = std::make_unique<CVideoClient>(extapp->GetListenPort(), token);
        ASSERT_GT(client->clientId, 0);
    }
    Media::CVideoManager& Video() { return *media->GetVideoManager(); }
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    CConfigHome config;
    CExtAppManager* extapp = nullptr;
    std::string token;
    std::unique_ptr<Media::CMediaManager> media;
    std::unique_ptr<CVideoClient> client;
};

TEST_F(ExtAppVideo, ClientCarriesAVideoCallAndItsDisconnectRemovesTheAdaptor)
{
    Build(nullptr);
    EXPECT_FALSE(Video().IsAvailable());
    EXPECT_EQ(client->RegisterVideo(), std::vector<int>{1});
    ASSERT_EQ(Video().GetRemoteAdaptorCount(), 1u);
    EXPECT_EQ(Video().GetVideoAdaptor(), Video().GetRemoteAdaptor(client->clientId));
    client->StartAnswering();

    Utils::CMediaSession call = ExtAppVideoCall(3);
    EXPECT_EQ(media->CreateSession(call, false, Utils::MEDIA_TYPE_VIDEO, true), 0);
    EXPECT_EQ(Video().StartSession(call), 0);
    EXPECT_EQ(Video().UpdateSession(call), 0);
    EXPECT_EQ(Video().MuteSession(call), 0);
    EXPECT_EQ(Video().UnMuteSession(call), 0);
    EXPECT_EQ(Video().StopSession(call, Utils::STOP_DIRECTION_BOTH), 0);
    EXPECT_EQ(media->EndSession(call, false, Utils::MEDIA_TYPE_VIDEO), 0);
    EXPECT_EQ(client->Seen(),
              (std::vector<std::string>{"CreateMediaSessionRequest", "StartMediaSessionRequest",
                                        "UpdateMediaSessionRequest", "MuteMediaRequest", "UnMuteMediaRequest",
                                        "StopMediaSessionRequest", "TerminateMediaSessionRequest"}));

    // A silent client fails the operation after five seconds, and the media thread answers again.
    client->answering = false;
    Utils::CMediaSession second = ExtAppVideoCall(4);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(media->CreateSession(second, false, Utils::MEDIA_TYPE_VIDEO, true), Media::CRemoteVideoAdaptor::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
    Msg::CGetMuteStateRequest ask;
    ask.clientId = client->clientId;
    ask.requestId = 77;
    client->Send(ask);
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& name : client->Seen())
            if (name == "GetMuteStateResponse")
                return true;
        return false;
    }, 2000ms)) << "the media manager's thread is free again";

    client->Close();
    EXPECT_TRUE(WaitFor([&] { return Video().GetRemoteAdaptorCount() == 0; }));
    EXPECT_FALSE(Video().IsAvailable());
}

TEST_F(ExtAppVideo, ADisconnectEndsTheWaitOnTheClientAtOnce)
{
    Build(nullptr);
    ASSERT_EQ(client->RegisterVideo(), std::vector<int>{1});
    client->answering = false;
    client->StartAnswering();
    std::thread leaver([&] {
        ASSERT_TRUE(WaitFor([&] { return client->LastRequestId() != 0; }));
        client->Close();
    });
    Utils::CMediaSession call = ExtAppVideoCall(3);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(media->CreateSession(call, false, Utils::MEDIA_TYPE_VIDEO, true), Media::CRemoteVideoAdaptor::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3000ms);
    leaver.join();
    EXPECT_TRUE(WaitFor([&] { return Video().GetRemoteAdaptorCount() == 0; }, 2000ms));
}

TEST_F(ExtAppVideo, OnlyTheAskedClientsAnswerOfTheAskedKindCompletesTheWait)
{
    Build(nullptr);
    ASSERT_EQ(client->RegisterVideo(), std::vector<int>{1});
    CVideoClient other(extapp->GetListenPort(), token);
    ASSERT_GT(other.clientId, 0);
    client->answering = false;
    client->StartAnswering();
    // While the core waits on the first client, another client answers in its name, and the
    // first answers with the wrong kind: neither completes the wait.
    std::thread forger([&] {
        int requestId = 0;
        ASSERT_TRUE(WaitFor([&] {
            requestId = client->LastRequestId();
            return requestId != 0;
        }));
        Msg::CCreateMediaSessionResponse forged;
        forged.clientId = client->clientId;
        forged.requestId = requestId;
        other.Send(forged);
        Msg::CStartMediaSessionResponse wrongKind;
        wrongKind.clientId = client->clientId;
        wrongKind.requestId = requestId;
        client->Send(wrongKind);
    });
    Utils::CMediaSession call = ExtAppVideoCall(3);
    EXPECT_EQ(Video().CreateSession(call, false), Media::CRemoteVideoAdaptor::kTimedOut);
    forger.join();
}

TEST_F(ExtAppVideo, BesideTheEnginesAdaptorTheClientGetsItsOwnButNotTheCalls)
{
    auto* engine = new CFakeVideoAdaptor();
    Build(engine);
    EXPECT_EQ(client->RegisterVideo(), std::vector<int>{1});
    EXPECT_EQ(Video().GetRemoteAdaptorCount(), 1u);
    EXPECT_EQ(Video().GetVideoAdaptor(), engine);
    client->StartAnswering();
    Utils::CMediaSession call = ExtAppVideoCall(3);
    EXPECT_EQ(media->CreateSession(call, false, Utils::MEDIA_TYPE_VIDEO, true), 0);
    EXPECT_EQ(engine->Count("CreateSession"), 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client->Seen().empty()) << "no request reached the client";
}

} // namespace

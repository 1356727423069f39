// The remote video adaptor against a client played on the bus: each session operation as a
// request to the client's queue, answers matched by request id, client id and type, the time-out
// and late answers; then the video manager's remote adaptors, one per admitted client.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/FakeVideoAdaptor.h"
#include "MediaTestSupport.h"
#include "core/media/VideoFormat.h"
#include "manager/media/RemoteVideoAdaptor.h"
#include "manager/media/VideoManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/RemoteRequestRegistry.h"
#include "message/APIMessageTypes.h"
#include "message/MediaConversion.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Media.h"

using namespace MediaTest;
using namespace std::chrono_literals;
using RuntimeTest::CConfigHome;

namespace {

constexpr unsigned int kClient = 7;

// A client on the bus: it keeps every request put to it and answers each as the test says.
class CFakeRemoteClient : public IMessageListenerObserver {
public:
    // The answer to a request; null answers nothing. The default answers status 0 in kind.
    using Answer = std::function<Msg::CBaseResponse*(const Msg::CBaseRequest&)>;

    CFakeRemoteClient()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctAPP);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tFakeRemoteClient");
        m_Listener.Run();
    }
    ~CFakeRemoteClient() override { m_Listener.End(); }
    int Queue() const { return m_Listener.GetQueueId(); }

    static Msg::CBaseResponse* Reply(const Msg::CBaseRequest& request, int status = 0)
    {
        auto* response = dynamic_cast<Msg::CBaseResponse*>(Msg::CAPIMessageFactory::CreateMessage(
            static_cast<Msg::etAPI_MESSAGE_TYPE>(request.messageType + 1)));
        if (response != nullptr) {
            response->PrepareResponse(&request);
            response->statusCode = status;
        }
        return response;
    }

    void SetAnswer(Answer answer)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Answer = std::move(answer);
    }
    void SetReplyQueue(int queue) { m_nReplyQueue = queue; }
    std::vector<std::unique_ptr<Msg::CBaseMessage>> Take()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return std::move(m_Requests);
    }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        auto* request = dynamic_cast<Msg::CBaseRequest*>(message);
        if (request == nullptr || message->messageCategory != Msg::ctMEDIA)
            return;
        std::unique_ptr<Msg::CBaseResponse> response;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Requests.emplace_back(message->Clone());
            response.reset(m_Answer ? m_Answer(*request) : Reply(*request));
        }
        if (response)
            CCoreMsgManager::Instance()->PutMessage(response.get(), m_nReplyQueue.load());
    }

private:
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    Answer m_Answer;
    std::atomic<int> m_nReplyQueue{0};
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_Requests;
};

Utils::CArray<Msg::CMediaFormat> H264Formats()
{
    Msg::CMediaConversion conversion;
    Utils::CArray<Msg::CMediaFormat> formats;
    Msg::CMediaFormat record;
    Utils::CH264Format h264(Msg::H264_LEVEL_3_0);
    h264.SetPayloadType(109);
    conversion.ConvertToXML(&h264, record);
    formats.Add(record);
    return formats;
}

Utils::CMediaSession AdaptorVideoCall(int sessionId)
{
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO_VIDEO);
    session.SetCallId(40 + sessionId);
    session.SetMediaResourceId(sessionId);
    Utils::CVideoConnection* video = session.GetVideoConnection();
    for (bool farEnd : {true, false})
        video->AddFormat(Utils::CH264Format(Msg::H264_LEVEL_3_0), farEnd);
    video->SetRemoteAddress(Utils::CTransportAddress(L"192.0.2.30", 5000));
    video->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 31000));
    video->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
    return session;
}

class RemoteVideoAdaptor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        adaptor = std::make_unique<Media::CRemoteVideoAdaptor>(kClient, static_cast<unsigned int>(client.Queue()));
        ASSERT_EQ(adaptor->Initialize(), 0);
        client.SetReplyQueue(adaptor->GetListenerQueueId());
    }
    void TearDown() override { adaptor->Terminate(); }

    CConfigHome config;
    CFakeRemoteClient client;
    std::unique_ptr<Media::CRemoteVideoAdaptor> adaptor;
};

TEST_F(RemoteVideoAdaptor, CapabilitiesAreTheClientsFormats)
{
    EXPECT_FALSE(adaptor->SetMediaCapabilities(Utils::CArray<Msg::CMediaFormat>()));
    EXPECT_EQ(adaptor->GetMediaCapabilities().GetSize(), 0u);
    ASSERT_TRUE(adaptor->SetMediaCapabilities(H264Formats()));
    EXPECT_EQ(Describe(adaptor->GetMediaCapabilities()), std::to_string(static_cast<int>(Utils::CODEC_H264)) + "/109");
    // A second list replaces the first; an empty one keeps it.
    ASSERT_TRUE(adaptor->SetMediaCapabilities(H264Formats()));
    EXPECT_FALSE(adaptor->SetMediaCapabilities(Utils::CArray<Msg::CMediaFormat>()));
    EXPECT_EQ(adaptor->GetMediaCapabilities().GetSize(), 1u);
}

TEST_F(RemoteVideoAdaptor, SessionOperationsTravelAsRequestsAndTakeTheAnswers)
{
    Utils::CMediaSession session = AdaptorVideoCall(3);
    // The client reports its own address for the call's video, and the stream as muted (2).
    client.SetAnswer([](const Msg::CBaseRequest& request) -> Msg::CBaseResponse* {
        Msg::CBaseResponse* response = CFakeRemoteClient::Reply(request);
        if (auto* created = dynamic_cast<Msg::CCreateMediaSessionResponse*>(response)) {
            Msg::CMediaInformation audio, video;
            audio.mediaType = static_cast<Msg::etMEDIA_TYPE>(0);
            audio.localIPAddress = L"192.0.2.99";
            video.mediaType = static_cast<Msg::etMEDIA_TYPE>(1);
            video.localIPAddress = L"192.0.2.8";
            video.localRtpPort = 42000;
            video.mediaState = static_cast<Msg::etMEDIA_STATES>(2);
            created->mediaInfoIn.Add(audio);
            created->mediaInfoIn.Add(video);
        }
        return response;
    });
    EXPECT_EQ(adaptor->CreateSession(session), 0);
    const Utils::CVideoConnection* video = session.GetVideoConnection();
    EXPECT_EQ(Narrow(video->GetLocalAddress().GetAddress().GetNumericText()), "192.0.2.8");
    EXPECT_EQ(video->GetLocalAddress().GetPort(), 42000);
    EXPECT_TRUE(adaptor->IsAdaptorMuted());
    EXPECT_EQ(video->GetMediaState().GetTxState(), Utils::MEDIA_STATE_MUTED);
    EXPECT_TRUE(adaptor->IsMuted(session));

    client.SetAnswer({});
    EXPECT_EQ(adaptor->StartSession(session), 0);
    EXPECT_EQ(adaptor->GetReservedSessionId(), 3);
    EXPECT_EQ(adaptor->UpdateSession(session), 0);
    EXPECT_EQ(adaptor->MuteSession(session), 0);
    EXPECT_EQ(adaptor->UnMuteSession(session), 0);
    EXPECT_EQ(adaptor->StopSession(session, Utils::STOP_DIRECTION_RX), 0);
    EXPECT_EQ(adaptor->StopSession(session, Utils::STOP_DIRECTION_TX), 0);
    EXPECT_EQ(adaptor->StopSession(session, Utils::STOP_DIRECTION_BOTH), 0);
    EXPECT_EQ(adaptor->EndSession(session, false), 0);
    EXPECT_EQ(adaptor->GetReservedSessionId(), -1);

    auto requests = client.Take();
    std::vector<int> types;
    for (const auto& request : requests) {
        types.push_back(request->messageType);
        EXPECT_EQ(request->clientId, static_cast<int>(kClient));
        EXPECT_NE(static_cast<Msg::CBaseRequest&>(*request).requestId, 0);
    }
    EXPECT_EQ(types, (std::vector<int>{534, 538, 540, 546, 548, 542, 542, 542, 544}));
    ASSERT_EQ(requests.size(), 9u);
    auto& create = static_cast<Msg::CCreateMediaSessionRequest&>(*requests[0]);
    EXPECT_EQ(create.connectionId, 43);
    EXPECT_EQ(create.sessionId, 3);
    auto& start = static_cast<Msg::CStartMediaSessionRequest&>(*requests[1]);
    ASSERT_EQ(start.mediaInfoRx.GetSize(), 1u);
    ASSERT_EQ(start.mediaInfoTx.GetSize(), 1u);
    EXPECT_EQ(Narrow(start.mediaInfoTx[0].remoteIPAddress), "192.0.2.30");
    EXPECT_EQ(start.mediaInfoTx[0].remoteRtpPort, 5000);
    auto& mute = static_cast<Msg::CMuteMediaRequest&>(*requests[3]);
    EXPECT_TRUE(mute.hasVideo && mute.video);
    EXPECT_FALSE(mute.hasAudio);
    // Receive stopped is rx (0), transmit tx (1), both both (2).
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<int>(static_cast<Msg::CStopMediaSessionRequest&>(*requests[5 + i]).mediaDirection), i);
}

TEST_F(RemoteVideoAdaptor, OwnershipAndTheClientsErrors)
{
    Utils::CMediaSession first = AdaptorVideoCall(3), second = AdaptorVideoCall(4);
    // The client's error code is the result; a failed start keeps the reservation.
    client.SetAnswer([](const Msg::CBaseRequest& r) { return CFakeRemoteClient::Reply(r, 9); });
    EXPECT_EQ(adaptor->StartSession(first), 9);
    EXPECT_EQ(adaptor->GetReservedSessionId(), 3);
    client.Take();
    client.SetAnswer({});
    // Another session is refused without a request.
    EXPECT_EQ(adaptor->StartSession(second), 1);
    EXPECT_EQ(adaptor->UpdateSession(second), 1);
    EXPECT_EQ(adaptor->StopSession(second, Utils::STOP_DIRECTION_BOTH), 1);
    EXPECT_EQ(adaptor->MuteSession(second), 1);
    EXPECT_EQ(adaptor->EndSession(second, false), 1);
    EXPECT_TRUE(client.Take().empty());
    EXPECT_EQ(adaptor->EndSession(first, false), 0);
    // Ending on a free adaptor still asks the client and leaves it free.
    EXPECT_EQ(adaptor->EndSession(second, false), 0);
    EXPECT_EQ(adaptor->GetReservedSessionId(), -1);
    EXPECT_EQ(client.Take().size(), 2u);
    // An idle stream (0) changes neither the flag nor the connection.
    client.SetAnswer([](const Msg::CBaseRequest& r) -> Msg::CBaseResponse* {
        auto* response = CFakeRemoteClient::Reply(r);
        if (auto* created = dynamic_cast<Msg::CCreateMediaSessionResponse*>(response)) {
            Msg::CMediaInformation video;
            video.mediaType = static_cast<Msg::etMEDIA_TYPE>(1);
            video.mediaState = static_cast<Msg::etMEDIA_STATES>(0);
            video.localIPAddress = L"192.0.2.8";
            video.localRtpPort = 42000;
            created->mediaInfoIn.Add(video);
        }
        return response;
    });
    const Utils::etMediaState before = first.GetVideoConnection()->GetMediaState().GetTxState();
    EXPECT_EQ(adaptor->CreateSession(first), 0);
    EXPECT_FALSE(adaptor->IsAdaptorMuted());
    EXPECT_EQ(first.GetVideoConnection()->GetMediaState().GetTxState(), before);
}

TEST_F(RemoteVideoAdaptor, AnswersThatMatchNoWaiterTimeOutAfterFiveSecondsAndLateOnesAreDropped)
{
    Utils::CMediaSession session = AdaptorVideoCall(3);
    // Wrong client, wrong type: neither completes the wait.
    client.SetAnswer([](const Msg::CBaseRequest& r) -> Msg::CBaseResponse* {
        Msg::CBaseResponse* wrongClient = CFakeRemoteClient::Reply(r);
        wrongClient->clientId = static_cast<int>(kClient) + 1;
        CCoreMsgManager::Instance()->PutMessage(wrongClient, 0);
        delete wrongClient;
        Msg::CStopMediaSessionResponse wrongType;
        wrongType.PrepareResponse(&r);
        CCoreMsgManager::Instance()->PutMessage(&wrongType, 0);
        return nullptr;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(adaptor->CreateSession(session), Media::CRemoteVideoAdaptor::kTimedOut);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 7000ms) << "the wait is counted in seconds, five of them";
    auto requests = client.Take();
    ASSERT_EQ(requests.size(), 1u);
    const int lateId = static_cast<Msg::CBaseRequest&>(*requests[0]).requestId;
    EXPECT_FALSE(Bus::CRemoteRequestRegistry::Instance().IsPending(static_cast<int>(kClient), lateId));

    // The late answer finds no waiter; the next exchange is served by its own answer only.
    client.SetAnswer({});
    Msg::CCreateMediaSessionResponse late;
    late.clientId = static_cast<int>(kClient);
    late.requestId = lateId;
    late.statusCode = 8;
    CCoreMsgManager::Instance()->PutMessage(&late, adaptor->GetListenerQueueId());
    EXPECT_EQ(adaptor->CreateSession(session), 0);
}

// ---- The video manager's remote adaptors ----

class RemoteAdaptors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        ASSERT_EQ(Cfg()->SetParameter(Config::eEnableVideo, true), 0);
        ASSERT_EQ(Cfg()->SetParameter(Config::eUserEnableVideo, true), 0);
        manager = std::make_unique<Media::CVideoManager>();
        for (int id : {7, 8, 9})
            Bus::CRemoteRequestRegistry::Instance().AdmitClient(id, client.Queue());
    }
    void TearDown() override
    {
        if (manager)
            manager->Terminate();
        for (int id : {7, 8, 9})
            Bus::CRemoteRequestRegistry::Instance().ForgetClient(id, client.Queue());
    }
    bool Register(int id) { return manager->CreateRemoteAdaptor(H264Formats(), id, client.Queue()); }

    CConfigHome config;
    CFakeRemoteClient client;
    std::unique_ptr<Media::CVideoManager> manager;
};

TEST_F(RemoteAdaptors, WithoutAnAdaptorOfItsOwnTheFirstClientCarriesTheVideo)
{
    ASSERT_EQ(manager->Initialize(nullptr), 0);
    EXPECT_FALSE(manager->IsAvailable());
    EXPECT_TRUE(Register(7));
    EXPECT_FALSE(Register(7)) << "one adaptor per client";
    EXPECT_TRUE(Register(8));
    EXPECT_EQ(manager->GetRemoteAdaptorCount(), 2u);
    Media::CRemoteVideoAdaptor* first = manager->GetRemoteAdaptor(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager->GetVideoAdaptor(), first);
    EXPECT_EQ(manager->FindRemoteAdaptor(8), 1);

    // The call's video goes to client 7 through the manager.
    client.SetReplyQueue(first->GetListenerQueueId());
    Utils::CMediaSession session = AdaptorVideoCall(3);
    EXPECT_EQ(manager->CreateSession(session, false), 0);
    ASSERT_EQ(client.Take().size(), 1u);

    EXPECT_FALSE(manager->UpdateRemoteAdaptor(H264Formats(), 5));
    EXPECT_TRUE(manager->UpdateRemoteAdaptor(H264Formats(), 8));
    EXPECT_FALSE(manager->RemoveRemoteAdaptor(5));
    EXPECT_TRUE(manager->RemoveRemoteAdaptor(7));
    EXPECT_FALSE(manager->IsAvailable()) << "the next client does not take the place by itself";
    EXPECT_EQ(manager->GetRemoteAdaptorCount(), 1u);
    EXPECT_TRUE(Register(7)) << "a client may register again after removal";
    EXPECT_EQ(manager->GetVideoAdaptor(), manager->GetRemoteAdaptor(7));
    EXPECT_TRUE(Register(9));
    EXPECT_EQ(manager->Terminate(), 0);
    EXPECT_EQ(manager->GetRemoteAdaptorCount(), 0u);
    EXPECT_FALSE(manager->IsAvailable());
}

TEST_F(RemoteAdaptors, RefusedRegistrations)
{
    auto* engine = new CFakeVideoAdaptor();
    ASSERT_EQ(manager->Initialize(engine), 0);
    // The engine's adaptor keeps the calls' video; the clients still get theirs.
    EXPECT_TRUE(Register(7));
    EXPECT_TRUE(Register(8));
    EXPECT_EQ(manager->GetVideoAdaptor(), engine);
    EXPECT_EQ(manager->GetRemoteAdaptorCount(), 2u);

    // No formats, a client no authenticated road admitted, a road's id on another queue.
    EXPECT_FALSE(manager->CreateRemoteAdaptor(Utils::CArray<Msg::CMediaFormat>(), 9, client.Queue()));
    EXPECT_FALSE(manager->CreateRemoteAdaptor(H264Formats(), 12, client.Queue()));
    EXPECT_FALSE(manager->CreateRemoteAdaptor(H264Formats(), 9, client.Queue() + 1000));
    // Video ports that cannot be read: nothing kept.
    ASSERT_EQ(Cfg()->SetParameter(Config::eEnableVideo, false), 0);
    EXPECT_FALSE(Register(9));
    EXPECT_EQ(manager->GetRemoteAdaptorCount(), 2u);
    EXPECT_EQ(manager->FindRemoteAdaptor(9), -1);
}

} // namespace

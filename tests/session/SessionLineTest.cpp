// A stand-in for the signalling manager of one line, built the way the real one is to hold its
// session manager: created with the line's id, initialised with the line's facade and listener
// queue, started on activation, handed the messages of the listener thread as the line's routing
// passes them, and stopped on deactivation. Requests travel the real bus both ways.

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "SessionTestSupport.h"
#include "bus/MessageListener.h"

using namespace SessionTest;

namespace {

// The master signalling manager's listener thread with the session managers of its lines: a
// message goes to every line (target -2), the active one (-1) or the one it names, and each line
// passes on what its routing lets through.
class CSignalingStandIn : public IMessageListenerObserver, public Control::ISignalingControl {
public:
    struct Line {
        int id;
        ISignalInterface* signal;
    };

    CSignalingStandIn(std::vector<Line> lines, int activeId, Media::IMediaManager* media, Control::CSessionList* list)
        : m_nActiveId(activeId)
    {
        Utils::CArray<int> categories;
        for (int category : {Msg::ctREG, Msg::ctAPP, Msg::ctNET, Msg::ctSESSION, Msg::ctCONFIG, Msg::ctAUDIO,
                             Msg::ctMEDIA, Msg::ctVIDEODISP, Msg::ctTIMER, Msg::ctSIG})
            categories.Add(category);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tSignalingStandIn");
        m_Listener.Run();
        ready = true;
        for (const Line& line : lines) {
            auto manager = std::make_unique<Control::CSessionManager>(line.id);
            ready = ready && manager->Initialize(L"alice", line.signal, media, &m_Features, list, L"example.com",
                                                 m_Listener.GetQueueId(), this);
            ready = ready && manager->Start(false);
            m_Managers.push_back(std::move(manager));
        }
        // From here on only the listener thread touches the managers.
        m_bRouting.store(true, std::memory_order_release);
    }
    ~CSignalingStandIn() override
    {
        m_bRouting.store(false, std::memory_order_release);
        m_Listener.End();
        for (auto& manager : m_Managers)
            manager->Stop(true);
    }

    int GetActiveID() const override { return m_nActiveId; }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        if (!m_bRouting.load(std::memory_order_acquire) || !PassesLineRouting(*message))
            return;
        const int target = message->targetId == Msg::eTargetActiveManager ? m_nActiveId : message->targetId;
        for (auto& manager : m_Managers)
            if (target == Msg::eTargetAllManagers || manager->GetId() == target)
                manager->OnMessageReceived(message);
        handled.fetch_add(1);
    }

    bool ready = false;
    std::atomic<int> handled{0};

private:
    // What a signalling manager passes to its session manager: its own timers, no session, audio,
    // media or video traffic in login mode 2, no subscription traffic of the line's other managers.
    static bool PassesLineRouting(const Msg::CBaseMessage& message)
    {
        const int type = message.messageType;
        switch (message.messageCategory) {
        case Msg::ctTIMER:
            return type == 8 || type == 9 || type == 11 || (type >= 21 && type <= 23);
        case Msg::ctSESSION:
        case Msg::ctAUDIO:
        case Msg::ctMEDIA:
        case Msg::ctVIDEODISP:
            return Config::CConfigurationManager::Instance()->GetIntParameter(Config::eLoginMode, 1) != 2;
        case Msg::ctSIG:
            return !((type >= 786 && type <= 794 && type != 789) || type == 797 || type == 800 || type == 802 ||
                     type == 803 || type == 828);
        default:
            return true;
        }
    }

    int m_nActiveId;
    Control::CFeatureManagerStandIn m_Features;
    std::vector<std::unique_ptr<Control::CSessionManager>> m_Managers;
    CMessageListener m_Listener;
    std::atomic<bool> m_bRouting{false};
};

class SessionLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.ok); }
    void TearDown() override
    {
        list.RemoveAll();
        CCoreMsgManager::Destroy();
    }
    RuntimeTest::CConfigHome home;
    CLineFacade first;
    CLineFacade second;
    CFakeMediaManager media;
    Control::CSessionList list;
};

TEST_F(SessionLine, RequestsOverTheBusReachTheOwningLineAndAreAnsweredOnce)
{
    // The calls exist before the lines' listeners look at the list.
    auto* call = new CFakeCall(&second, eSS_ACTIVE, 4);
    const int callId = call->GetSessionID();
    list.m_aCallSessions.Add(call);

    RuntimeTest::CBusCollector requester({Msg::ctSESSION});
    {
        CSignalingStandIn signaling({{1, &first}, {2, &second}}, 2, &media, &list);
        ASSERT_TRUE(signaling.ready);

        // Addressed to every line: the owner ends the call, the other answers 19.
        Msg::CEndSessionRequest end;
        end.targetId = Msg::eTargetAllManagers;
        end.connectionId = callId;
        end.sourceQueueId = requester.QueueId();
        end.requestId = 71;
        end.clientId = 3;
        CCoreMsgManager::Instance()->PutMessage(&end, 0);
        ASSERT_TRUE(requester.WaitUntil([](const auto& messages) {
            int answers = 0;
            for (const auto& m : messages)
                answers += dynamic_cast<const Msg::CEndSessionResponse*>(m.get()) != nullptr ? 1 : 0;
            return answers == 2;
        }));
        std::vector<int> statuses;
        for (const auto& response : requester.Of<Msg::CEndSessionResponse>()) {
            EXPECT_EQ(response.requestId, 71);
            EXPECT_EQ(response.clientId, 3);
            statuses.push_back(response.statusCode);
        }
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int>{0, 19}));

        // A call for every line is placed by the active line alone.
        Msg::CCreateSessionRequest create;
        create.targetId = Msg::eTargetAllManagers;
        create.sourceQueueId = requester.QueueId();
        create.requestId = 72;
        CCoreMsgManager::Instance()->PutMessage(&create, 0);
        ASSERT_TRUE(requester.WaitUntil([](const auto& messages) {
            for (const auto& m : messages)
                if (dynamic_cast<const Msg::CCreateSessionResponse*>(m.get()) != nullptr)
                    return true;
            return false;
        }));
        // Everything before a marker has been handled once the marker has.
        const int before = signaling.handled.load();
        Msg::CLoginStatusEvent marker;
        CCoreMsgManager::Instance()->PutMessage(&marker, 0);
        for (int i = 0; i < 500 && signaling.handled.load() <= before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(signaling.handled.load(), before);
    }
    EXPECT_EQ(requester.Of<Msg::CCreateSessionResponse>().size(), 1u);
    EXPECT_FALSE(list.HasCallSessions());
}

} // namespace

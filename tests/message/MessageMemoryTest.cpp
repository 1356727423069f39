// Message memory handed from the thread that builds messages to the thread that frees them, as
// the bus does with every clone: each message keeps its contents, nothing is handed out twice,
// and messages of every size and alignment come back usable after threads have ended.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "message/BaseMessages.h"

namespace {

// A message with a body of N words, each derived from its sequence number.
template <std::size_t N>
class CPatternMessage : public Msg::CBaseMessage {
public:
    explicit CPatternMessage(int sequence)
    {
        messageType = sequence;
        for (std::size_t i = 0; i < N; ++i)
            body[i] = Word(sequence, i);
    }
    bool Intact() const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (body[i] != Word(messageType, i))
                return false;
        return true;
    }
    static uint64_t Word(int sequence, std::size_t i) { return (static_cast<uint64_t>(sequence) << 20) ^ (i * 2654435761u); }

    uint64_t body[N];
};

class alignas(128) CWideAlignedMessage : public Msg::CBaseMessage {
public:
    char payload[40];
};

// One mailbox per consumer thread: the producer hands messages over, the consumer checks and
// frees them.
class CHandOver {
public:
    void Put(Msg::CBaseMessage* message)
    {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Items.push_back(message);
        }
        m_Cond.notify_one();
    }
    Msg::CBaseMessage* Take()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return !m_Items.empty(); });
        Msg::CBaseMessage* message = m_Items.front();
        m_Items.pop_front();
        return message;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::deque<Msg::CBaseMessage*> m_Items;
};

bool CheckAndFree(Msg::CBaseMessage* message)
{
    bool intact = false;
    switch (message->messageKind) {
    case 10: intact = static_cast<CPatternMessage<2>*>(message)->Intact(); break;
    case 11: intact = static_cast<CPatternMessage<40>*>(message)->Intact(); break;
    case 12: intact = static_cast<CPatternMessage<100>*>(message)->Intact(); break;
    case 13: intact = static_cast<CPatternMessage<300>*>(message)->Intact(); break;
    default: intact = true; break;
    }
    delete message;
    return intact;
}

Msg::CBaseMessage* Build(int sequence)
{
    Msg::CBaseMessage* message = nullptr;
    switch (sequence % 4) {
    case 0: message = new CPatternMessage<2>(sequence); break;
    case 1: message = new CPatternMessage<40>(sequence); break;
    case 2: message = new CPatternMessage<100>(sequence); break; // around the largest recycled size
    default: message = new CPatternMessage<300>(sequence); break; // beyond it
    }
    message->messageKind = 10 + sequence % 4;
    return message;
}

} // namespace

TEST(MessageMemory, HandedBetweenThreadsKeepsEveryMessageIntact)
{
    constexpr int kRounds = 3;
    constexpr int kConsumers = 3;
    constexpr int kMessages = 30000;
    std::atomic<int> broken{0};
    std::atomic<int> freed{0};
    // New consumer threads each round: blocks kept by ended threads are used again.
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<CHandOver>> boxes;
        std::vector<std::thread> consumers;
        for (int c = 0; c < kConsumers; ++c) {
            boxes.push_back(std::make_unique<CHandOver>());
            consumers.emplace_back([&, box = boxes.back().get()] {
                for (;;) {
                    Msg::CBaseMessage* message = box->Take();
                    if (message->messageKind == -1) {
                        delete message;
                        return;
                    }
                    if (!CheckAndFree(message))
                        ++broken;
                    ++freed;
                }
            });
        }
        // The producer also frees some itself, so blocks of one thread go both ways.
        for (int i = 0; i < kMessages; ++i) {
            Msg::CBaseMessage* message = Build(i);
            if (i % 7 == 0) {
                if (!CheckAndFree(message))
                    ++broken;
                ++freed;
                continue;
            }
            boxes[i % kConsumers]->Put(message);
        }
        for (auto& box : boxes) {
            auto* stop = new Msg::CBaseMessage();
            stop->messageKind = -1;
            box->Put(stop);
        }
        for (auto& consumer : consumers)
            consumer.join();
    }
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(freed.load(), kRounds * kMessages);
}

TEST(MessageMemory, EveryFormOfNewGivesUsableMemory)
{
    std::unique_ptr<CWideAlignedMessage> aligned(new CWideAlignedMessage());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.get()) % 128, 0u);
    aligned->payload[39] = 'x';

    std::unique_ptr<Msg::CBaseRequest> quiet(new (std::nothrow) Msg::CBaseRequest());
    ASSERT_NE(quiet, nullptr);
    quiet->requestId = 7;
    std::unique_ptr<Msg::CBaseRequest> copy(quiet->Clone());
    EXPECT_EQ(copy->requestId, 7);

    alignas(Msg::CBaseMessage) unsigned char storage[sizeof(Msg::CBaseMessage)];
    auto* placed = new (storage) Msg::CBaseMessage();
    placed->messageType = 3;
    EXPECT_EQ(placed->messageType, 3);
    placed->~CBaseMessage();
}

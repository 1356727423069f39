// The outbox of a stream on a socket pair whose far end reads or does not: a sender never waits,
// what the stream does not take goes out after in order, and a far end that takes nothing fails
// the outbox once at its bound or its stall time, with the owner told outside the outbox's lock.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/net/StreamOutbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using Utils::CStreamOutbox;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A stream socket pair with small buffers: the near end is written through the outbox, the far
// end read (or not) by the test.
struct Pair {
    Pair()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            near = ends[0];
            far = ends[1];
            int small = 4096;
            ::setsockopt(near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ::setsockopt(far, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
    }
    ~Pair()
    {
        for (int fd : {near, far})
            if (fd >= 0)
                ::close(fd);
    }
    CStreamOutbox::SStream Stream()
    {
        return {[this](const unsigned char* data, int length) {
                    const ssize_t n = ::send(near, data, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n >= 0)
                        return (int)n;
                    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
                },
                [this] { return near; }, [] {}};
    }
    // Everything the far end has, read until wanted bytes came or the time passed.
    std::string Read(size_t wanted, int timeoutMs = 10000)
    {
        std::string got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < wanted && Clock::now() < end) {
            pollfd p{far, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(far, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, (size_t)n);
        }
        return got;
    }
    int near = -1;
    int far = -1;
};

std::string Block(int index, size_t size)
{
    std::string text = "<" + std::to_string(index) + ">";
    text.resize(size, static_cast<char>('a' + index % 26));
    return text;
}

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

} // namespace

// A far end that reads late gets every byte, in the order sent; no send waited for it.
TEST(StreamOutbox, WhatTheStreamDoesNotTakeGoesOutAfterInOrder)
{
    Pair pair;
    std::atomic<int> failures{0};
    CStreamOutbox outbox(pair.Stream(), [&](CStreamOutbox::etFailure) { ++failures; }, "tTestWriter");
    std::string sent;
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i) {
        const std::string block = Block(i, 16384);
        ASSERT_TRUE(outbox.Send(Bytes(block), (int)block.size())) << i;
        sent += block;
    }
    EXPECT_LT(SecondsSince(start), 1.0) << "no send waits for the reader";
    EXPECT_GT(outbox.Queued(), 0u) << "the socket took less than was sent";
    EXPECT_EQ(pair.Read(sent.size()), sent);
    EXPECT_TRUE(outbox.WaitEmpty());
    EXPECT_EQ(failures.load(), 0);
}

// A far end that reads nothing: the outbox fails once, at its bound (on the sender's thread) or at
// its stall time (on the writer's); the owner hears it once, and may send again from its callback
// without a deadlock (the send is refused). Every later send is refused.
TEST(StreamOutbox, AFarEndThatTakesNothingFailsTheOutboxOnce)
{
    struct Case {
        const char* name;
        size_t maxBytes;
        int stallMs;
        CStreamOutbox::etFailure failure;
    } cases[] = {
        {"bound", 256 * 1024, 60000, CStreamOutbox::etFailure::eOverflow},
        {"stall", 8 * 1024 * 1024, 400, CStreamOutbox::etFailure::eStalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        std::atomic<int> told{0};
        std::atomic<int> why{-1};
        std::atomic<bool> sentFromCallback{true};
        std::atomic<bool> callbackDone{false};
        CStreamOutbox* self = nullptr;
        CStreamOutbox outbox(
            pair.Stream(),
            [&](CStreamOutbox::etFailure failure) {
                ++told;
                why = static_cast<int>(failure);
                const unsigned char byte = 'x';
                sentFromCallback = self->Send(&byte, 1);
                callbackDone = true;
            },
            "tTestWriter", c.maxBytes, c.stallMs);
        self = &outbox;
        const std::string block = Block(1, 16384);
        const auto start = Clock::now();
        int accepted = 0;
        while (outbox.Send(Bytes(block), (int)block.size()) && accepted < 200)
            ++accepted;
        if (c.failure == CStreamOutbox::etFailure::eStalled) {
            EXPECT_EQ(accepted, 200) << "below the bound every send is taken";
            EXPECT_FALSE(outbox.WaitEmpty());
            EXPECT_GE(SecondsSince(start), 0.35);
            EXPECT_LT(SecondsSince(start), 5.0);
        }
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_TRUE(outbox.HasFailed());
        // The writer's thread marks the outbox failed before it tells the owner: wait for the telling.
        const auto told_by = Clock::now() + std::chrono::seconds(5);
        while (!callbackDone && Clock::now() < told_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(callbackDone.load());
        EXPECT_EQ(told.load(), 1);
        EXPECT_EQ(why.load(), static_cast<int>(c.failure));
        EXPECT_FALSE(sentFromCallback.load());
        EXPECT_EQ(outbox.Queued(), 0u) << "what waited is dropped";
        EXPECT_FALSE(outbox.Send(Bytes(block), 1));
        EXPECT_EQ(told.load(), 1);
    }
}

// Senders on several threads while the far end reads slowly: each thread's blocks arrive whole and
// in its order; a stop while bytes wait drops them and ends the writer at once.
TEST(StreamOutbox, SendersOnSeveralThreadsAndAStopWhileBytesWait)
{
    Pair pair;
    CStreamOutbox outbox(pair.Stream(), [](CStreamOutbox::etFailure) {}, "tTestWriter");
    constexpr int kThreads = 4, kBlocks = 25;
    constexpr size_t kSize = 3000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                const std::string block = Block(t * 100 + i, kSize);
                outbox.Send(Bytes(block), (int)block.size());
            }
        });
    const std::string got = pair.Read(kThreads * kBlocks * kSize);
    for (std::thread& s : senders)
        s.join();
    ASSERT_EQ(got.size(), kThreads * kBlocks * kSize);
    std::vector<int> next(kThreads, 0);
    for (size_t at = 0; at < got.size(); at += kSize) {
        const int index = std::atoi(got.c_str() + at + 1);
        const int thread = index / 100;
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(index % 100, next[(size_t)thread]++);
        EXPECT_EQ(got.substr(at, kSize), Block(index, kSize));
    }

    const std::string big = Block(7, 512 * 1024);
    ASSERT_TRUE(outbox.Send(Bytes(big), (int)big.size()));
    ASSERT_GT(outbox.Queued(), 0u);
    const auto start = Clock::now();
    outbox.Stop();
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(outbox.Queued(), 0u);
    EXPECT_FALSE(outbox.Send(Bytes(big), 1));
}

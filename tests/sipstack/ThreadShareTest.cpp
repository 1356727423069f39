// The stack is entered from several threads: receivers parse, senders build, timers
// let go of messages. What they share (the header-name table, the object count, the
// reference count of a message handed between them) must stay consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MessageTestUtil.h"

using namespace com::kelvane::sip;
using namespace siptest;

namespace {
std::string const kInvite = crlf(
    "INVITE sip:bob@b.example SIP/2.0\nVia: SIP/2.0/UDP a.example;branch=z9hG4bK1\nMax-Forwards: 70\n"
    "From: <sip:alice@a.example>;tag=1\nTo: <sip:bob@b.example>\nCall-ID: c1@a.example\nCSeq: 1 INVITE\n"
    "X-Unknown-To-The-Index: looked up in the name table\nContent-Length: 0\n\n");
} // namespace

TEST(ThreadShare, ThreadsParseBuildAndReleaseTogether) {
    int const before = _Message::mObjectCount.load();
    std::string expected;
    {
        Message m;
        ASSERT_EQ(parse(m, kInvite), 2);
        expected = build(m);
    }
    // One message handed to every thread: each copies the handle, reads and lets go.
    Message shared;
    ASSERT_EQ(parse(shared, kInvite), 2);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Message own;
                if (parse(own, kInvite) != 2 || build(own) != expected) ++wrong;
                if (Header::toType("x-unknown-to-the-index") != Header::NONE || Header::toType("via") != Header::VIA)
                    ++wrong;
                Message copy = shared;
                if (copy->getCSeqHeader(0)->getSequenceNumber() != 1u) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(shared.get()->getRefCount(), 1);
    shared.Delete();
    EXPECT_EQ(_Message::mObjectCount.load(), before);
}

TEST(ThreadShare, TheLastOfManyReleasesFreesOnce) {
    int const before = _Message::mObjectCount.load();
    for (int round = 0; round < 50; ++round) {
        Message m;
        ASSERT_EQ(parse(m, kInvite), 2);
        std::vector<Message> handles(8, m);
        m.Delete();
        std::vector<std::thread> threads;
        for (auto& h : handles) threads.emplace_back([&h] { h.Delete(); });
        for (auto& t : threads) t.join();
        ASSERT_EQ(_Message::mObjectCount.load(), before);
    }
}

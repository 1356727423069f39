// The SDP body as the message layer keeps it: received text, rebuilt, copied, created.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/sdp/SessionDescription.h"

using namespace com::kelvane::sip;

namespace {
std::string const kSdp =
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.101\r\ns=-\r\nc=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\nm=audio 49172 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
std::string invite() {
    return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.101:5060;branch=z9hG4bKnashds8\r\n"
           "To: <sip:bob@biloxi.example.com>\r\nFrom: <sip:alice@atlanta.example.com>;tag=1\r\n"
           "Call-ID: c1@192.0.2.101\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
}
} // namespace

TEST(SdpBody, ReceivedTextIsKeptRebuiltAndCopied) {
    std::string text = invite();
    Message m;
    ASSERT_NE(m.Parse(text.data(), (long)text.size()), 0);
    SessionDescription* sdp = m->getSessionDescription();
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ((int)sdp->getMediaType(), (int)MediaType::APPLICATION);
    EXPECT_EQ((int)sdp->getContentType(), (int)ContentType::SDP);
    EXPECT_EQ(std::string(sdp->getText(), (size_t)sdp->getTextLength()), kSdp);

    Builder out;
    m->Build(&out);
    std::string built = siptest::text(out);
    EXPECT_NE(built.find("Content-Type: application/sdp\r\n"), std::string::npos);
    EXPECT_EQ(built.substr(built.size() - kSdp.size()), kSdp);

    Message other = Message::Create(20480, 77);
    ASSERT_NE(other->copyContent(m.get()), nullptr);
    SessionDescription* copy = other->getSessionDescription();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getText(), sdp->getText());
    EXPECT_EQ(std::string(copy->getText(), (size_t)copy->getTextLength()), kSdp);
}

TEST(SdpBody, CreatedBodyCarriesItsText) {
    Message m = Message::Create(20480, 77);
    SessionDescription* sdp = m->createSessionDescription();
    ASSERT_NE(sdp, nullptr);
    ASSERT_EQ(sdp->setText(kSdp.data(), (long)kSdp.size()), 1);
    Builder out;
    m->Build(&out);
    std::string built = siptest::text(out);
    EXPECT_NE(built.find("Content-Type: application/sdp\r\n"), std::string::npos);
    char length[32];
    std::snprintf(length, sizeof length, "Content-Length: %5zu\r\n", kSdp.size());
    EXPECT_NE(built.find(length), std::string::npos);
    EXPECT_EQ(built.substr(built.size() - kSdp.size()), kSdp);
}

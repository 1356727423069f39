// Bodies: choosing the body class from the Content-Type, the raw fallback body, and
// the message-fragment, QSIG and message-summary bodies.
#include <gtest/gtest.h>

#include <string>

#include "MessageTestUtil.h"
#include "com/kelvane/sip/message/Bodies.h"

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

std::string bodyMessage(char const* aContentType, std::string const& aBody, char const* aTransport = "TCP") {
    return "MESSAGE sip:a@b SIP/2.0\r\nVia: SIP/2.0/" + std::string(aTransport) + " h;branch=z9hG4bK1\r\n" +
           (aContentType ? "Content-Type: " + std::string(aContentType) + "\r\n" : std::string()) +
           "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

std::string contentTypeLine(std::string const& aBuilt) {
    size_t p = aBuilt.find("Content-Type: ");
    if (p == std::string::npos) return "";
    return aBuilt.substr(p, aBuilt.find("\r\n", p) - p);
}

} // namespace

TEST(Body, ContentTypeChoosesTheBody) {
    struct {
        char const* type;
        int mediaType;
        int subtype;
        char const* written;
    } const cases[] = {
        {"application/sdp", MediaType::APPLICATION, ContentType::SDP, "Content-Type: application/sdp"},
        {"text/sdp", MediaType::TEXT, ContentType::SDP, "Content-Type: text/sdp"},
        {"multipart/related;type=x", MediaType::MULTIPART, ContentType::RELATED, "Content-Type: multipart/related;type=x"},
        {"application/X-Foo", MediaType::APPLICATION, ContentType::UNKNOWN, "Content-Type: application/x-foo"},
        {"text/plain;charset=ISO-8859-1", MediaType::TEXT, ContentType::PLAIN,
         "Content-Type: text/plain;charset=ISO-8859-1"},
        {"text", MediaType::TEXT, ContentType::UNKNOWN, "Content-Type: text/unknown"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        Message m;
        ASSERT_EQ(parse(m, bodyMessage(c.type, "v=0\r\n")), 2);
        Content* body = m->getContent();
        ASSERT_NE(body, nullptr);
        EXPECT_EQ((int)body->getMediaType(), c.mediaType);
        EXPECT_EQ((int)body->getContentType(), c.subtype);
        std::string out = build(m);
        EXPECT_EQ(contentTypeLine(out), c.written);
        EXPECT_EQ(build(m), out);
    }
    Message related;
    ASSERT_EQ(parse(related, bodyMessage("multipart/related", "xyz")), 2);
    EXPECT_NE(related->getOtherContent(ContentType::RELATED), nullptr);
    EXPECT_EQ(related->getMIMEContent(), nullptr);
    Message foreign;
    ASSERT_EQ(parse(foreign, bodyMessage("application/x-foo", "xyz")), 2);
    EXPECT_EQ(foreign->getUnknownContent(), foreign->getContent());
}

TEST(Body, ZeroLengthAndMadeBodies) {
    Message m;
    ASSERT_EQ(parse(m, bodyMessage("application/sdp", "")), 2);
    EXPECT_EQ(m->getContent(), nullptr);
    EXPECT_EQ(contentTypeLine(build(m)), "");

    Message made;
    made->setMethod(Method::MESSAGE);
    made->getRequestURI()->setURI("sip:a@b");
    ASSERT_NE(made->createUnknownContent("text/plain", 0, nullptr), nullptr);
    EXPECT_NE(build(made).find("Content-Length:     0\r\n\r\n"), std::string::npos);
}

// A made body larger than the room a new message starts with goes out whole, not empty.
TEST(Body, MadeBodiesLargerThanTheNewStoreAreKept) {
    for (size_t size : {size_t(19000), size_t(30000), size_t(90000)}) {
        SCOPED_TRACE(size);
        Message made;
        made->setMethod(Method::MESSAGE);
        made->getRequestURI()->setURI("sip:a@b");
        std::string text(size, 'x');
        text.back() = 'y';
        ASSERT_NE(made->createUnknownContent("text/plain", (long)text.size(), text.data()), nullptr);
        std::string out = build(made);
        EXPECT_NE(out.find("Content-Length: " + std::to_string(size) + "\r\n\r\n" + text), std::string::npos);
    }
}

TEST(Body, CopiesOutliveTheirSource) {
    Message target;
    target->setMethod(Method::MESSAGE);
    target->getRequestURI()->setURI("sip:a@b");
    std::string expected;
    {
        Message source;
        ASSERT_EQ(parse(source, bodyMessage("application/x-thing;charset=utf-8", "opaque octets")), 2);
        expected = build(source);
        ASSERT_NE(target->copyContent(source.get()), nullptr);
    }
    std::string out = build(target);
    EXPECT_EQ(out.substr(out.find("Content-Type")), expected.substr(expected.find("Content-Type")));
}

TEST(Body, MessageFragments) {
    Message status;
    ASSERT_EQ(parse(status, dataFile("notify_sipfrag.sip")), 2);
    SipFragContent* frag = status->getSipFragContent();
    ASSERT_NE(frag, nullptr);
    EXPECT_EQ(frag->getStatusCode(), 200);
    EXPECT_STREQ(frag->getReasonPhrase(), "OK");

    Message ringing;
    ASSERT_EQ(parse(ringing, bodyMessage("message/sipfrag", "SIP/2.0 180 Ringing\r\n")), 2);
    EXPECT_EQ(ringing->getSipFragContent()->getStatusCode(), 180);
    std::string out = build(ringing);
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "SIP/2.0 180 Ringing\r\n");

    std::string request = "INVITE sip:bob@biloxi.com SIP/2.0\r\nCall-ID: x\r\n";
    Message raw;
    ASSERT_EQ(parse(raw, bodyMessage("message/sipfrag", request)), 2);
    EXPECT_EQ(raw->getSipFragContent()->getStatusCode(), 0);
    out = build(raw);
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), request);
    Message asMessage = raw->getSipFragContent()->getBodyAsMessage();
    ASSERT_FALSE(asMessage.isNull());
    EXPECT_EQ((int)asMessage->getMethod(), Method::INVITE);

    // A copy into another message keeps building after the source is gone.
    Message target;
    target->setMethod(Method::NOTIFY);
    target->getRequestURI()->setURI("sip:a@b");
    target->copyContent(ringing.get());
    std::string sourceBody = build(ringing);
    ringing.Delete();
    out = build(target);
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "SIP/2.0 180 Ringing\r\n");
}

TEST(Body, QsigVersion) {
    Message iso;
    ASSERT_EQ(parse(iso, bodyMessage("application/qsig;version=iso", std::string("\x08\x02\x55\xAA", 4))), 2);
    QSIGContent* q = iso->getQSIGContent();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->getVersion(), QSIGContent::ISO);
    EXPECT_EQ(contentTypeLine(build(iso)), "Content-Type: application/qsig;version=iso");

    Message plain;
    ASSERT_EQ(parse(plain, bodyMessage("application/qsig", "\x08\x01")), 2);
    EXPECT_EQ(plain->getQSIGContent()->getVersion(), QSIGContent::NONE);
    EXPECT_EQ(contentTypeLine(build(plain)), "Content-Type: application/qsig");
}

TEST(Body, MessageSummary) {
    Message m;
    std::string in = dataFile("notify_message_summary.sip");
    ASSERT_EQ(parse(m, in), 2);
    SipMsgSummaryContent* s = m->getSipMsgSummaryContent();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->getMsgWaiting());
    EXPECT_STREQ(s->getMsgAccount().getUser(), "alice");
    EXPECT_STREQ(s->getMsgAccount().getHost(), "vmail.example.com");
    // The whole summary is written back, message counts included.
    std::string out = build(m);
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), in.substr(in.find("\r\n\r\n") + 4));

    Message no;
    ASSERT_EQ(parse(no, bodyMessage("application/simple-message-summary", "Messages-Waiting: no\r\n", "UDP")), 2);
    EXPECT_FALSE(no->getSipMsgSummaryContent()->getMsgWaiting());

    LogCapture log;
    Message lower;
    // A request keeps going without the body; the response must fail.
    std::string text = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                       "Content-Type: application/simple-message-summary\r\nContent-Length: 23\r\n\r\n"
                       "messages-waiting: yes\r\n";
    EXPECT_EQ(parse(lower, text), 0);
    EXPECT_TRUE(log.contains("Messages-Waiting: Not found"));
}

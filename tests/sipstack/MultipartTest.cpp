// The multipart/mixed body: parts with their own headers, boundaries, nesting and the
// ways a received multipart body can be malformed.
#include <gtest/gtest.h>

#include <string>

#include "MessageTestUtil.h"
#include "com/kelvane/sip/message/Bodies.h"
#include "com/kelvane/sip/message/MIMEContent.h"

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

// Content-Length is computed from aBody, so a body that stops without a final line end is still
// framed exactly. The boundary in aContentType has to match the delimiters written in aBody, and
// aContentType must not be null because it goes straight into a std::string.
std::string multipartMessage(std::string const& aBody, char const* aContentType = "multipart/mixed;boundary=b1") {
    return "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\r\nContent-Type: " + std::string(aContentType) +
           "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// The search resumes one byte after the start of the last match, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t occurrences(std::string const& aText, std::string const& aWhat) {
    size_t n = 0;
    for (size_t p = aText.find(aWhat); p != std::string::npos; p = aText.find(aWhat, p + 1)) ++n;
    return n;
}

} // namespace

TEST(Multipart, ReceivedBodyKeepsPartsAndPartHeaders) {
    Message m;
    ASSERT_EQ(parse(m, dataFile("invite_multipart.sip")), 2);
    MIMEContent* mixed = m->getMIMEContent();
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->getSubContentCount(ContentType::ANY), 2);
    Content* sdp = mixed->getSubContent(ContentType::SDP, 0);
    ASSERT_NE(sdp, nullptr);
    // Pointer equality: the message-wide lookup has to return the very part held by the multipart
    // body, not a second object with the same text.
    EXPECT_EQ(sdp, m->getOtherContent(ContentType::SDP));
    // With a concrete type the index counts parts of that type only. The body has two parts but
    // one SDP part, so index 1 gives null here.
    EXPECT_EQ(mixed->getSubContent(ContentType::SDP, 1), nullptr);
    // The message's own description stays multipart/mixed.
    EXPECT_EQ((int)m->getContentTypeHeader(0)->getContentType(), ContentType::MIXED);
    EXPECT_STREQ(m->getContentTypeHeader(0)->getBoundary(), "unique-boundary-1");

    // With ANY the index runs over both parts, so 1 is the second part, whatever its type.
    Content* isup = mixed->getSubContent(ContentType::ANY, 1);
    ASSERT_NE(isup, nullptr);
    EXPECT_STREQ(isup->getContentTypeName(), "isup");
    // getHeader hands back a general header pointer. The cast relies on the type asked for, as
    // nothing checks it at run time.
    auto* disposition = static_cast<ContentDispositionHeader*>(isup->getHeader(Header::CONTENT_DISPOSITION, 0));
    ASSERT_NE(disposition, nullptr);
    EXPECT_EQ((int)disposition->getDisposition(), Disposition::SIGNAL);
    // Part headers are not the message's headers.
    EXPECT_EQ(m->getHeaderCount(Header::CONTENT_DISPOSITION), 0);
    EXPECT_EQ(m->getHeaderCount(Header::CONTENT_TYPE), 1);
    // The 16 octets are "0123456789ABCDEF". The CR LF after them belongs to the following
    // delimiter and is not counted as content.
    EXPECT_EQ(isup->getContentLength(), 16);

    std::string out = build(m);
    EXPECT_NE(out.find("Content-Type: application/isup;version=itu-t92+\r\n"
                       "Content-Disposition: signal;handling=optional\r\n\r\n0123456789ABCDEF\r\n"
                       "--unique-boundary-1--\r\n"),
              std::string::npos)
        << out;
}

TEST(Multipart, BuiltBodyHasOneDelimiterPerPartAndAMadeBoundary) {
    Message m;
    m->setMethod(Method::INVITE);
    m->getRequestURI()->setURI("sip:a@b");
    // The length is passed by hand and must equal the octets of the literal: 5 + 26 + 5 + 7 = 43
    // with the CR LFs. No boundary is given anywhere, so building has to supply the multipart
    // wrapping for the two contents.
    m->createUnknownContent("application/sdp", 43, "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n");
    m->createUnknownContent("application/isup", 4, "\x01\x02\x03\x04");
    std::string out = build(m);
    size_t at = out.find("boundary=\"Boundary-");
    ASSERT_NE(at, std::string::npos);
    // The text boundary=" is 10 characters long, so at + 10 is the first character of the value,
    // and the value runs up to the next quote.
    std::string boundary = out.substr(at + 10, out.find('"', at + 10) - at - 10);
    // "Boundary-" is 9 characters, so a longer value has something after the dash. Without this
    // check an empty suffix would pass the digit test below, which starts at index 9.
    ASSERT_GT(boundary.size(), 9u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789", 9), std::string::npos);
    // The CR LF directly after the boundary keeps the closing delimiter out of this count, since
    // there "--" comes first. The two counts therefore do not overlap.
    EXPECT_EQ(occurrences(out, "--" + boundary + "\r\n"), 2u);
    EXPECT_EQ(occurrences(out, "--" + boundary + "--\r\n"), 1u);
    // The SDP text ends with a CR LF of its own and the delimiter brings another, hence the two in
    // a row before the second "--".
    EXPECT_NE(out.find("--" + boundary + "\r\nContent-Type: application/sdp\r\n\r\nv=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n\r\n--" + boundary +
                       "\r\nContent-Type: application/isup\r\n\r\n"),
              std::string::npos);
    Message again;
    ASSERT_EQ(parse(again, out), 2);
    EXPECT_EQ(again->getMIMEContent()->getSubContentCount(ContentType::ANY), 2);
    // Equal text means that the boundary read from the input is written again and not replaced by
    // a new one.
    EXPECT_EQ(build(again), out);
}

TEST(Multipart, ReceivedShapes) {
    // A null contentType selects the default with boundary b1, a null logged skips the log check,
    // and parts is compared only where the expected outcome, 2, is reached.
    struct {
        char const* what;
        char const* body;
        char const* contentType;
        int result;
        char const* logged;
        long parts;
    } const cases[] = {
        {"no preamble", "--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1--\r\n", nullptr, 2, nullptr, 1},
        {"preamble line", "This is a preamble.\r\n--b1\r\n\r\nhi\r\n--b1--\r\n", nullptr, 2, nullptr, 1},
        {"no final boundary", "--b1\r\n\r\nhi\r\n--b1\r\n", nullptr, 0, "Never found final boundary.", 0},
        {"no ending boundary", "--b1\r\n\r\nhi\r\n", nullptr, 0, "Can't find ending boundary", 0},
        {"no boundary parameter", "--b1\r\n\r\nhi\r\n--b1--\r\n", "multipart/mixed", 0, "Can't find starting boundary",
         0},
        {"part headers without an empty line", "--b1\r\nContent-Type: text/plain\r\nhi\r\n--b1--\r\n", nullptr, 0,
         nullptr, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Message m;
        int r = parse(m, multipartMessage(c.body, c.contentType ? c.contentType : "multipart/mixed;boundary=b1"));
        EXPECT_EQ(r, c.result);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        // The multipart body is dereferenced only after a complete parse, because refused input
        // need not leave one behind.
        if (r == 2) {
            EXPECT_EQ(m->getMIMEContent()->getSubContentCount(ContentType::ANY), c.parts);
        }
    }

    // A part without Content-Type is a fallback part written back without one.
    Message bare;
    ASSERT_EQ(parse(bare, multipartMessage("--b1\r\n\r\nhi\r\n--b1--\r\n")), 2);
    Content* part = bare->getMIMEContent()->getSubContent(ContentType::ANY, 0);
    EXPECT_EQ((int)part->getMediaType(), MediaType::OTHER);
    EXPECT_NE(build(bare).find("--b1\r\n\r\nhi\r\n"), std::string::npos);

    // An empty part is written back empty, and the body still ends with its closing delimiter.
    Message empty;
    // After the delimiter line, the first CR LF ends the empty header block and the second belongs
    // to the closing delimiter, which leaves zero octets of content between them.
    ASSERT_EQ(parse(empty, multipartMessage("--b1\r\n\r\n\r\n--b1--\r\n")), 2);
    std::string once = build(empty);
    EXPECT_NE(once.find("--b1\r\n\r\n\r\n--b1--\r\n"), std::string::npos) << once;
    Message again;
    ASSERT_EQ(parse(again, once), 2);
    EXPECT_EQ(build(again), once);
}

// The delimiter is found wherever it stands: after part octets of every length, after
// CRs and CR LFs that begin no delimiter (or begin one cut short), and ending the body.
TEST(Multipart, DelimitersAfterEveryLengthAndNearMiss) {
    for (std::string const& filler : {std::string("x"), std::string("\r"), std::string("\r\n-"), std::string("\r\n--b"),
                                      std::string("\r\n--b2")}) {
        // Octets alternate "y" and the filler, starting with "y": filler "\r" gives "", "y",
        // "y\r", "y\ry" and so on. Even counts above zero end in the filler, which puts a near
        // miss directly against the real delimiter, as in "y\r" followed by "\r\n--b1--".
        for (size_t n = 0; n <= 9; ++n) {
            std::string octets;
            for (size_t i = 0; i < n; ++i) octets += i % 2 ? filler : std::string("y");
            // PrintToString escapes CR and LF, so the failing octets stay readable in the trace.
            SCOPED_TRACE(testing::PrintToString(octets));
            for (bool closingLineEnd : {true, false}) {
                std::string body = "--b1\r\nContent-Type: application/x-test\r\n\r\n" + octets + "\r\n--b1--" + (closingLineEnd ? "\r\n" : "");
                Message m;
                ASSERT_EQ(parse(m, multipartMessage(body)), 2);
                ASSERT_EQ(m->getMIMEContent()->getSubContentCount(ContentType::ANY), 1);
                UnknownContent* part = m->getUnknownContent();
                ASSERT_NE(part, nullptr);
                // Both the length and the bytes are compared, as a scan that stops at a near miss
                // or swallows a byte of the delimiter would change them.
                EXPECT_EQ(part->getContentLength(), (long)octets.size());
                EXPECT_EQ(std::string(part->getContentBuffer(), (size_t)part->getContentLength()), octets);
            }
            // Without the closing delimiter the body is refused, however near it comes.
            LogCapture log;
            // The text stops at "--b", one byte short of the delimiter "--b1".
            Message cut;
            EXPECT_EQ(parse(cut, multipartMessage("--b1\r\n\r\n" + octets + "\r\n--b")), 0);
        }
    }
}

TEST(Multipart, NestedPartsAndLimits) {
    // The inner body ends with its own CR LF, and the outer text adds another before "--b1", so
    // the outer delimiter does not use up the line end of the inner one.
    std::string inner = "--in\r\nContent-Type: text/plain\r\n\r\ninner\r\n--in--\r\n";
    std::string outer = "--b1\r\nContent-Type: multipart/mixed;boundary=in\r\n\r\n" + inner +
                        "\r\n--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n\r\n--b1--\r\n";
    Message m;
    ASSERT_EQ(parse(m, multipartMessage(outer)), 2);
    MIMEContent* top = m->getMIMEContent();
    ASSERT_EQ(top->getSubContentCount(ContentType::ANY), 2);
    // Asking for MIXED is what justifies the cast to MIMEContent.
    auto* nested = static_cast<MIMEContent*>(top->getSubContent(ContentType::MIXED, 0));
    ASSERT_NE(nested, nullptr);
    EXPECT_STREQ(nested->getBoundary(), "in");
    ASSERT_EQ(nested->getSubContentCount(ContentType::ANY), 1);
    EXPECT_EQ((int)nested->getSubContent(ContentType::ANY, 0)->getContentType(), ContentType::PLAIN);
    // Written back with the nested boundary on the part's Content-Type; parses again.
    Message again;
    ASSERT_EQ(parse(again, build(m)), 2);
    EXPECT_EQ(build(again), build(m));

    // Nesting deeper than the limit is refused rather than followed.
    std::string deep = "x";
    // The text is built from the inside out: round 12 wraps "x" and round 1 comes last, so the
    // outermost delimiter is n1, as the message's Content-Type below says. Each level i names
    // n(i+1) as the boundary of what it contains.
    for (int i = 12; i >= 1; --i) {
        std::string b = "n" + std::to_string(i);
        deep = "--" + b + "\r\nContent-Type: multipart/mixed;boundary=n" + std::to_string(i + 1) + "\r\n\r\n" + deep +
               "\r\n--" + b + "--\r\n";
    }
    Message tooDeep;
    EXPECT_EQ(parse(tooDeep, multipartMessage(deep, "multipart/mixed;boundary=n1")), 0);

    // A part may carry at most 20 headers.
    std::string many = "--b1\r\n";
    // Writes X-H0 to X-H20, which is 21 headers, one over the limit.
    for (int i = 0; i < 21; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
    many += "\r\nhi\r\n--b1--\r\n";
    Message crowded;
    EXPECT_EQ(parse(crowded, multipartMessage(many)), 0);
}

TEST(Multipart, CloneKeepsPartsAndTheirHeaders) {
    Message m;
    ASSERT_EQ(parse(m, dataFile("invite_multipart.sip")), 2);
    // The reference text has to be taken now, because m is deleted before the copy is built.
    std::string original = build(m);
    Message copy(m->clone());
    copy.get()->Free();
    // The original goes away first, so a copy that still leaned on its parts or headers could not
    // be relied on to build the same text.
    m.Delete();
    EXPECT_EQ(build(copy), original);
    // The copied part's Content-Type still describes the part, not the message.
    Content* isup = copy->getMIMEContent()->getSubContent(ContentType::ANY, 1);
    auto* ct = static_cast<ContentTypeHeader*>(isup->getHeader(Header::CONTENT_TYPE, 0));
    ASSERT_NE(ct, nullptr);
    EXPECT_TRUE(ct->isPartHeader());
    EXPECT_EQ((int)copy->getContentTypeHeader(0)->getContentType(), ContentType::MIXED);
}

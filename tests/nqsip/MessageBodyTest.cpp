// Received bodies taken apart into parts, and bodies put into outgoing requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "SipTextSupport.h"
#include "StringSupport.h"

using nqsiptest::S;
using nqsiptest::ParseSip;
using nqsiptest::ParseWire;

namespace {

// Content-Length is computed from the body given, so a row can change its body without touching
// the headers. Extra and body are added outside Crlf and keep their line ends exactly as the
// caller wrote them.
std::string Request(const std::string& method, const std::string& extra, const std::string& body) {
    // The extra header lines come with their own CR LF.
    return nqsiptest::Crlf(method + " sip:b@x SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\n"
                                    "To: <sip:b@x>\nCall-ID: c\nCSeq: 1 " +
                           method + "\n") +
           extra + nqsiptest::Crlf("Content-Length: " + std::to_string(body.size()) + "\n\n") + body;
}

// The record only points into the string passed in, so that string must outlive it; a temporary
// would leave data dangling. The length leaves out the terminating NUL, and the type must fit into
// the contentType array.
sLMContent Content(const char* type, const std::string& data) {
    sLMContent c{};
    std::strcpy(c.contentType, type);
    c.data = const_cast<char*>(data.data());
    c.length = (int32_t)data.size();
    return c;
}

} // namespace

// Follows one text part through every way of reaching it, by index, handle, summary and record,
// and then checks which bodies give no parts at all.
TEST(MessageBody, SinglePartsAndSummary) {
    auto msg = ParseWire(Request("MESSAGE", "Content-Type: text/plain\r\n", "hello world!"));
    ASSERT_TRUE(msg);
    // The caller owns the extracted body and deletes it. The attachments belong to the body, so
    // the pointers it returns are not freed here.
    std::unique_ptr<CMessageBody> body(msg->ExtractBody());
    ASSERT_TRUE(body);
    ASSERT_EQ(body->GetNumAttachments(), 1);
    CAttachment* part = body->GetAttachment(0);
    EXPECT_STREQ(part->GetMimeType(), "text/plain");
    ASSERT_EQ(part->GetLength(), 12);
    EXPECT_EQ(std::string(part->GetData(), 12), "hello world!");
    NQSIP::CStr summary;
    ASSERT_EQ(body->GetSummary(summary), 1);
    // A summary entry reads type:handle:length. The handle is assigned at run time, so the
    // expected text is built from the part itself.
    EXPECT_EQ(S(summary), "text/plain:" + std::to_string(part->GetHandle()) + ":12");
    EXPECT_EQ(body->GetAttachmentByHandle(part->GetHandle()), part);
    EXPECT_EQ(body->GetAttachment(1), nullptr);
    EXPECT_EQ(body->GetAttachment(-1), nullptr);

    // Fetching by record: too small first, then exactly the bytes, no terminator.
    char buf[16];
    // The filler shows how far GetDetails writes: the thirteenth byte must still be Z after twelve
    // bytes were copied.
    std::memset(buf, 'Z', sizeof buf);
    sLMContent rec{};
    rec.data = buf;
    // One byte less than the twelve needed. The failed call puts 12 into length, and the second
    // call succeeds because that value now serves as the capacity.
    rec.length = 11;
    EXPECT_EQ(part->GetDetails(&rec), 0);
    EXPECT_EQ(rec.length, 12);
    EXPECT_EQ(part->GetDetails(&rec), 1);
    EXPECT_EQ(std::string(buf, 13), "hello world!Z");
    EXPECT_STREQ(rec.contentType, "text/plain");
    EXPECT_EQ(part->GetDetails(nullptr), 0);

    // Another body's handle finds nothing; so does a destroyed part's.
    CMessageBody other;
    EXPECT_EQ(other.GetAttachmentByHandle(part->GetHandle()), nullptr);
    // The handle is saved before Clear destroys the part; the part pointer must not be used after
    // that.
    int32_t gone = part->GetHandle();
    body->Clear();
    EXPECT_EQ(body->GetAttachmentByHandle(gone), nullptr);
    NQSIP::CStr unchanged("x");
    // A body without parts returns 0 and leaves the caller's text alone.
    EXPECT_EQ(body->GetSummary(unchanged), 0);
    EXPECT_EQ(S(unchanged), "x");

    // Empty, SDP-only and missing bodies give no parts.
    auto empty = ParseWire(Request("NOTIFY", "Event: dialog\r\nContent-Type: application/dialog-info+xml\r\n", ""));
    // A Content-Type header alone does not make a body: with a length of 0 there is nothing to
    // extract.
    EXPECT_EQ(std::unique_ptr<CMessageBody>(empty->ExtractBody()), nullptr);
    auto sdp = ParseWire(Request("INVITE", "Content-Type: application/sdp\r\n",
                                 "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\n"
                                 "m=audio 4000 RTP/AVP 0\r\n"));
    ASSERT_TRUE(sdp);
    EXPECT_TRUE(sdp->IncludesSDP());
    // A body that is only SDP is reported through IncludesSDP and gives no attachment, unlike the
    // SDP part inside the multipart body of the next test.
    EXPECT_EQ(std::unique_ptr<CMessageBody>(sdp->ExtractBody()), nullptr);
    auto none = ParseWire(Request("MESSAGE", "", ""));
    EXPECT_EQ(std::unique_ptr<CMessageBody>(none->ExtractBody()), nullptr);
    EXPECT_FALSE(none->IncludesSDP());
}

TEST(MessageBody, MultipartAndSummaryBodies) {
    std::string mixed =
        "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n\r\n"
        "--b1\r\nContent-Type: application/pidf+xml\r\n\r\n<presence/>\r\n--b1--\r\n";
    auto msg = ParseWire(Request("INVITE", "Content-Type: multipart/mixed;boundary=b1\r\n", mixed));
    ASSERT_TRUE(msg);
    std::unique_ptr<CMessageBody> body(msg->ExtractBody());
    ASSERT_TRUE(body);
    ASSERT_EQ(body->GetNumAttachments(), 2);
    EXPECT_STREQ(body->GetAttachment(0)->GetMimeType(), "application/sdp");
    EXPECT_STREQ(body->GetAttachment(1)->GetMimeType(), "application/pidf+xml");
    // Only the presence of the document is checked here, not the exact bounds of the part.
    EXPECT_NE(std::string(body->GetAttachment(1)->GetData(), body->GetAttachment(1)->GetLength()).find("<presence/>"),
              std::string::npos);
    NQSIP::CStr summary;
    body->GetSummary(summary);
    std::string listed = S(summary);
    // Entries are separated by commas, so two parts give exactly one.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 1);

    auto frag = ParseWire(Request("NOTIFY", "Event: refer\r\nContent-Type: message/sipfrag\r\n", "SIP/2.0 180 Ringing\r\n"));
    ASSERT_TRUE(frag);
    int code = -1;
    EXPECT_TRUE(frag->ExtractSipFragResponseCode(code));
    EXPECT_EQ(code, 180);
    // A message with a body but no sipfrag part still returns true and sets the code to 0, so
    // callers must look at the code as well. Only the message without any content, at the end of
    // the last test, returns false.
    EXPECT_TRUE(msg->ExtractSipFragResponseCode(code));
    EXPECT_EQ(code, 0);
}

// Event bodies reach the application byte for byte, with their whole media type: the
// message-waiting counts and the dialog and presence documents.
TEST(MessageBody, EventBodiesArriveWhole) {
    // The rows mix CR LF with bare line feeds, and one document ends without a line break, so any
    // change to line ends would show.
    const struct {
        const char* event;
        const char* type;
        std::string body;
    } rows[] = {
        {"message-summary", "application/simple-message-summary",
         "Messages-Waiting: yes\r\nMessage-Account: sip:vm@example.com\r\nVoice-Message: 2/8 (1/2)\r\n"
         "Fax-Message: 0/1\r\n"},
        {"message-summary", "application/simple-message-summary", "Messages-Waiting: no\r\n"},
        {"dialog", "application/dialog-info+xml",
         "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"3\" "
         "state=\"full\" entity=\"sip:bob@x\">\n <dialog id=\"d1\"><state>confirmed</state></dialog>\n</dialog-info>\n"},
        {"presence", "application/pidf+xml",
         "<?xml version='1.0' encoding='UTF-8'?>\r\n<presence xmlns='urn:ietf:params:xml:ns:pidf' "
         "entity='sip:bob@x'><tuple id='t'><status><basic>open</basic></status></tuple></presence>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        auto notify = ParseWire(Request(
            "NOTIFY", std::string("Event: ") + row.event + "\r\nContent-Type: " + row.type + "\r\n", row.body));
        ASSERT_TRUE(notify);
        std::unique_ptr<CMessageBody> body(notify->ExtractBody());
        ASSERT_TRUE(body);
        ASSERT_EQ(body->GetNumAttachments(), 1);
        CAttachment* p = body->GetAttachment(0);
        EXPECT_STREQ(p->GetMimeType(), row.type);
        // Built with the part's length, the comparison covers every byte, trailing line breaks
        // included.
        EXPECT_EQ(std::string(p->GetData(), p->GetLength()), row.body);
    }
}

// Bodies are written to text and parsed again, so building and reading are checked against each
// other. The order is CreateRequest, then the content type, then the body, then ToText.
TEST(MessageBody, OutgoingBodiesRoundTrip) {
    CSipMessage one;
    ASSERT_EQ(one.CreateRequest("MESSAGE", "sip:b@x", "c1", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
    std::string text = "hi there";
    sLMContent c = Content("text/plain", text);
    ASSERT_TRUE(one.SetBodyContentType(c.contentType, nullptr));
    ASSERT_TRUE(one.AddSingleBody(&c));
    // A null content is refused and leaves the body added before it in place, as the text read
    // back shows.
    EXPECT_FALSE(one.AddSingleBody(nullptr));
    std::string wire;
    ASSERT_TRUE(one.ToText(wire));
    auto back = ParseWire(wire);
    ASSERT_TRUE(back) << wire;
    std::unique_ptr<CMessageBody> body(back->ExtractBody());
    ASSERT_TRUE(body) << wire;
    EXPECT_EQ(std::string(body->GetAttachment(0)->GetData(), body->GetAttachment(0)->GetLength()), text);

    // Several contents: a multipart body under the fixed boundary, every part read back.
    CSipMessage many;
    ASSERT_EQ(many.CreateRequest("MESSAGE", "sip:b@x", "c2", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
    std::string a = "first part", b = "<doc>second</doc>";
    // Both records point into a and b, which therefore have to live until the body has been added.
    sLMContent parts[] = {Content("text/plain", a), Content("application/pidf+xml", b)};
    // The boundary named in the header must be the one used in the delimiter lines, or the
    // receiver cannot split the body. The two searches in the text below check both places.
    ASSERT_TRUE(many.SetBodyContentType("multipart/mixed", "z5x02y7f"));
    ASSERT_TRUE(many.AddMultipartBody(parts, 2));
    EXPECT_FALSE(many.AddMultipartBody(nullptr, 2));
    ASSERT_TRUE(many.ToText(wire));
    EXPECT_NE(wire.find("boundary=\"z5x02y7f\""), std::string::npos) << wire;
    EXPECT_NE(wire.find("--z5x02y7f\r\n"), std::string::npos) << wire;
    back = ParseWire(wire);
    ASSERT_TRUE(back) << wire;
    body.reset(back->ExtractBody());
    ASSERT_TRUE(body) << wire;
    // The refused null call above added nothing: two parts went in and two come back.
    ASSERT_EQ(body->GetNumAttachments(), 2);
    EXPECT_NE(std::string(body->GetAttachment(0)->GetData(), body->GetAttachment(0)->GetLength()).find(a),
              std::string::npos);
    EXPECT_NE(std::string(body->GetAttachment(1)->GetData(), body->GetAttachment(1)->GetLength()).find(b),
              std::string::npos);

    CSipMessage nothing;
    // Without CreateRequest there is no message to work on, so setting the type, adding a body and
    // reading a code all fail.
    EXPECT_FALSE(nothing.SetBodyContentType("text/plain", nullptr));
    EXPECT_FALSE(nothing.AddSingleBody(&c));
    int code = 5;
    EXPECT_FALSE(nothing.ExtractSipFragResponseCode(code));
}

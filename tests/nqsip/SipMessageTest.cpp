// Building requests and responses, address headers, tags, and the framing of received bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipTextSupport.h"
#include "StringSupport.h"

using nqsiptest::Has;
using nqsiptest::MessageText;
using nqsiptest::S;
using nqsiptest::ParseSip;
namespace kv = com::kelvane::sip;

namespace {

// Requests and responses are built with CreateRequest and CreateResponse or parsed from text, then
// judged by getters and by the text they write. This INVITE serves as the dialog from which
// further requests, a response and the address checks draw their headers. The framing test feeds
// raw bytes to ParseSipBuffer instead, which hands complete messages to a decoder shared by all
// CSipMessage objects. RecordingDecoder keeps what it receives in gDecoded, so it has to be
// installed first, and the list cleared before messages are counted.
const char* kDialogInvite =
    "INVITE sip:bob@10.0.0.2 SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\nVia: SIP/2.0/TCP proxy;branch=z9hG4bK0\n"
    "From: \"Alice\" <sip:alice@a.example>;tag=fa\nTo: \"Bob\" <sip:bob@b.example>;tag=tb\nCall-ID: call-1\n"
    "CSeq: 5 INVITE\nRoute: <sip:p1.example;lr>\nRoute: <sip:p2.example;lr>\nRecord-Route: <sip:rr1.example;lr>\n"
    "Record-Route: <sip:rr2.example;lr>\nContact: <sip:alice@10.0.0.1>;isfocus\nMax-Forwards: 70\nContent-Length: 0\n\n";

} // namespace

TEST(SipMessageBuild, NewRequestAndItsRefusals) {
    CSipMessage m;
    ASSERT_EQ(m.CreateRequest("REGISTER", "sip:example.com", "id-1", "sip:alice@example.com", "sips:alice@example.com:5060",
                              "10.0.0.1", 5070, 313, 7),
              1);
    std::string t = MessageText(m);
    EXPECT_TRUE(Has(t, "REGISTER sip:example.com SIP/2.0")) << t;
    EXPECT_TRUE(Has(t, "Via: SIP/2.0/TCP 10.0.0.1:5070")) << t;
    EXPECT_TRUE(Has(t, "From: <sip:alice@example.com>")) << t;
    EXPECT_TRUE(Has(t, "To: <sips:alice@example.com>")) << t;  // 5060 is never written
    EXPECT_TRUE(Has(t, "CSeq: 7 REGISTER")) << t;
    EXPECT_TRUE(Has(t, "Max-Forwards: 70")) << t;
    EXPECT_EQ(m.GetCSeqNum(), 7);
    EXPECT_STREQ(m.GetMethodNameFromRequestLine(), "REGISTER");

    // Blank required texts: nothing is allocated; unknown methods are refused.
    EXPECT_EQ(m.CreateRequest("INVITE", "sip:x", "c", "sip:a@x", "", "h", 0, 414, 1), 0);
    // The object held the REGISTER until the refused call, so null shows that a refusal also
    // discards the message that was there.
    EXPECT_EQ(m.GetSipMessage(), nullptr);
    EXPECT_EQ(m.CreateRequest("COMET", "sip:x", "c", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 0);
    // SIP method names are case-sensitive, so this is an unknown method and not INVITE.
    EXPECT_EQ(m.CreateRequest("invite", "sip:x", "c", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 0);
    // With no message to read, the name is the text UNKNOWN and not null.
    EXPECT_STREQ(m.GetMethodNameFromCSeqHdr(), "UNKNOWN");
}

// A user beyond ASCII (UTF-8) goes escaped in the Request-URI and the To header, the only form
// a URI carries it in; one already escaped stays as it is.
TEST(SipMessageBuild, UserBeyondAsciiGoesEscaped) {
    // Escaping works on bytes and not on characters: the o with two dots is the two bytes c3 b6
    // and becomes %C3%B6, the Chinese character has three bytes and becomes %E5%BC%A0. In the
    // second row the percent sign must not be escaped once more into %25.
    const struct {
        const char* target;
        const char* line;
        const char* to;
    } cases[] = {
        {"sip:j\xc3\xb6rg@127.0.0.1", "PUBLISH sip:j%C3%B6rg@127.0.0.1 SIP/2.0", "To: <sip:j%C3%B6rg@127.0.0.1>"},
        {"sip:j%C3%B6rg@127.0.0.1", "PUBLISH sip:j%C3%B6rg@127.0.0.1 SIP/2.0", "To: <sip:j%C3%B6rg@127.0.0.1>"},
        {"sip:\xe5\xbc\xa0@pbx.example;transport=tcp", "PUBLISH sip:%E5%BC%A0@pbx.example;transport=tcp SIP/2.0",
         "To: <sip:%E5%BC%A0@pbx.example;transport=tcp>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        CSipMessage m;
        ASSERT_EQ(m.CreateRequest("PUBLISH", c.target, "id-1", "sip:alice@example.com", c.target, "10.0.0.1", 5070, 313, 1),
                  1);
        std::string t = MessageText(m);
        EXPECT_TRUE(Has(t, c.line)) << t;
        EXPECT_TRUE(Has(t, c.to)) << t;
    }
}

TEST(SipMessageBuild, DialogRequestsCarryTheDialog) {
    auto dialog = ParseSip(kDialogInvite);
    ASSERT_TRUE(dialog);

    CSipMessage refer;
    // This request is sent by the side that was called, so the two ends change places: From takes
    // the dialog's To with tag tb, and To takes its From with tag fa.
    ASSERT_EQ(refer.CreateRequest(dialog.get(), "sip:bob@10.0.0.9", "REFER", "10.0.0.1", 0, 414, 6, 1), 1);
    NQSIP::CStr tag;
    refer.GetTagFromFromHeader(tag);
    EXPECT_EQ(S(tag), "tb");
    refer.GetTagFromToHeader(tag);
    EXPECT_EQ(S(tag), "fa");
    CSipAddress a;
    ASSERT_TRUE(refer.GetURLFromHeader(LMHDR_FROM, 0, a));
    EXPECT_STREQ(a.GetUser(), "bob");
    EXPECT_STREQ(a.GetDisplayName(), "");  // only URIs and tags travel
    EXPECT_EQ(refer.GetHeaderCount(LMHDR_ROUTE), 2);
    NQSIP::CStr callId;
    refer.GetCallHandle(callId);
    EXPECT_EQ(S(callId), "call-1");

    CSipMessage bye;
    // This form names no target and swaps nothing: the Request-URI, From and To are those of the
    // INVITE, and here the display name comes along.
    ASSERT_EQ(bye.CreateRequest(dialog.get(), "BYE", "10.0.0.1", 5062, 515, 6), 1);
    std::string t = MessageText(bye);
    EXPECT_TRUE(Has(t, "BYE sip:bob@10.0.0.2 SIP/2.0")) << t;
    EXPECT_TRUE(Has(t, "\"Alice\" <sip:alice@a.example>;tag=fa")) << t;
    EXPECT_TRUE(Has(t, "Via: SIP/2.0/TLS 10.0.0.1:5062")) << t;
    EXPECT_EQ(bye.GetHeaderCount(LMHDR_ROUTE), 2);
    // The INVITE has both kinds of route header; a Record-Route is for the peer to learn from and
    // has no place in the new request.
    EXPECT_EQ(bye.GetHeaderCount(LMHDR_RECORD_ROUTE), 0);

    CSipMessage empty;
    // A dialog without a message has no headers to copy, so the request is refused.
    EXPECT_EQ(bye.CreateRequest(&empty, "BYE", "h", 0, 414, 1), 0);
}

TEST(SipMessageBuild, ResponsesCopyTheRequestsHeaders) {
    auto request = ParseSip(kDialogInvite);
    CSipMessage response;
    ASSERT_EQ(response.CreateResponse(180, "Ringing", request.get()), 1);
    NQSIP::CStr line;
    ASSERT_TRUE(response.GetResponseStatusLine(line));
    EXPECT_EQ(S(line), "SIP/2.0 180 Ringing");
    std::string t = MessageText(response);
    // The response travels back through the Via entries from the top down, so their order must be
    // that of the request.
    EXPECT_LT(t.find("branch=z9hG4bK1"), t.find("branch=z9hG4bK0")) << t;
    EXPECT_LT(t.find("rr1.example"), t.find("rr2.example")) << t;
    // The host is part of the search because "Route: " alone would also match inside the
    // Record-Route lines, which are copied.
    EXPECT_FALSE(Has(t, "Route: <sip:p1")) << t;
    int code = 0;
    // The code is returned and also written to the argument; the check of 486 below reads the
    // argument.
    EXPECT_EQ(response.GetResponseCode(code), 180);

    // No Via in the request: no response.
    request->RemoveViaHeader(1);
    request->RemoveViaHeader(0);
    EXPECT_EQ(response.CreateResponse(200, "OK", request.get()), 0);

    CSipMessage r;
    r.AllocateSipMessage();
    EXPECT_EQ(r.SetStatLine(486, nullptr), 1);
    r.GetResponseCode(code);
    EXPECT_EQ(code, 486);
    // Filled beforehand, so the empty result shows that a status line without a reason clears the
    // output.
    NQSIP::CStr reason("x");
    r.GetResponseReason(reason);
    EXPECT_EQ(S(reason), "");
}

TEST(SipMessageBuild, ViaAndTags) {
    CSipMessage m;
    m.AllocateSipMessage();
    m.SetViaInfo(0, "first.example", 0, 515);
    // Index 0 inserts in front and does not overwrite: the earlier entry moves to index 1, as the
    // newest Via belongs on top.
    m.SetViaInfo(0, "second.example", 5070, 414);
    NQSIP::CStr host;
    int port = 0, transport = 0;
    m.GetViaInfo(0, host, port, transport);
    EXPECT_EQ(S(host), "second.example");
    EXPECT_EQ(port, 5070);
    EXPECT_EQ(transport, 414);
    m.GetViaInfo(1, host, port, transport);
    EXPECT_EQ(S(host), "first.example");
    // The port was given as 0, and for transport 515, which is TLS, it reads back as the default
    // 5061.
    EXPECT_EQ(port, 5061);
    EXPECT_EQ(transport, 515);
    EXPECT_EQ(m.SetViaParam(0, "branch", "z9hG4bKx"), 1);
    // A null value sets a bare parameter, which is how a client asks for rport.
    EXPECT_EQ(m.SetViaParam(0, "rport", nullptr), 1);
    NQSIP::CStr v;
    m.GetViaParam(0, "branch", v);
    EXPECT_EQ(S(v), "z9hG4bKx");

    // Display names travel with their addresses. A To without a tag: From keeps its own, both
    // end with the old From tag.
    auto msg = ParseSip("OPTIONS sip:x SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: \"A\" <sip:a@x>;tag=ta\n"
                        "To: \"B\" <sip:b@y>\nCall-ID: c\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
    ASSERT_TRUE(msg);
    msg->ExchangeFromAndTo();
    std::string t = MessageText(*msg);
    EXPECT_TRUE(Has(t, "From: \"B\" <sip:b@y>;tag=ta")) << t;
    EXPECT_TRUE(Has(t, "To: \"A\" <sip:a@x>;tag=ta")) << t;
    // Only one side named, both tagged: the name and the tags move across.
    auto named = ParseSip("OPTIONS sip:x SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=ta\n"
                          "To: \"Bob B\" <sip:b@y>;tag=tb\nCall-ID: c\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
    ASSERT_TRUE(named);
    named->ExchangeFromAndTo();
    t = MessageText(*named);
    EXPECT_TRUE(Has(t, "From: \"Bob B\" <sip:b@y>;tag=tb")) << t;
    EXPECT_TRUE(Has(t, "To: <sip:a@x>;tag=ta")) << t;
    msg->DeleteToTags();
    // v still holds the branch read above, so empty text proves that the missing tag clears it.
    msg->GetTagFromToHeader(v);
    EXPECT_EQ(S(v), "");
}

TEST(SipMessageAddress, WritingAndReadingHeaders) {
    CSipMessage m;
    m.AllocateSipMessage();
    CSipAddress refer;
    refer.Initialize("sip:carol@c.example:5070;rinstance=77;transport=tcp;x=y");
    // The value stays escaped, with %40 for the at sign, %3B for the semicolon and %3D for the
    // equals sign; written bare, they would be mixed up with the URI's own separators.
    refer.SetHeader("Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2");
    // Writing moves the header out of the address, so a second write of the same address would
    // carry no Replaces.
    ASSERT_EQ(m.SetURLInHeader(LMHDR_REFER_TO, 0, refer), 1);
    EXPECT_EQ(refer.GetNumHeaders(), 0);  // taken out of the address
    std::string t = MessageText(m);
    EXPECT_TRUE(Has(t, "rinstance=77")) << t;
    EXPECT_TRUE(Has(t, "x=y")) << t;
    EXPECT_TRUE(Has(t, "transport=tcp")) << t;
    EXPECT_TRUE(Has(t, "?Replaces=abc%40h")) << t;

    // Route at index 2 writes the first Route; reading by index reads that one.
    CSipAddress route;
    route.Initialize("sip:edge.example;lr");
    ASSERT_EQ(m.SetURLInHeader(LMHDR_ROUTE, 2, route), 1);
    EXPECT_EQ(m.GetHeaderCount(LMHDR_ROUTE), 1);
    CSipAddress back;
    EXPECT_EQ(m.GetURLFromHeader(LMHDR_ROUTE, 2, back), 0);
    ASSERT_EQ(m.GetURLFromHeader(LMHDR_ROUTE, 0, back), 1);
    EXPECT_STREQ(back.GetHost(), "edge.example");

    // Types that are not written this way.
    EXPECT_EQ(m.SetURLInHeader(LMHDR_REQUEST_URI, 0, route), 0);
    EXPECT_EQ(m.SetURLInHeader(LMHDR_P_ASSERTED_IDENTITY, 0, route), 0);
    EXPECT_EQ(m.GetHeaderCount(LMHDR_FROM), 0);

    auto dialog = ParseSip(kDialogInvite);
    CSipAddress contact;
    ASSERT_EQ(dialog->GetURLFromHeader(LMHDR_CONTACT, 0, contact), 1);
    NQSIP::CStr focus;
    // The Contact has isfocus without a value, and such a flag reads back as "1".
    contact.GetHeaderParam("isfocus", focus);
    EXPECT_EQ(S(focus), "1");
    CSipAddress to;
    ASSERT_EQ(dialog->GetURLFromHeader(LMHDR_TO, 0, to), 1);
    EXPECT_STREQ(to.GetDisplayName(), "Bob");
    NQSIP::CStr url;
    to.GetUrl(url, 2);
    // The tag belongs to the header and not to the URI, so it is missing even at the fullest
    // level.
    EXPECT_EQ(S(url), "sip:bob@b.example");
    CSipAddress ruri;
    ASSERT_EQ(dialog->GetURLFromHeader(LMHDR_REQUEST_URI, 0, ruri), 1);
    EXPECT_STREQ(ruri.GetHost(), "10.0.0.2");

    auto tel = ParseSip("MESSAGE sip:x SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: \"T\" <tel:+15551234>;tag=1\n"
                        "To: <sip:b@y>\nCall-ID: c\nCSeq: 1 MESSAGE\nContent-Length: 0\n\n");
    ASSERT_TRUE(tel);
    CSipAddress telAddress;
    ASSERT_EQ(tel->GetURLFromHeader(LMHDR_FROM, 0, telAddress), 1);
    EXPECT_EQ(telAddress.GetUrlType(), 4);
    // For a tel address the name "T" is not carried over, unlike "Bob" above.
    EXPECT_STREQ(telAddress.GetDisplayName(), "");
    telAddress.GetUrl(url, 2);
    EXPECT_EQ(S(url), "tel:+15551234");

    // Cloning: a deep copy; an empty source leaves the target as it was.
    CSipMessage copy;
    copy.CloneCSipMessage(dialog.get());
    ASSERT_NE(copy.GetSipMessage(), nullptr);
    EXPECT_NE(copy.GetSipMessage(), dialog->GetSipMessage());
    EXPECT_EQ(MessageText(copy), MessageText(*dialog));
    CSipMessage none;
    copy.CloneCSipMessage(&none);
    EXPECT_NE(copy.GetSipMessage(), nullptr);
}

namespace {
std::vector<std::string> gDecoded;
// Plays the part of the stack: bytes count as a message only when Parse gives 2, and 0 reports a
// refusal. The bytes are copied, so later checks do not depend on the reader's buffer.
int RecordingDecoder(const char* bytes, unsigned long length, kv::NetAddress&) {
    kv::Message m;
    if (m.Parse(bytes, (long)length) != 2) return 0;
    gDecoded.emplace_back(bytes, length);
    return 1;
}
sLMTranspAddr Ctx(int transport) {
    sLMTranspAddr a{};
    std::strcpy(a.addr, "127.0.0.1");
    a.port = 5060;
    a.transport = transport;
    return a;
}
// The body is exactly the four bytes announced, with no line break behind it, so whatever follows
// lies between messages or belongs to the next one.
const std::string kOptions = nqsiptest::Crlf(
    "OPTIONS sip:x SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\nTo: <sip:b@x>\n"
    "Call-ID: c\nCSeq: 1 OPTIONS\nContent-Length: 4\n\nbody");
} // namespace

// ParseSipBuffer answers 1 for a message passed on, 2 for a keep-alive, 0 while it holds a
// fragment and waits, and -1 for a refusal. The offset in next counts from the start of the bytes
// given in that call. A CSipMessage keeps its fragment between calls, so the blocks start with
// fresh ones, and the pieces of one stream must go to the same object.
TEST(SipMessageFraming, ReassemblyAndOffsets) {
    CSipMessage::SetMessageDecoder(&RecordingDecoder);
    gDecoded.clear();
    sLMTranspAddr tcp = Ctx(313), udp = Ctx(414);
    int next = 0;

    {  // Keep-alive on TCP: two line breaks, one at a time.
        CSipMessage w;
        std::string ka = "\r\n\r\n";
        // One call takes one line break of the two, so next is 2; the second call uses up the rest
        // and gives -1.
        EXPECT_EQ(w.ParseSipBuffer(ka.data(), 4, 98304, next, &tcp), 2);
        EXPECT_EQ(next, 2);
        EXPECT_EQ(w.ParseSipBuffer(ka.data() + 2, 2, 98304, next, &tcp), 2);
        EXPECT_EQ(next, -1);
    }
    {  // Short body: UDP refuses, TCP buffers and completes, pointing at the next message.
        // Cuts "body" down to "bo" while Content-Length still says 4. A datagram has no
        // continuation, so only the stream can wait for the rest.
        std::string part = kOptions.substr(0, kOptions.size() - 2);
        CSipMessage u;
        EXPECT_EQ(u.ParseSipBuffer(part.data(), (int)part.size(), 98304, next, &udp), -1);
        CSipMessage w;
        EXPECT_EQ(w.ParseSipBuffer(part.data(), (int)part.size(), 98304, next, &tcp), 0);
        std::string rest = "dy\r\n" + kOptions;
        EXPECT_EQ(w.ParseSipBuffer(rest.data(), (int)rest.size(), 98304, next, &tcp), 1);
        // The missing "dy" and the line break after it make 4, counted within this read and not
        // from the start of the held fragment.
        EXPECT_EQ(next, 4);
        ASSERT_EQ(gDecoded.size(), 1u);
        EXPECT_EQ(gDecoded[0].substr(0, kOptions.size()), kOptions);
    }
    {  // Two messages in one read.
        std::string two = kOptions + "\r\n \r\n" + kOptions;
        CSipMessage w;
        EXPECT_EQ(w.ParseSipBuffer(two.data(), (int)two.size(), 98304, next, &tcp), 1);
        // Line break, blank and line break between the messages are 5 bytes, and all of them are
        // skipped.
        EXPECT_EQ(next, (int)kOptions.size() + 5);
    }
    {  // Header names in any case, or compact; without one a message has no end.
        struct Case {
            std::string text;
            int result;
        };
        auto msg = [](const std::string& lengthLines, const std::string& body) {
            // The body is added after the conversion, so its bytes stay as the length line counts
            // them.
            return nqsiptest::Crlf("OPTIONS sip:x SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\n"
                                   "To: <sip:b@x>\nCall-ID: c\nCSeq: 1 OPTIONS\n" +
                                   lengthLines + "\n") +
                   body;
        };
        const Case cases[] = {
            {msg("", ""), -1},
            {msg("content-length: 0\n", ""), 1},
            {msg("l: 2\n", "ab"), 1},
            {msg("L : 2\n", "ab"), 1},
        };
        for (const Case& c : cases) {
            CSipMessage w;
            std::string bytes = c.text;
            // Even on UDP, where the datagram itself has an end, a message without a
            // Content-Length is refused.
            EXPECT_EQ(w.ParseSipBuffer(bytes.data(), (int)bytes.size(), 98304, next, &udp), c.result) << c.text;
        }
    }
    {  // Two Content-Lengths that disagree leave the message's end unknown; equal ones frame it.
        std::string two = nqsiptest::Crlf("OPTIONS sip:x SIP/2.0\nContent-Length: 2\nContent-Length: 9\n\nab\r\nNEXT");
        CSipMessage w;
        int end = -1;
        // ScanBuffer looks for the end of a message and nothing more, so a text without Via, From
        // or To will do.
        EXPECT_EQ(w.ScanBuffer(two.data(), (int)two.size(), end), -1);
        std::string same = nqsiptest::Crlf("OPTIONS sip:x SIP/2.0\nContent-Length: 2\nl: 2\n\nab\r\nNEXT");
        EXPECT_EQ(w.ScanBuffer(same.data(), (int)same.size(), end), 1);
        // The message ends after "ab", and the line break behind it is skipped as well, so the end
        // lands on the four letters of NEXT.
        EXPECT_EQ(end, (int)same.size() - 4);
    }
    {  // Size limits: one read, and a held fragment plus a read.
        // Exactly the limit is already too much: a read has to be shorter than 98304 bytes.
        std::string big(98304, 'a');
        CSipMessage w;
        EXPECT_EQ(w.ParseSipBuffer(big.data(), (int)big.size(), 98304, next, &tcp), -1);
        std::string head = kOptions.substr(0, 100);
        EXPECT_EQ(w.ParseSipBuffer(head.data(), (int)head.size(), 98304, next, &tcp), 0);
        // 100 bytes held and 98204 more make 98304, so the sum hits the same limit although
        // neither read does.
        std::string more(98304 - 100, 'b');
        EXPECT_EQ(w.ParseSipBuffer(more.data(), (int)more.size(), 98304, next, &tcp), -1);
        // The buffer was dropped: a whole message parses from scratch afterwards.
        std::string whole = kOptions;
        EXPECT_EQ(w.ParseSipBuffer(whole.data(), (int)whole.size(), 98304, next, &tcp), 1);
        // The same bytes passed one line earlier; without a transport record they are refused.
        EXPECT_EQ(w.ParseSipBuffer(whole.data(), (int)whole.size(), 98304, next, nullptr), -1);
    }
    {  // A Content-Length that is no size within the bound loses the framing on a stream, whole or
       // in pieces; blanks around the digits are taken.
        auto msg = [](const std::string& value) {
            return nqsiptest::Crlf("OPTIONS sip:x SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\nCall-ID: c\n"
                                   "Content-Length:" + value + "\n\n");
        };
        // The digits must fill the value apart from blanks at its ends, so "12abc", "1 2" and
        // "0x10" fail, and so does an empty value. 2147483647 is the largest 32-bit int, to which
        // the size of the head could not be added in an int, and 98304 reaches the message limit
        // by the body alone.
        const std::pair<std::string, int> cases[] = {
            {" 2147483647", -1}, {" 99999999999", -1}, {" -1", -1},     {" 12abc", -1}, {"", -1},
            {" 1 2", -1},        {" 98304", -1},       {" 0x10", -1},   {"0", 1},       {" \t0 \t", 1},
            // A size the reading takes but no message may have, and twenty digits, read without overflow.
            {" 99999999", -1},   {" 18446744073709551616", -1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.first);
            std::string bytes = msg(c.first);
            CSipMessage whole;
            EXPECT_EQ(whole.ParseSipBuffer(bytes.data(), (int)bytes.size(), 98304, next, &tcp), c.second);
            CSipMessage pieces;
            int last = 0;
            // Feeds one byte per call and stops at the first answer other than 0, so the result
            // must be the same however the bytes arrive.
            for (size_t at = 0; at < bytes.size() && last == 0; ++at)
                last = pieces.ParseSipBuffer(bytes.data() + at, 1, 98304, next, &tcp);
            EXPECT_EQ(last, c.second);
        }
    }
    {  // Two messages and the start of a third, cut into two reads at every place: each message is
       // decoded once, as it was sent, and the third is held.
        const std::string two = kOptions + "\r\n" + kOptions;
        const std::string wire = two + kOptions.substr(0, 30);
        // Both ends are included, so at the first and last cut one of the two reads is empty and
        // makes no call at all.
        for (size_t cut = 0; cut <= wire.size(); ++cut) {
            SCOPED_TRACE(cut);
            gDecoded.clear();
            CSipMessage w;
            std::string first = wire.substr(0, cut), second = wire.substr(cut);
            std::vector<int> results;
            auto feed = [&](std::string bytes) {
                int at = 0;
                while (at < (int)bytes.size()) {
                    // The same object takes both reads, because the fragment left by the first is
                    // held inside it.
                    const int r = w.ParseSipBuffer(bytes.data() + at, (int)bytes.size() - at, 98304, next, &tcp);
                    results.push_back(r);
                    // After 1 or 2 the read may hold more, and next says where. A 0 means that the
                    // rest is held, a -1 that the framing is lost, and a next below 1 that nothing
                    // is left in this read.
                    if (r != 1 && r != 2) break;
                    if (next < 1) break;
                    at += next;
                }
            };
            feed(first);
            feed(second);
            ASSERT_EQ(gDecoded.size(), 2u);
            EXPECT_EQ(gDecoded[0], kOptions);
            EXPECT_EQ(gDecoded[1], kOptions);
            // The 30 bytes of the third message are waiting, so the last call has to be one that
            // holds and not one that refuses.
            EXPECT_EQ(results.back(), 0);
        }
    }
    // The decoder is shared state: it has to go before the block below, which depends on there
    // being none.
    CSipMessage::SetMessageDecoder(nullptr);
    {  // Without a stack to hand the message to, it is refused.
        CSipMessage w;
        std::string whole = kOptions;
        EXPECT_EQ(w.ParseSipBuffer(whole.data(), (int)whole.size(), 98304, next, &tcp), -1);
    }
}

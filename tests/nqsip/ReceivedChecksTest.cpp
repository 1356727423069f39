// The checks of received requests, one row per fault, with the answer each one gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipTextSupport.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

using nqsiptest::ParseSip;

namespace {

// The parts of a request that the rows vary. The defaults pass every check, and an empty header
// string leaves that header out; method and version are written whatever they hold.
struct Fields {
    std::string method = "INVITE";
    std::string version = "SIP/2.0";
    std::string via = "SIP/2.0/UDP 10.1.2.3:5060;branch=z9hG4bK77";
    std::string from = "<sip:alice@example.com>;tag=1";
    std::string to = "<sip:bob@example.com>";
    std::string maxForwards = "70";
    std::string contentLength = "0";
};

// Builds the request text from the fields. The closing blank line ends the headers, and there is
// no body, which agrees with the default Content-Length of 0.
std::string Request(const Fields& f) {
    std::string t = f.method + " sip:bob@example.com " + f.version + "\n";
    if (!f.via.empty()) t += "Via: " + f.via + "\n";
    if (!f.from.empty()) t += "From: " + f.from + "\n";
    if (!f.to.empty()) t += "To: " + f.to + "\n";
    // CSeq repeats the method of the request line, so a row that changes the method does not bring
    // in a mismatch as a second fault.
    t += "Call-ID: c1@example.com\nCSeq: 1 " + f.method + "\n";
    if (!f.maxForwards.empty()) t += "Max-Forwards: " + f.maxForwards + "\n";
    if (!f.contentLength.empty()) t += "Content-Length: " + f.contentLength + "\n";
    return t + "\n";
}

// One request and its expected outcome. Dropped rows still expect a code and a reason; passing
// rows expect code 0 and a null reason.
struct Row {
    const char* name;
    Fields fields;
    int result;  // 0 passes, 1 answered, -1 dropped
    int code;
    const char* reason;
};

// Applies one edit to fresh defaults, so a row differs from the good request only in what it
// names. The parameter is a plain function pointer, so the lambdas cannot capture anything.
Fields With(void (*edit)(Fields&)) {
    Fields f;
    edit(f);
    return f;
}

} // namespace

TEST(ReceivedChecks, EachFaultGetsItsAnswer) {
    // The method changes the outcome of the same fault. A missing Content-Length gets 400 on
    // INVITE but drops an ACK, which SIP never answers, and Max-Forwards 0 gives 483 on INVITE but
    // passes on BYE. A missing From gives the same 416 as a From with a tel scheme.
    const Row rows[] = {
        {"well formed", Fields{}, 0, 0, nullptr},
        {"tcp via", With([](Fields& f) { f.via = "SIP/2.0/TCP 10.1.2.3:5060;branch=z9hG4bK1"; }), 0, 0, nullptr},
        {"tls via", With([](Fields& f) { f.via = "SIP/2.0/TLS host.example.com;branch=z9hG4bK1"; }), 0, 0, nullptr},
        {"host name with hyphen", With([](Fields& f) { f.via = "SIP/2.0/UDP pc-1.lan;branch=z9hG4bK1"; }), 0, 0,
         nullptr},
        {"max-forwards 1", With([](Fields& f) { f.maxForwards = "1"; }), 0, 0, nullptr},
        {"http from", With([](Fields& f) { f.from = "<http://example.com/a>;tag=1"; }), 0, 0, nullptr},
        {"tel from with a domain context", With([](Fields& f) { f.from = "<tel:+1555;phone-context=sip.example.com>;tag=1"; }), 1, 416, "Unsupported URI Scheme"},
        {"no content-length", With([](Fields& f) { f.contentLength.clear(); }), 1, 400,
         "Bad Request (Invalid Content Length)"},
        {"no via", With([](Fields& f) { f.via.clear(); }), 1, 400, "Bad Request (Invalid Via Header)"},
        {"via without branch", With([](Fields& f) { f.via = "SIP/2.0/UDP 10.1.2.3"; }), 1, 400,
         "Bad Request (Invalid Via Header)"},
        {"sctp via", With([](Fields& f) { f.via = "SIP/2.0/SCTP 10.1.2.3;branch=z9hG4bK1"; }), 1, 400,
         "Bad Request (Invalid Via Header)"},
        {"stcp via", With([](Fields& f) { f.via = "SIP/2.0/STCP 10.1.2.3;branch=z9hG4bK1"; }), 1, 400,
         "Bad Request (Invalid Via Header)"},
        {"tel from", With([](Fields& f) { f.from = "<tel:+15551234>;tag=1"; }), 1, 416, "Unsupported URI Scheme"},
        {"tel to", With([](Fields& f) { f.to = "<tel:+15551234>"; }), 1, 416, "Unsupported URI Scheme"},
        {"no from", With([](Fields& f) { f.from.clear(); }), 1, 416, "Unsupported URI Scheme"},
        {"max-forwards 0", With([](Fields& f) { f.maxForwards = "0"; }), 1, 483, "Too many hops"},
        {"no max-forwards", With([](Fields& f) { f.maxForwards.clear(); }), 1, 483, "Too many hops"},
        {"bye with max-forwards 0", With([](Fields& f) { f.method = "BYE", f.maxForwards = "0"; }), 0, 0, nullptr},
        {"cancel without max-forwards", With([](Fields& f) { f.method = "CANCEL", f.maxForwards.clear(); }), 0, 0,
         nullptr},
        {"ack without content-length", With([](Fields& f) { f.method = "ACK", f.contentLength.clear(); }), -1, 400,
         "Bad Request (Invalid Content Length)"},
        {"ack with bad via", With([](Fields& f) { f.method = "ACK", f.via = "SIP/2.0/SCTP a;branch=z9hG4bK1"; }),
         -1, 400, "Bad Request (Invalid Via Header)"},
        {"ack with tel to", With([](Fields& f) { f.method = "ACK", f.to = "<tel:+1555>"; }), -1, 416,
         "Unsupported URI Scheme"},
        // Content-Length is checked before the Via: the first fault decides the answer.
        {"two faults", With([](Fields& f) { f.contentLength.clear(), f.via.clear(); }), 1, 400,
         "Bad Request (Invalid Content Length)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto msg = ParseSip(Request(row.fields));
        ASSERT_TRUE(msg) << Request(row.fields);
        // Neither start value is expected by a row, so a check that passes without writing code
        // and reason fails here: a pass must set them to 0 and null.
        int code = -7;
        const char* reason = "unset";
        EXPECT_EQ(msg->CheckReceivedRequest(code, reason), row.result);
        EXPECT_EQ(code, row.code);
        if (row.reason)
            EXPECT_STREQ(reason, row.reason);
        else
            EXPECT_EQ(reason, nullptr);
    }
}

TEST(ReceivedChecks, SentByCharacters) {
    // Brackets and colons must pass for an IPv6 literal with a port. Underscore, blank, semicolon
    // and bytes beyond ASCII are refused. An empty text is accepted, but a null pointer is not.
    const std::pair<const char*, bool> cases[] = {
        {"10.1.2.3:5060", true}, {"pc-1.lan", true}, {"[2001:db8::1]:5060", true}, {"", true},
        {"pc_1.lan", false},     {"a b", false},     {"host;x", false},             {"h\xc3\xa9", false},
    };
    for (auto& c : cases) EXPECT_EQ(ValidateSentByHeader(c.first), c.second) << c.first;
    EXPECT_FALSE(ValidateSentByHeader(nullptr));
}

TEST(ReceivedChecks, SingleChecksAndTheirBounds) {
    // The default request must pass each single check first; the zeros further down then come from
    // the one thing changed.
    auto ok = ParseSip(Request(Fields{}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->CheckContentLengthHeader(), 1);
    EXPECT_EQ(ok->ViaHeaderProtocolCheck(), 1);
    EXPECT_EQ(ok->CheckSentByHeaderField(), 1);
    EXPECT_EQ(ok->CheckUriSchemaInHeader(LMHDR_FROM), 1);
    EXPECT_EQ(ok->CheckUriSchemaInHeader(LMHDR_TO), 1);
    EXPECT_EQ(ok->CheckMaxForwardValue(), 1);
    EXPECT_EQ(ok->CheckVersionInRequestLine(), 1);
    // Only From and To are checked for their scheme; another kind counts as missing.
    EXPECT_EQ(ok->CheckUriSchemaInHeader(LMHDR_CONTACT), 0);

    // The largest 32-bit value itself is refused as a length.
    com::kelvane::sip::_Message* m = ok->GetSipMessage();
    // Changes the header inside the parsed message, so the next check sees the new length without
    // another parse. One less, 2147483646, is accepted again below.
    m->getContentLengthHeader(0)->setContentLength(2147483647L);
    EXPECT_EQ(ok->CheckContentLengthHeader(), 0);
    m->getContentLengthHeader(0)->setContentLength(2147483646L);
    EXPECT_EQ(ok->CheckContentLengthHeader(), 1);

    // A wrapper without a message rejects everything and answers like a broken request.
    CSipMessage empty;
    EXPECT_EQ(empty.CheckContentLengthHeader(), 0);
    EXPECT_EQ(empty.ViaHeaderProtocolCheck(), 0);
    EXPECT_EQ(empty.CheckSentByHeaderField(), 0);
    EXPECT_EQ(empty.CheckUriSchemaInHeader(LMHDR_FROM), 0);
    EXPECT_EQ(empty.CheckMaxForwardValue(), 0);
    EXPECT_EQ(empty.CheckVersionInRequestLine(), 0);
    int code = 0;
    const char* reason = nullptr;
    // The result is 1, answered, and not -1 as for a faulty ACK. The code starts at 0, so the 400
    // must have been written by the call.
    EXPECT_EQ(empty.CheckReceivedRequest(code, reason), 1);
    EXPECT_EQ(code, 400);
}

// Follows a required extension from request to answer: the Require tags outside the supported list
// are collected as one text, and that text goes into the Unsupported header of a 420.
TEST(ReceivedChecks, RequiredExtensionsNotSupportedAreNamed) {
    const char* supported = "100rel, eventlist, replaces, join";
    // Tags from several Require headers end up in one list, joined by a comma without a blank.
    // Known tags come ahead of unknown ones whatever their order in the request: X-Upper followed
    // by timer gives "timer,X-Upper".
    const struct {
        const char* require;  // Require header lines, or none
        const char* unsupported;
    } rows[] = {
        {"", ""},
        {"Require: 100rel\n", ""},
        {"Require: replaces, 100rel\n", ""},
        {"Require: timer\n", "timer"},                       // a tag we know of but do not do
        {"Require: 100rel, x-nosuch\n", "x-nosuch"},         // unknown, kept as written
        {"Require: X-Upper\nRequire: timer\n", "timer,X-Upper"},
        {"Require: precondition, sec-agree, 100rel, x-a, x-b\n", "precondition,sec-agree,x-a,x-b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.require);
        std::string text = Request(Fields{});
        // The new lines go in just before Max-Forwards. The default request must keep that header,
        // because insert throws if find returns npos. An empty row inserts nothing.
        text.insert(text.find("Max-Forwards"), row.require);
        auto request = ParseSip(text);
        ASSERT_TRUE(request);
        const std::string tags = request->UnsupportedRequireTags(supported);
        EXPECT_EQ(tags, row.unsupported);
        // Rows without an unsupported tag end here, as there is nothing for a 420 to name.
        if (tags.empty())
            continue;
        // The 420 names them in its Unsupported header as read.
        CSipMessage response;
        ASSERT_TRUE(response.CreateResponse(420, "Bad Extension", request.get()));
        ASSERT_TRUE(response.SetUnsupportedValues(tags.c_str()));
        std::string wire;
        ASSERT_TRUE(response.ToText(wire));
        // Searching with the line ends on both sides matches the header as a whole line, so an
        // extra tag or other spacing between tags would fail.
        EXPECT_NE(wire.find("\r\nUnsupported: " + tags + "\r\n"), std::string::npos) << wire;
    }
}

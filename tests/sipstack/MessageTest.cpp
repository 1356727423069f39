// Messages: parsing and rebuilding whole messages (the RFC 3261 examples and the
// RFC 3665 call flows under data/), start lines, header lists, bodies and building.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MessageTestUtil.h"
#include "com/kelvane/sip/message/Bodies.h"
#include "com/kelvane/sip/message/MIMEContent.h"

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

// Two tests run through this list: the one that builds and parses again, and the one that parses
// over used memory. A file added here has to parse completely and hold up in both.
char const* const kCorpus[] = {
    "rfc3261_register.sip",        "rfc3261_register_200.sip",   "rfc3261_invite.sip",
    "rfc3261_180.sip",             "rfc3261_200.sip",            "rfc3261_ack.sip",
    "rfc3261_bye.sip",             "rfc3665_register_f1.sip",    "rfc3665_register_f2_401.sip",
    "rfc3665_register_f3.sip",     "rfc3665_register_f4_200.sip", "rfc3665_invite_f1.sip",
    "rfc3665_invite_f2_180.sip",   "rfc3665_invite_f3_200.sip",  "rfc3665_invite_f4_ack.sip",
    "rfc3665_invite_f5_bye.sip",   "rfc3665_invite_f6_200.sip",  "rfc3665_cancel_f1.sip",
    "rfc3665_cancel_f2_200.sip",   "rfc3665_cancel_f3_487.sip",  "notify_message_summary.sip",
    "notify_sipfrag.sip",          "invite_multipart.sip",       "extension_method.sip",
    "invite_rich.sip",             "response_503.sip",           "response_407.sip",
    "subscribe_refer.sip",
};

std::string flipCase(std::string aText) {
    // The cast to unsigned char is needed because isupper is undefined for negative values.
    // Characters without case, such as '-' and digits, pass through toupper unchanged: "Call-ID"
    // gives "cALL-id".
    for (char& c : aText) c = std::isupper((unsigned char)c) ? (char)std::tolower(c) : (char)std::toupper(c);
    return aText;
}

// The body octets after the empty line.
std::string bodyOf(std::string const& aText) {
    // The first empty line ends the head. Further ones, as between the parts of a multipart body,
    // belong to the body and do not matter here. A text without an empty line gives an empty body.
    size_t p = aText.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : aText.substr(p + 4);
}

} // namespace

// Every message of the corpus parses completely, builds, and its built form parses and
// builds again to the very same text; bodies come back byte for byte.
TEST(MessageCorpus, ParseBuildReparseIsStable) {
    for (char const* name : kCorpus) {
        SCOPED_TRACE(name);
        std::string in = dataFile(name);
        // Stops on an empty text, so that a data file that could not be read is not reported as a
        // parse failure.
        ASSERT_FALSE(in.empty());
        Message m;
        ASSERT_EQ(parse(m, in), 2);
        std::string once = build(m);
        Message again;
        // The built text is printed on failure, since it exists nowhere on disk.
        ASSERT_EQ(parse(again, once), 2) << once;
        // The second text is compared with the first built one and not with the input: building
        // puts headers into its own order and form, so the input itself need not come back.
        EXPECT_EQ(build(again), once);
        // Bodies, unlike headers, are compared with the input.
        EXPECT_EQ(bodyOf(once), bodyOf(in));
        // The first seven characters decide: a text that begins with "SIP/2.0" is a response,
        // while a request has its method there.
        EXPECT_EQ(m.isRequest(), in.compare(0, 7, "SIP/2.0") != 0);
    }
}

TEST(MessageCorpus, Rfc3665RegistrationWithDigestChallenge) {
    // Four messages of one registration: the first attempt, the 401 with the challenge, the
    // attempt with credentials and the 200.
    Message f1, f2, f3, f4;
    ASSERT_EQ(parse(f1, dataFile("rfc3665_register_f1.sip")), 2);
    ASSERT_EQ(parse(f2, dataFile("rfc3665_register_f2_401.sip")), 2);
    ASSERT_EQ(parse(f3, dataFile("rfc3665_register_f3.sip")), 2);
    ASSERT_EQ(parse(f4, dataFile("rfc3665_register_f4_200.sip")), 2);

    EXPECT_EQ((int)f1->getMethod(), Method::REGISTER);
    EXPECT_EQ(f1->getRequestURI()->getSchemeType(), Scheme::SIPS);
    EXPECT_EQ(f1->getViaHeader(0)->getTransport(), Transport::TLS);

    EXPECT_EQ(f2->getStatusCode(), 401);
    EXPECT_STREQ(f2->getReasonPhrase(), "Unauthorized");
    WWWAuthenticateHeader* challenge = f2->getWWWAuthenticateHeader(0);
    // The header pointer is null when the message has no such header, so this check has to come
    // before the lines that use it.
    ASSERT_NE(challenge, nullptr);
    EXPECT_TRUE(challenge->isDigest());
    EXPECT_STREQ(challenge->getRealm(), "atlanta.example.com");
    EXPECT_STREQ(challenge->getNonce(), "ea9c8e88df84f1cec4341ae6cbe5a359");
    EXPECT_STREQ(challenge->getQop(), "auth");
    // The opaque value was sent as an empty string. EXPECT_STREQ tells "" from null, so this also
    // checks that the parameter counts as present.
    EXPECT_STREQ(challenge->getOpaque(), "");
    EXPECT_FALSE(challenge->getStale());

    AuthorizationHeader* credentials = f3->getAuthorizationHeader(0);
    ASSERT_NE(credentials, nullptr);
    EXPECT_STREQ(credentials->getUsername(), "bob");
    EXPECT_STREQ(credentials->getResponse(), "dfe56131d1958046689d83306477ecc");
    // This is the URI inside the credentials, which the digest is computed over, and not the
    // request URI of the start line.
    EXPECT_STREQ(credentials->getURI().getHost(), "ss2.biloxi.example.com");
    // The repeated REGISTER is a new request and carries the next sequence number.
    EXPECT_EQ(f3->getCSeqHeader(0)->getSequenceNumber(), 2u);

    EXPECT_EQ(f4->getStatusCode(), 200);
    // The expiry is taken from the contact's own parameter.
    EXPECT_EQ(f4->getContactHeader(0)->getExpires(), 3600);
    EXPECT_STREQ(f4->getToHeader(0)->getTag(), "37GkEhwl6");
}

TEST(MessageCorpus, Rfc3665SessionEstablishmentAndTeardown) {
    // The messages are parsed independently of one another; what links them is their Call-ID and
    // tags, compared further down.
    Message invite, ringing, ok, ack, bye, byeOk;
    ASSERT_EQ(parse(invite, dataFile("rfc3665_invite_f1.sip")), 2);
    ASSERT_EQ(parse(ringing, dataFile("rfc3665_invite_f2_180.sip")), 2);
    ASSERT_EQ(parse(ok, dataFile("rfc3665_invite_f3_200.sip")), 2);
    ASSERT_EQ(parse(ack, dataFile("rfc3665_invite_f4_ack.sip")), 2);
    ASSERT_EQ(parse(bye, dataFile("rfc3665_invite_f5_bye.sip")), 2);
    ASSERT_EQ(parse(byeOk, dataFile("rfc3665_invite_f6_200.sip")), 2);

    // The offer and the answer are SDP bodies of exactly their Content-Length.
    ASSERT_NE(invite->getContent(), nullptr);
    EXPECT_EQ((int)invite->getContent()->getContentType(), ContentType::SDP);
    EXPECT_EQ((int)invite->getContent()->getMediaType(), MediaType::APPLICATION);
    // The announced length is checked against the octets that really follow the empty line in the
    // file.
    EXPECT_EQ(invite->getContentLength(), (long)bodyOf(dataFile("rfc3665_invite_f1.sip")).size());
    EXPECT_EQ((int)ok->getContent()->getContentType(), ContentType::SDP);

    EXPECT_EQ(ringing->getStatusCode(), 180);
    EXPECT_STREQ(ringing->getReasonPhrase(), "Ringing");
    EXPECT_EQ(ringing->getVersion(), 2);
    // A response without a body has a null content and not an empty one, so callers must test the
    // pointer.
    EXPECT_EQ(ringing->getContent(), nullptr);

    // Both sides see one dialog: UAS side of the ACK, UAC side of the 200.
    std::string uasId = (char const*)ack->getDialogId(0);
    // The text is copied into a std::string, so the comparison below does not depend on the
    // message keeping it.
    std::string uacId = (char const*)ok->getDialogId(1);
    // With 0 the id is the Call-ID, the From tag 9fxced76sl and the To tag 8321234356 in a row.
    EXPECT_EQ(uasId, "3848276298220188511@atlanta.example.com9fxced76sl8321234356");
    // With 1 the two tags change places: the To tag comes before the From tag. The two ids of one
    // dialog therefore differ as texts.
    EXPECT_EQ(uacId, "3848276298220188511@atlanta.example.com83212343569fxced76sl");

    EXPECT_EQ((int)ack->getMethod(), Method::ACK);
    EXPECT_EQ((int)ack->getCSeqHeader(0)->getMethod(), Method::ACK);
    EXPECT_EQ((int)bye->getMethod(), Method::BYE);
    string8 key;
    // The key is handed back through the argument, and the return value says whether there is one.
    // For this request it is the branch of its Via.
    ASSERT_TRUE(bye.getTransactionKey(key));
    EXPECT_STREQ(key, "z9hG4bKnashds7");
    EXPECT_EQ(byeOk->getStatusCode(), 200);
}

TEST(MessageCorpus, Rfc3665CancelFlow) {
    Message cancel, cancelOk, terminated;
    ASSERT_EQ(parse(cancel, dataFile("rfc3665_cancel_f1.sip")), 2);
    ASSERT_EQ(parse(cancelOk, dataFile("rfc3665_cancel_f2_200.sip")), 2);
    ASSERT_EQ(parse(terminated, dataFile("rfc3665_cancel_f3_487.sip")), 2);
    EXPECT_EQ((int)cancel->getMethod(), Method::CANCEL);
    // The 200 belongs to the CANCEL and the 487 below to the INVITE. With the same branch on both
    // requests, the method in CSeq is what tells the two answers apart.
    EXPECT_EQ((int)cancelOk->getCSeqHeader(0)->getMethod(), Method::CANCEL);
    EXPECT_EQ(terminated->getStatusCode(), 487);
    EXPECT_STREQ(terminated->getReasonPhrase(), "Request Terminated");
    EXPECT_EQ((int)terminated->getCSeqHeader(0)->getMethod(), Method::INVITE);
    // The CANCEL carries the branch of the INVITE it cancels.
    string8 key;
    ASSERT_TRUE(cancel.getTransactionKey(key));
    EXPECT_STREQ(key, "z9hG4bK74bf9");
}

// ---- start lines and the parse rules

namespace {
// A null logged text means that the log is not looked at, not that it must be empty.
struct ParseCase {
    char const* what;
    char const* text;  // "\n" is CR LF
    int result;
    char const* logged;  // a log line that must appear, or null
};
} // namespace

TEST(MessageParse, StartLinesBodiesAndFailures) {
    // A status code is exactly three digits from 100 to 699 with a blank behind it, so 99, 1800,
    // 700 and "200OK" fail. In the rows with a short body Content-Length says 20 and "twelve
    // bytes" has 12 octets, which fails for datagrams and streams alike. A missing body is refused
    // for the stream response but accepted for the stream request.
    ParseCase const cases[] = {
        {"status line", "SIP/2.0 180 Ringing\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nCall-ID: a\n\n", 2, nullptr},
        {"request line", "INVITE sip:bob@biloxi.com SIP/2.0\nCall-ID: a\n\n", 2, nullptr},
        {"keep-alive line ends before the start line", "\n\n  \nOPTIONS sip:a@b SIP/2.0\nCall-ID: a\n\n", 2, nullptr},
        {"version 3.0", "INVITE sip:bob@biloxi.com SIP/3.0\n\n", 0, "Expected Sip version SIP/2.0"},
        {"lower-case version is no status line", "sip/2.0 200 OK\n\n", 0, nullptr},
        {"status line without a code", "SIP/2.0 OK\n\n", 0, "Expected Status code"},
        {"two-digit code", "SIP/2.0 99 Odd\n\n", 0, "Expected Status code"},
        {"four-digit code", "SIP/2.0 1800 Ringing\n\n", 0, "Expected Status code"},
        {"code above 699", "SIP/2.0 700 Odd\n\n", 0, "Expected Status code"},
        {"code glued to text", "SIP/2.0 200OK\n\n", 0, "Expected Status code"},
        {"header line without colon", "OPTIONS sip:a@b SIP/2.0\nCall-ID a\n\n", 0, "Expected ':'"},
        {"header value that fails though its line ends", "OPTIONS sip:a@b SIP/2.0\nCall-ID: \nTo: <sip:a@b>\n\n", 0,
         "Header not parsed correctly"},
        {"no empty line", "OPTIONS sip:a@b SIP/2.0\nCall-ID: a\n", 0, nullptr},
        {"stream response with Content-Type and no body",
         "SIP/2.0 200 OK\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\nContent-Type: application/sdp\n\n", 0,
         "Missing content body"},
        {"stream request of the same shape is complete",
         "INFO sip:a@b SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\nContent-Type: application/sdp\n\n", 2, nullptr},
        {"datagram request with a body shorter than its Content-Length",
         "MESSAGE sip:a@b SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nContent-Type: text/plain\nContent-Length: 20\n\n"
         "twelve bytes",
         0, "Content length wrong"},
        {"stream request with a body shorter than its Content-Length",
         "MESSAGE sip:a@b SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\nContent-Type: text/plain\nContent-Length: 20\n\n"
         "twelve bytes",
         0, "Content length wrong"},
        {"datagram response with a body shorter than its Content-Length",
         "SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nContent-Length: 20\n\ntwelve bytes", 0,
         "Content length wrong"},
        {"Content-Length too large for its field", "OPTIONS sip:a@b SIP/2.0\nContent-Length: 99999999999\n\n", 0,
         "Header not parsed correctly"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture for each case, made before the parse, so that a line logged for an earlier row
        // cannot satisfy this one.
        LogCapture log;
        Message m;
        // crlf changes the whole text, bodies included, which is harmless here because no body in
        // the table holds a line break.
        EXPECT_EQ(parse(m, crlf(c.text)), c.result);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

// A request read as received keeps its answer: a header that cannot be read is passed over and
// named, the rest read as it stands; a copy names it too. The headers an answer is made of, the
// body's length and every header of a response still fail the message.
TEST(MessageParse, ReceivedRequestsPassOverAnUnreadableHeader) {
    // Holds the headers that an answer copies or needs: Via, From, To, Call-ID and CSeq. It ends
    // after a complete line, so a case can add headers and has to add the empty line itself.
    std::string const head = "NOTIFY sip:a@b SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:b@h>;tag=1\n"
                             "To: <sip:a@b>;tag=2\nCall-ID: c1\nCSeq: 3 NOTIFY\n";
    struct Case {
        char const* what;
        std::string text;
        int result;
        // The name expected from getUnreadableHeader, or null both for a message that reads fully
        // and for one that is refused.
        char const* unreadable;
    } const cases[] = {
        {"Expires that is no number", head + "Expires: soon\nEvent: refer\n\n", 2, "Expires"},
        {"two broken headers name the first", head + "Expires: soon\nMin-Expires: x\nEvent: refer\n\n", 2, "Expires"},
        {"a broken Content-Type leaves the body unread",
         head + "Content-Type: /\nEvent: refer\nContent-Length: 4\n\nabcd", 2, "Content-Type"},
        {"every header read", head + "Event: refer\n\n", 2, nullptr},
        {"a broken CSeq", "NOTIFY sip:a@b SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nCSeq: three NOTIFY\n\n", 0, nullptr},
        {"a broken Via", "NOTIFY sip:a@b SIP/2.0\nVia: SIP/2.0/\nCall-ID: c1\n\n", 0, nullptr},
        {"a broken Content-Length", head + "Content-Length: many\n\n", 0, nullptr},
        {"a response", "SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nExpires: soon\n\n", 0, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const text = crlf(c.text);
        Message strict;
        // Parse makes no exceptions: where ParseReceived passes over a header and returns 2, Parse
        // returns 0. In the other rows both must give the same result.
        EXPECT_EQ(strict.Parse(text.data(), long(text.size())), c.unreadable ? 0 : c.result);
        Message m;
        ASSERT_EQ(m.ParseReceived(text.data(), long(text.size())), c.result);
        // After a refusal there are no fields worth checking.
        if (c.result != 2)
            continue;
        if (c.unreadable == nullptr) {
            EXPECT_EQ(m->getUnreadableHeader(), nullptr);
            continue;
        }
        ASSERT_NE(m->getUnreadableHeader(), nullptr);
        EXPECT_STREQ(m->getUnreadableHeader(), c.unreadable);
        // The header that was passed over must leave no half-read object in the list. In the
        // Content-Type row the count is 0 because that message has no Expires.
        EXPECT_EQ(m->getHeaderCount(Header::EXPIRES), 0);
        // Event stands after the broken header in these messages, so finding it shows that reading
        // went on at the right line.
        ASSERT_NE(m->getEventHeader(0), nullptr);
        EXPECT_STREQ(m->getEventHeader(0)->getEventType(), "refer");
        EXPECT_STREQ(m->getCallIdHeader(0)->getCallId(), "c1");
        // The copy must carry the name of the unreadable header as well, because it may be the
        // copy that the answer is made from.
        Message copy(m->clone());
        // clone hands over a reference of its own besides the one the handle takes. Giving it up
        // here leaves the handle as sole owner, so the block is freed together with it.
        copy.get()->Free();
        ASSERT_NE(copy->getUnreadableHeader(), nullptr);
        EXPECT_STREQ(copy->getUnreadableHeader(), c.unreadable);
    }
    // The next message read into the same block starts with nothing unreadable.
    Message reused;
    // Both texts share the head; the clean one just ends it with the empty line.
    std::string const broken = crlf(head + "Expires: soon\n\n"), clean = crlf(head + "\n");
    ASSERT_EQ(reused.ParseReceived(broken.data(), long(broken.size())), 2);
    // Clear has to come between the two parses: it empties the block that the handle keeps, the
    // note about the unreadable header included.
    reused->Clear();
    ASSERT_EQ(reused.ParseReceived(clean.data(), long(clean.size())), 2);
    EXPECT_EQ(reused->getUnreadableHeader(), nullptr);
}

TEST(MessageParse, HeaderNameLengthLimit) {
    // 53 characters are a name; 54 fail the message.
    Message fits, tooLong;
    // The name is made of one letter repeated, so its length alone decides. The text is a complete
    // request otherwise.
    EXPECT_EQ(parse(fits, "OPTIONS sip:a@b SIP/2.0\r\n" + std::string(53, 'a') + ": v\r\n\r\n"), 2);
    // Found by its full name, which shows that nothing was cut off at the limit.
    EXPECT_NE(fits->getExtensionHeader(std::string(53, 'a').c_str(), 0), nullptr);
    LogCapture log;
    // One character more fails the whole message and not just this header.
    EXPECT_EQ(parse(tooLong, "OPTIONS sip:a@b SIP/2.0\r\n" + std::string(54, 'a') + ": v\r\n\r\n"), 0);
    EXPECT_TRUE(log.contains("Fast HashBuffer too small"));
}

TEST(MessageParse, ResponseAndRequestStartLineFields) {
    Message r;
    ASSERT_EQ(parse(r, crlf("SIP/2.0 180 Ringing\nCall-ID: a\n\n")), 2);
    // The two questions are asked separately because an empty message may answer no to both.
    EXPECT_TRUE(r.isResponse());
    EXPECT_FALSE(r.isRequest());
    EXPECT_EQ(r->getStatusCode(), 180);
    EXPECT_STREQ(r->getReasonPhrase(), "Ringing");
    EXPECT_EQ(r->getVersion(), 2);

    Message q;
    ASSERT_EQ(parse(q, crlf("INVITE sip:bob@biloxi.com SIP/2.0\nCall-ID: a\n\n")), 2);
    EXPECT_TRUE(q.isRequest());
    EXPECT_FALSE(q.isResponse());
    EXPECT_EQ((int)q->getMethod(), Method::INVITE);
    EXPECT_STREQ(q->getRequestURI()->getHost(), "biloxi.com");
    EXPECT_STREQ(q->getRequestURI()->getUser(), "bob");
}

// A method outside the table is an extension method: the request parses, keeps its
// token and is written back with it (a user agent answers it with 405 or 501).
TEST(MessageParse, ExtensionMethodsAreKept) {
    // The spellings are chosen close to a known method: INVITEX begins with one, and "invite"
    // differs in case, which matters as SIP methods are case-sensitive.
    struct {
        char const* token;
    } const cases[] = {{"FOOBAR"}, {"INVITEX"}, {"invite"}, {"X-CUSTOM.1"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.token);
        std::string text = std::string(c.token) + " sip:bob@biloxi.com SIP/2.0\r\nCall-ID: a\r\n\r\n";
        Message m;
        ASSERT_EQ(parse(m, text), 2);
        EXPECT_TRUE(m.isRequest());
        // The enumerator says no more than that the method is outside the table; the name has to
        // be asked for with getMethodName.
        EXPECT_EQ((int)m->getMethod(), Method::UNKNOWN);
        EXPECT_STREQ(m->getMethodName(), c.token);
        // rfind with a start position of 0 can match at the very beginning or not at all, so this
        // asks whether the built text starts with the request line.
        EXPECT_EQ(build(m).rfind(std::string(c.token) + " sip:bob@biloxi.com SIP/2.0\r\n", 0), 0u);
    }
    Message file;
    ASSERT_EQ(parse(file, dataFile("extension_method.sip")), 2);
    EXPECT_STREQ(file->getMethodName(), "FOOBAR");
}

TEST(MessageParse, HeaderNamesAnyCaseCompactAndUnknown) {
    Message m;
    // The one-letter names are compact forms. They are mixed with long names and odd case to show
    // that the spelling makes no difference to where a header ends up.
    ASSERT_EQ(parse(m, crlf("OPTIONS sip:a@b SIP/2.0\n"
                            "v: SIP/2.0/UDP h1;branch=z9hG4bK1\nVIA: SIP/2.0/UDP h2;branch=z9hG4bK2\n"
                            "i: cid\nf: <sip:a@b>;tag=1\nt: <sip:c@d>\nm: <sip:a@h>\n"
                            "k: timer\nr: <sip:e@f>\nb: <sip:g@h>\no: presence\nl: 0\n"
                            "X-Thing:   one   two\nx-thing: three\n\n")),
              2);
    // "v" and "VIA" land in one list, in the order they were read.
    EXPECT_EQ(m->getHeaderCount(Header::VIA), 2);
    EXPECT_STREQ(m->getCallIdHeader(0)->getCallId(), "cid");
    EXPECT_STREQ(m->getFromHeader(0)->getTag(), "1");
    EXPECT_NE(m->getToHeader(0), nullptr);
    EXPECT_NE(m->getContactHeader(0), nullptr);
    ASSERT_NE(m->getSupportedHeader(0), nullptr);
    EXPECT_TRUE(m->getSupportedHeader(0)->getOptionTag().has(19));
    ASSERT_NE(m->getReferToHeader(0), nullptr);
    // The host of <sip:e@f>, read through the compact name r.
    EXPECT_STREQ(m->getReferToHeader(0)->getHost(), "f");
    EXPECT_NE(m->getReferredByHeader(0), nullptr);
    EXPECT_STREQ(m->getEventHeader(0)->getEventType(), "presence");
    EXPECT_EQ(m->getHeaderCount(Header::EXTENSION), 2);
    ExtensionHeader* x = m->getExtensionHeader("X-THING", 0);
    ASSERT_NE(x, nullptr);
    // The name is stored in lower case although the first line wrote X-Thing, and the lookup
    // accepts another case again.
    EXPECT_STREQ(x->getName(), "x-thing");
    // Blanks before the value are dropped and a run of blanks inside it shrinks to one, so "  one
    // two" gives "one two".
    EXPECT_STREQ(x->getValue(), "one two");
    // The index counts among headers with this name: 0 and 1 are the two lines, and 2 is past the
    // end and gives null.
    EXPECT_STREQ(m->getExtensionHeader("x-Thing", 1)->getValue(), "three");
    EXPECT_EQ(m->getExtensionHeader("x-thing", 2), nullptr);
    // Extension headers come last, under the name they were read with.
    std::string out = build(m);
    EXPECT_NE(out.find("x-thing: one two\r\nx-thing: three\r\nContent-Length:"), std::string::npos) << out;
    // One call removes both headers of that name. The 1 reports success and is not the number
    // removed.
    EXPECT_EQ(m->removeExtensionHeader("X-Thing"), 1);
    EXPECT_EQ(m->getHeaderCount(Header::EXTENSION), 0);
}

// Known names are matched whole, in any case, whatever their length against the 8-byte
// words they are compared in; a name one byte off is an extension header.
TEST(MessageParse, HeaderNamesMatchWholeInAnyCase) {
    // Pairs of a known name and one that is a character longer, shorter or different. A comparison
    // that looked at whole words alone, or that skipped the last few bytes, would take one for the
    // other.
    struct Case {
        char const* line;
        Header::Type type;
    } const cases[] = {
        {"Max-Forwards: 70", Header::MAX_FORWARDS},
        {"mAX-fORWARDS: 70", Header::MAX_FORWARDS},
        {"Max-Forward: 70", Header::EXTENSION},
        {"Max-Forwardss: 70", Header::EXTENSION},
        {"Expires: 5", Header::EXPIRES},          // 7 bytes
        {"Expiresx: 5", Header::EXTENSION},       // 8 bytes
        {"Content-Length: 0", Header::CONTENT_LENGTH},
        {"Content-Lengtx: 0", Header::EXTENSION},
        {"SUBSCRIPTION-STATE: active", Header::SUBSCRIPTION_STATE},
        {"Subscription-Statf: active", Header::EXTENSION},
        {"P-Charging-Function-Addresses: ccf=1.2.3.4", Header::P_CHARGING_FUNCTION_ADDRESSES},
        {"P-Charging-Function-AddresseS: ccf=1.2.3.4", Header::P_CHARGING_FUNCTION_ADDRESSES},
        {"P-Charging-Function-Addresse: ccf=1.2.3.4", Header::EXTENSION},
        {"L: 0", Header::CONTENT_LENGTH},
        {"Lx: 0", Header::EXTENSION},
        // Around sixteen bytes, the longest names found by two words at once.
        {"Accept-Encoding: gzip", Header::ACCEPT_ENCODING},     // 15 bytes
        {"content-language: en", Header::CONTENT_LANGUAGE},     // 16 bytes
        {"Content-Languagf: en", Header::EXTENSION},
        {"Content-Languag: en", Header::EXTENSION},
        {"Content-Languages: en", Header::EXTENSION},
        {"WWW-AUTHENTICATE: Basic realm=\"r\"", Header::WWW_AUTHENTICATE},
        {"P-Charging-Vector: icid-value=1", Header::P_CHARGING_VECTOR},  // 17 bytes
        {"P-Charging-Vectos: icid-value=1", Header::EXTENSION},
        {"Contact_: x", Header::EXTENSION},
        {"Via.: x", Header::EXTENSION},
    };
    for (Case const& c : cases) {
        Message m;
        // The near misses must parse as well, since an unknown name makes an extension header and
        // not an error.
        ASSERT_EQ(parse(m, crlf(std::string("OPTIONS sip:a@b SIP/2.0\n") + c.line + "\n\n")), 2) << c.line;
        // Counting by type shows where the line went; "Max-Forward: 70" has to be counted as an
        // extension.
        EXPECT_EQ(m->getHeaderCount(c.type), 1) << c.line;
    }
    // Every name of the table, long and compact, in either case, is its own header, also
    // when the line ends the input a few bytes after the name.
    for (int t = 1; t < Header::EXTENSION; ++t) {
        for (char const* name : {Header::sHeaderName[t].mLongName, Header::sHeaderName[t].mCompactName}) {
            // Not every header has both forms, so a null or empty name is skipped.
            if (!name || !*name) continue;
            // Once as the table has it and once with the case of each letter turned round, for
            // example "Via" and "vIA".
            for (std::string spelled : {std::string(name), flipCase(name)}) {
                SCOPED_TRACE(spelled);
                // The second tail puts 40 octets behind the empty line, so the same name is read
                // once close to the end of the input and once with plenty of room behind it.
                for (std::string tail : {std::string("\n\n"), std::string("\n\n") + std::string(40, 'x')}) {
                    Message m;
                    LogCapture log;
                    // The value 0 suits some headers and not others, so both outcomes are possible
                    // and handled below.
                    int r = parse(m, crlf("OPTIONS sip:a@b SIP/2.0\n" + spelled + ": 0" + tail));
                    if (r == 2) {
                        // The two counts together say that the name was recognised: the header is
                        // in its own list and was not taken for an extension as well.
                        EXPECT_EQ(m->getHeaderCount((Header::Type)t), 1);
                        EXPECT_EQ(m->getHeaderCount(Header::EXTENSION), 0);
                    } else {
                        // The value does not suit the header: its own reader refused it.
                        EXPECT_TRUE(log.contains(Header::getLongName(t).toString())) << t;
                    }
                }
            }
        }
    }
    // A name that ends the input exactly is read without looking past it, and fails.
    for (std::string text : {"OPTIONS sip:a@b SIP/2.0\r\nContent-Length", "OPTIONS sip:a@b SIP/2.0\r\nl"}) {
        // A heap block of exactly the text's size. A std::string keeps a terminating zero behind
        // its text, which would hide a read one byte too far from a memory checker.
        std::unique_ptr<char[]> exact(new char[text.size()]);
        // No terminator is copied; the parser has nothing but the length to go by.
        std::memcpy(exact.get(), text.data(), text.size());
        Message m;
        EXPECT_EQ(m.Parse(exact.get(), (long)text.size()), 0) << text;
    }
}

TEST(MessageParse, DatagramBodiesFollowTheOctetsLeft) {
    std::string body(120, 'x');
    Message noLength;
    // The body is added after crlf has run, so its octets go in unchanged. Without Content-Length
    // the size is what is left of the datagram, 120 octets.
    ASSERT_EQ(parse(noLength, crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nContent-Type: text/plain\n\n") + body), 2);
    ASSERT_NE(noLength->getContent(), nullptr);
    EXPECT_EQ(noLength->getContent()->getContentLength(), 120);

    // Octets beyond the Content-Length of a datagram are not part of the message.
    Message longer;
    // Content-Length says 10 and 12 octets follow.
    ASSERT_EQ(parse(longer, crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nContent-Type: text/plain\n"
                                 "Content-Length: 10\n\n") + "0123456789AB"),
              2);
    ASSERT_NE(longer->getContent(), nullptr);
    EXPECT_EQ(longer->getContent()->getContentLength(), 10);
    // The last two octets, "AB", must not come back when the message is written either.
    EXPECT_EQ(bodyOf(build(longer)), "0123456789");

    // A request without Content-Length gets no body.
    Message request;
    // The 120 octets behind the head are ignored, and the parse still counts as complete.
    ASSERT_EQ(parse(request, crlf("OPTIONS sip:a@b SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\n\n") + body), 2);
    EXPECT_EQ(request->getContent(), nullptr);
}

// A head line read alone, as a stream's framing reads it ahead of the parse, says what the parse
// of a message holding that line takes it for: a Content-Length in any spelling with its size, a
// value the parse refuses, or another header.
TEST(MessageParse, ContentLengthLineReadAloneAsTheParseReadsIt) {
    struct Case {
        char const* line;  // without its last line break
        int read;          // 1 a Content-Length of that size, 0 another header, -1 refused
        // Looked at when read is 1 or 0: the rows for other headers hold 0, which the message
        // check below uses.
        long size;
    } const cases[] = {
        {"Content-Length: 5", 1, 5},     {"content-length: 5", 1, 5},    {"CONTENT-LENGTH: 5", 1, 5},
        {"l: 5", 1, 5},                  {"L:5", 1, 5},                  {"Content-Length : 5", 1, 5},
        {"Content-Length\t:\t5 \t", 1, 5}, {"Content-Length:\r\n 5", 1, 5}, {"Content-Length: 0005", 1, 5},
        {"Content-Length: 2147483647", 1, 2147483647},
        {"Content-Length:", -1, 0},      {"Content-Length: x", -1, 0},   {"Content-Length: 5 5", -1, 0},
        {"Content-Length: -5", -1, 0},   {"Content-Length: 2147483648", -1, 0},
        {"Content-Length: 99999999999999999999", -1, 0},               {"Content-Length 5", -1, 0},
        {"Content-Length: 5\r\n\tX: y", -1, 0},
        {"Content-Lengths: 5", 0, 0},    {"Subject: Content-Length: 5", 0, 0},
        {"Subject: a\r\n Content-Length: 5", 0, 0},                   {"X-Content-Length: 5", 0, 0},
    };
    // A line break followed by a blank continues the same header. So "Content-Length: 5\r\n\tX: y"
    // has the value "5 X: y" and is refused, while "Subject: a\r\n Content-Length: 5" is all
    // Subject. The largest size accepted is 2147483647, and one more is refused.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        // Starts at a value that no row expects, so a call that returns 1 without setting the size
        // is noticed.
        long size = -2;
        EXPECT_EQ(_Message::readContentLength(c.line, (long)std::strlen(c.line), size), c.read);
        // The size is compared when a length was read; for the other two results the argument is
        // left out of account.
        if (c.read == 1) EXPECT_EQ(size, c.size);
        // The parse of a message with that line takes it the same way (a line of another header
        // followed by a Content-Length of 0, which the stream needs).
        std::string text = "MESSAGE sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\r\n"
                           "Content-Type: text/plain\r\n" +
                           std::string(c.line) + (c.read == 0 ? "\r\nContent-Length: 0" : "") + "\r\n\r\n" +
                           std::string(c.read == 1 ? (size_t)std::min(c.size, 5L) : 0, 'x');
        // The body built above has at most 5 octets. The row with 2147483647 therefore gets far
        // fewer than it announces, and neither branch below checks its result.
        Message m;
        const int parsed = parse(m, text);
        // A line that is refused when read alone must fail the whole message too.
        if (c.read < 0) {
            EXPECT_EQ(parsed, 0);
        } else if (c.size <= 5) {
            // For a row with another header the added "Content-Length: 0" is what counts, and it
            // matches that row's size of 0.
            ASSERT_EQ(parsed, 2);
            EXPECT_EQ(m->getContentLength(), c.size);
        }
    }
}

TEST(MessageParse, LargeMessageGrowsTheStore) {
    // CSeq and Call-ID stand before the long list, so they are read while the store is still small
    // and must be intact after it has grown.
    std::string text = "OPTIONS sip:a@b SIP/2.0\r\nCSeq: 7 INVITE\r\nCall-ID: second\r\n";
    // With its line end a Via line has 52 to 56 octets, about 22000 for all 400.
    for (int i = 0; i < 400; ++i) text += "Via: SIP/2.0/UDP host" + std::to_string(i) + ".example.com;branch=z9hG4bK" + std::to_string(i) + "\r\n";
    text += "\r\n";
    // Guards the point of the test: a shorter text might fit without the store having to grow.
    ASSERT_GT(text.size(), 20480u);
    Message m;
    ASSERT_EQ(parse(m, text), 2);
    EXPECT_EQ(m->getHeaderCount(Header::VIA), 400);
    // The last of the list, with its text still the right one.
    EXPECT_STREQ(m->getViaHeader(399)->getHost(), "host399.example.com");
    EXPECT_EQ(m->getHeaderCount(Header::CSEQ), 1);
    EXPECT_EQ(m->getCSeqHeader(0)->getSequenceNumber(), 7u);
    // The CSeq method is kept as received, although the start line says OPTIONS: the parse does
    // not compare the two.
    EXPECT_EQ((int)m->getCSeqHeader(0)->getMethod(), Method::INVITE);
    EXPECT_EQ(m->getHeaderCount(Header::CALL_ID), 1);
    EXPECT_STREQ(m->getCallIdHeader(0)->getCallId(), "second");
}

// ---- building

TEST(MessageBuild, StartLinesHeaderOrderAndContentLength) {
    Message r;
    r->setStatusCode(200, "OK");
    // A message without a single header still gets its Content-Length line.
    EXPECT_EQ(build(r), "SIP/2.0 200 OK\r\nContent-Length:     0\r\n\r\n");
    Message bare;
    // With an empty reason phrase the line ends right after the code, without a trailing blank.
    bare->setStatusCode(200, string8());
    EXPECT_EQ(build(bare).rfind("SIP/2.0 200\r\n", 0), 0u);

    Message q;
    q->setMethod(Method::INVITE);
    q->getRequestURI()->setURI("sip:bob@biloxi.com");
    ViaHeader* v1 = q->createViaHeader();
    v1->setBranch("z9hG4bK1");
    v1->getSentBy().setHost("h1");
    FromHeader* from = q->createFromHeader();
    // No display name is given, so the address is written without quotes, unlike "Bob" below.
    from->setAddress("sip:alice@atlanta.com", Scheme::SIP, nullptr);
    from->setTag("ft");
    ToHeader* to = q->createToHeader();
    to->setAddress("sip:bob@biloxi.com", Scheme::SIP, "Bob");
    // Created after From and To, but written directly behind the first Via, because the list of
    // its type decides the place.
    ViaHeader* v2 = q->createViaHeader();
    v2->setBranch("z9hG4bK2");
    v2->getSentBy().setHost("h2");
    q->createExtensionHeader("X-Late")->setValue("1");
    // A Content-Type header without a body: the expected text has no such line, since the type is
    // written from the body and there is none yet.
    q->createContentTypeHeader()->setMediaType(MediaType::APPLICATION, ContentType::SDP);
    std::string out = build(q);
    // The order is that of the header types, with the extension header behind the known ones and
    // Content-Length at the end. The transport was not set and shows as NONE.
    EXPECT_EQ(out,
              "INVITE sip:bob@biloxi.com SIP/2.0\r\n"
              "From: <sip:alice@atlanta.com>;tag=ft\r\n"
              "To: \"Bob\" <sip:bob@biloxi.com>\r\n"
              "Via: SIP/2.0/NONE h1;branch=z9hG4bK1\r\n"
              "Via: SIP/2.0/NONE h2;branch=z9hG4bK2\r\n"
              "X-Late: 1\r\n"
              "Content-Length:     0\r\n\r\n");

    // A 12-byte body: three spaces and 12, then the octets.
    q->createUnknownContent("text/plain", 12, "hello, world");
    // The type is now that of the new body. The application/sdp set on the header earlier does not
    // appear in the text searched for.
    out = build(q);
    EXPECT_NE(out.find("Content-Type: text/plain\r\nContent-Length:    12\r\n\r\nhello, world"), std::string::npos) << out;
    // Building changes nothing: twice gives the same text.
    EXPECT_EQ(build(q), out);
}

// A generic parameter's value read from a quoted string comes back quoted, so that
// blanks, ';' and '<' inside it stay part of the value; bare values stay bare.
TEST(MessageBuild, QuotedParameterValuesStayQuoted) {
    Message m;
    // Three quoted values and one bare one: the instance id holds '<' and '>', x holds a blank and
    // a ';', and y is a plain word.
    ASSERT_EQ(parse(m, crlf("REGISTER sip:b SIP/2.0\n"
                            "Contact: <sip:a@h>;+sip.instance=\"<urn:uuid:1-2>\";reg-id=1\n"
                            "From: <sip:a@b>;tag=1;x=\"a b;c\";y=\"plain\"\n"
                            "To: <sip:a@b>\n\n")),
              2);
    std::string out = build(m);
    EXPECT_NE(out.find(";+sip.instance=\"<urn:uuid:1-2>\""), std::string::npos) << out;
    EXPECT_NE(out.find(";reg-id=1"), std::string::npos) << out;
    EXPECT_NE(out.find(";x=\"a b;c\""), std::string::npos) << out;
    // The value of y was received in quotes and is written without them: it holds nothing that
    // would end it early, unlike x and the instance id.
    EXPECT_NE(out.find(";y=plain"), std::string::npos) << out;
    // Parsed again, the rebuilt text gives the same text.
    Message again;
    // Reading the built text again shows that the ';' inside x did not split it into two
    // parameters.
    ASSERT_EQ(parse(again, out), 2);
    EXPECT_EQ(build(again), out);
}

TEST(MessageBuild, ReportsFailureInsteadOfCutting) {
    Message m;
    ASSERT_EQ(parse(m, dataFile("rfc3665_invite_f1.sip")), 2);
    char small[64];
    // The builder works on the local array, and setNoGrow below keeps it from moving to a larger
    // one. With 64 bytes the message cannot fit.
    Builder b(small, sizeof small);
    b.setNoGrow(true);
    EXPECT_EQ(m->Build(&b), 0);
    // What had been written before the room ran out is taken back, so a caller cannot send half a
    // message by mistake.
    EXPECT_EQ(b.getLength(), 0);

    // What the builder held before stays as it was, whether the message fits or not.
    char room[400];
    Builder held(room, sizeof room);
    held.setNoGrow(true);
    held.Append("prefix");
    // The failed build returns to the length it started from, not to zero: "prefix" stays.
    EXPECT_EQ(m->Build(&held), 0);
    EXPECT_EQ(siptest::text(held), "prefix");
    // Without a fixed array the builder is free to grow, and the message is appended behind the
    // prefix.
    Builder grows;
    grows.Append("prefix");
    ASSERT_EQ(m->Build(&grows), 1);
    EXPECT_EQ(siptest::text(grows), "prefix" + build(m));

    // The length field holds five digits: a body of 100000 octets cannot be written.
    Message big;
    big->setMethod(Method::MESSAGE);
    big->getRequestURI()->setURI("sip:a@b");
    // 100000 needs six digits; 99999 is the largest length that five can hold.
    std::string octets(100000, 'z');
    // The store has to grow to take the body. Then the body can be created, and the failure that
    // follows comes from the build.
    big->getStore()->setNoGrow(false);
    ASSERT_NE(big->createUnknownContent("text/plain", (long)octets.size(), octets.data()), nullptr);
    Builder out;
    EXPECT_EQ(big->Build(&out), 0);
    EXPECT_EQ(out.getLength(), 0);
}

// ---- the message model

TEST(MessageModel, HeaderListsAndRemoval) {
    Message m;
    ASSERT_EQ(parse(m, dataFile("rfc3261_180.sip")), 2);
    // For reading, an index of -1 gives the first header of the list.
    EXPECT_EQ(m->getViaHeader(-1), m->getViaHeader(0));
    EXPECT_EQ(m->getViaHeader(5), nullptr);
    EXPECT_EQ(m->getHeaderCount(Header::RECORD_ROUTE), 2);
    // For removing, -1 means the whole list: the three Via headers of this message are gone after
    // one call, and 1 reports success.
    EXPECT_EQ(m->removeHeader(Header::VIA, -1), 1);
    EXPECT_EQ(m->getHeaderCount(Header::VIA), 0);
    // A list that was emptied must accept new headers again and start counting from one.
    ViaHeader* fresh = m->createViaHeader();
    EXPECT_EQ(m->getHeaderCount(Header::VIA), 1);
    EXPECT_EQ(m->getViaHeader(0), fresh);
    // Call-ID and CSeq occur once in a message, so create returns the header that is there and
    // does not add a second.
    EXPECT_EQ(m->createCallIdHeader(), m->getCallIdHeader(0));
    EXPECT_EQ(m->createCSeqHeader(), m->getCSeqHeader(0));
}

TEST(MessageModel, DialogIdentifierSides) {
    Message m;
    // From has a tag and To has none, as in the first request of a dialog. So one of the two ids
    // can be made and the other cannot.
    ASSERT_EQ(parse(m, crlf("INVITE sip:b@h SIP/2.0\nCall-ID: cid\nFrom: <sip:a@h>;tag=a\nTo: <sip:b@h>\n\n")), 2);
    {
        LogCapture log;
        Message copy = m;
        // With 1 the id has the To tag directly behind the Call-ID, and without that tag the
        // result is null.
        EXPECT_TRUE(copy->getDialogId(1).isNull());
        EXPECT_TRUE(log.contains("Local Tag missing"));
    }
    // With 0 the From tag follows the Call-ID, and a missing To tag just leaves the end off: "cid"
    // and "a" give "cida".
    EXPECT_STREQ(m->getDialogId(0), "cida");
    {
        // The server side's id is not the client side's: without a To tag there is none.
        LogCapture missing;
        EXPECT_TRUE(m->getDialogId(1).isNull());
        EXPECT_TRUE(missing.contains("Local Tag missing"));
    }
    // The hash is that of the id's text, so it can be compared with one computed from a plain
    // string.
    EXPECT_EQ(m->getDialogIdHash(0), FastHash("cida").getHash());

    // Each side keeps its own id, whichever is asked first, and a clone computes its own.
    for (int first : {0, 1}) {
        // A new message for each round, because an id that was asked for once may be kept, and the
        // order of asking is what is tested.
        Message both;
        ASSERT_EQ(parse(both, crlf("BYE sip:b@h SIP/2.0\nCall-ID: cid\nFrom: <sip:a@h>;tag=a\nTo: <sip:b@h>;tag=b\n\n")), 2);
        // Call-ID cid, From tag a, To tag b: 0 gives "cidab" and 1 gives "cidba".
        EXPECT_STREQ(both->getDialogId(first), first ? "cidba" : "cidab");
        EXPECT_STREQ(both->getDialogId(!first), first ? "cidab" : "cidba");
        // The hashes are asked for after both ids, so a hash kept for one side must not be
        // returned for the other.
        EXPECT_EQ(both->getDialogIdHash(1), FastHash("cidba").getHash());
        EXPECT_EQ(both->getDialogIdHash(0), FastHash("cidab").getHash());
        Message copy(both->clone());
        copy.get()->Free();  // the handle holds the only other reference now
        both.Delete();       // the copy's id must not point into the freed source
        ASSERT_FALSE(copy.isNull());
        EXPECT_STREQ(copy->getDialogId(1), "cidba");
    }

    LogCapture log;
    // One message lacks the Call-ID and the other the To header. Both parse completely, so whoever
    // asks for an id has to be ready for null.
    Message noCallId, noTo;
    ASSERT_EQ(parse(noCallId, crlf("BYE sip:b@h SIP/2.0\nFrom: <sip:a@h>;tag=a\nTo: <sip:b@h>;tag=b\n\n")), 2);
    ASSERT_EQ(parse(noTo, crlf("BYE sip:b@h SIP/2.0\nCall-ID: c\nFrom: <sip:a@h>;tag=a\n\n")), 2);
    EXPECT_TRUE(noCallId->getDialogId(0).isNull());
    EXPECT_TRUE(log.contains("CallId Header"));
    EXPECT_TRUE(noTo->getDialogId(0).isNull());
    EXPECT_TRUE(log.contains("To Header"));
}

TEST(MessageModel, CloneClearAndHandles) {
    Message m;
    ASSERT_EQ(parse(m, dataFile("rfc3261_200.sip")), 2);
    // Taken now because the source is deleted before the copy is compared with it.
    std::string original = build(m);
    Message copy(m->clone());
    copy.get()->Free();  // the handle holds the only other reference now
    m.Delete();          // the copy must not point into the freed source
    // Deleting through one handle must leave the copy's handle as it was.
    ASSERT_FALSE(copy.isNull());
    EXPECT_TRUE(copy.isResponse());
    EXPECT_FALSE(copy.isRequest());
    EXPECT_EQ(copy->getStatusCode(), 200);
    EXPECT_STREQ(copy->getReasonPhrase(), "OK");
    EXPECT_EQ(build(copy), original);

    // A message larger than a new block's room is copied whole: the line library keeps such a copy
    // of every INVITE and answers from its headers.
    for (const auto& [media, attribute] : {std::pair{100, 0}, std::pair{1000, 0}, std::pair{4, 40000}}) {
        std::string sdp = "v=0\r\no=evil 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
        // Two lines for each stream, with even port numbers from 4000 on: the last of 1000 has
        // 4000 + 2 * 999 = 5998.
        for (int i = 0; i < media; ++i)
            sdp += "m=audio " + std::to_string(4000 + 2 * i) + " RTP/AVP 0 96\r\na=rtpmap:96 evil/8000\r\n";
        // The three shapes reach a large size in different ways: many short lines, ten times as
        // many, or four streams with a single attribute of 40000 characters.
        sdp += "a=fmtp:96 " + std::string(size_t(attribute), 'e') + "\r\n";
        // Content-Length and the body are added outside crlf, as they have their CR LF already and
        // the length counts the octets of sdp as they stand.
        const std::string text = crlf("INVITE sip:b@h SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\nVia: SIP/2.0/UDP g\n"
                                      "Record-Route: <sip:p;lr>\nFrom: \"evil\" <sip:a@h>;tag=1\nTo: <sip:b@h>\n"
                                      "Call-ID: big\nCSeq: 1 INVITE\nContact: <sip:a@g>\nContent-Type: application/sdp\n") +
                                 "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        Message big;
        ASSERT_EQ(big.Parse(text.data(), long(text.size())), 2) << media;
        Message bigCopy(big->clone());
        bigCopy.get()->Free();
        // The counts are checked besides the text, as they go through the copied lists: two Via
        // headers received on separate lines must still be two.
        EXPECT_EQ(bigCopy->getHeaderCount(Header::VIA), 2) << media;
        EXPECT_EQ(bigCopy->getHeaderCount(Header::FROM), 1) << media;
        EXPECT_TRUE(build(bigCopy) == build(big)) << media; // (too long to print)
    }

    // Copying a handle does not copy the message: both handles refer to one object, so the Clear
    // through copy is seen through shared.
    Response shared = copy;
    copy->Clear();
    EXPECT_TRUE(shared.isEmpty());
    // A cleared message has status 0 and no content, but its version is back at 2, ready for use
    // as a new message.
    EXPECT_EQ(shared->getStatusCode(), 0);
    EXPECT_EQ(shared->getVersion(), 2);
    EXPECT_EQ(shared->getContent(), nullptr);

    Message r;
    r->setMethod(Method::OPTIONS);
    EXPECT_TRUE(r.isRequest());
    // A message is a request or a response by what was set last: a status code ends its life as a
    // request although a method was set before.
    r->setStatusCode(200, "OK");
    EXPECT_FALSE(r.isRequest());
}

TEST(MessageModel, BodiesBecomeMultipartWhenASecondOneIsAdded) {
    Message m;
    m->setMethod(Method::NOTIFY);
    m->getRequestURI()->setURI("sip:a@b");
    // The first body stands alone as the message's content. The pointer is kept to check later
    // that it is still the same object.
    SipFragContent* frag = m->createSipFragContent(200, "OK");
    ASSERT_NE(frag, nullptr);
    UnknownContent* text = m->createUnknownContent("text/plain", 2, "hi");
    ASSERT_NE(text, nullptr);
    // Exists as soon as the second body is added; no call here asks for a multipart.
    MIMEContent* mixed = m->getMIMEContent();
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->getSubContentCount(ContentType::ANY), 2);
    // The first body was moved into the multipart as it is, in first place, so the pointers handed
    // out earlier stay good.
    EXPECT_EQ(mixed->getSubContent(ContentType::ANY, 0), frag);
    EXPECT_EQ(mixed->getSubContent(ContentType::ANY, 1), text);
    // The getters look inside the multipart, so a caller need not know whether a body stands alone
    // or among others.
    EXPECT_EQ(m->getSipFragContent(), frag);
    EXPECT_EQ(m->getOtherContent(ContentType::PLAIN), text);
    // The multipart itself is not given out as other content; it is reached through
    // getMIMEContent.
    EXPECT_EQ(m->getOtherContent(ContentType::MIXED), nullptr);

    Message again;
    // The built multipart must be readable, with the status line inside the fragment found again.
    ASSERT_EQ(parse(again, build(m)), 2);
    ASSERT_NE(again->getMIMEContent(), nullptr);
    EXPECT_EQ(again->getSipFragContent()->getStatusCode(), 200);
}

TEST(MessageModel, CopyHeaderAcrossMessages) {
    Message src;
    ASSERT_EQ(parse(src, dataFile("rfc3261_180.sip")), 2);
    Message dst;
    dst->setStatusCode(100, "Trying");
    // With -1 the whole list is copied, which the count of three below confirms.
    EXPECT_NE(dst->copyHeader(src.get(), Header::VIA, -1), nullptr);
    EXPECT_NE(dst->copyHeader(src.get(), Header::FROM, 0), nullptr);
    // There is one From header, so index 3 finds nothing, returns null and adds nothing.
    EXPECT_EQ(dst->copyHeader(src.get(), Header::FROM, 3), nullptr);
    EXPECT_EQ(dst->getHeaderCount(Header::VIA), 3);
    // The source goes before the copied headers are read: their texts must belong to dst by now,
    // or the lines below would read freed memory.
    src.Delete();
    EXPECT_STREQ(dst->getViaHeader(2)->getBranch(), "z9hG4bKnashds8");
    EXPECT_STREQ(dst->getFromHeader(0)->getTag(), "1928301774");
    EXPECT_STREQ(dst->getFromHeader(0)->getDisplayName(), "Alice");
}

namespace {
// A message whose free arena holds the given byte everywhere, as a reused block's does.
Message messageOverUsedRoom(unsigned char aFill) {
    Message m;
    // The arena calls are made on the message behind the handle.
    _Message* raw = m.operator->();
    // The length before filling, to which Truncate goes back below.
    long at = raw->getLength();
    // Takes nearly the whole free room and leaves 8 bytes, so that the request stays within the
    // block.
    long room = raw->getMaxLength() - at - 8;
    void* p = raw->Allocate(room);
    // If the room is refused nothing is filled, and the message is then simply a new one.
    if (p) std::memset(p, aFill, (size_t)room);
    // Gives the room back without wiping it: the message is empty again, but what it allocates
    // next lies on the fill bytes.
    raw->Truncate(at);
    return m;
}
std::string headerText(Header* aHeader) {
    if (!aHeader) return "<none>";
    Builder b;
    aHeader->Build(b);
    return text(b);
}
} // namespace

// Header objects are made over the arena as it is: every member must be set by its
// constructor, whatever bytes a message before left there.
TEST(MessageModel, HeadersMadeOverUsedRoomStartEmpty) {
    Message clean;
    // Holds the text for type t at index t - 1, and the header created by name at the end.
    std::vector<std::string> expected;
    for (int t = 1; t <= Header::EXTENSION; ++t) expected.push_back(headerText(clean->createHeader((Header::Type)t)));
    expected.push_back(headerText(clean->createExtensionHeader("x-any")));
    // Different patterns because one value may hide a forgotten member: 0xFF bytes read as -1 in a
    // signed integer, which some fields use for "not set", and 0x01 looks like a set flag.
    for (unsigned char fill : {0xA5, 0xFF, 0x01}) {
        SCOPED_TRACE((int)fill);
        Message m = messageOverUsedRoom(fill);
        for (int t = 1; t <= Header::EXTENSION; ++t)
            EXPECT_EQ(headerText(m->createHeader((Header::Type)t)), expected[(size_t)t - 1]) << t;
        // Compared with the last entry, which was made by the same call on the clean message.
        EXPECT_EQ(headerText(m->createExtensionHeader("x-any")), expected.back());
        // The list's own count has to start at zero as well: after one Via was created it must be
        // 1, whatever the bytes below were.
        EXPECT_EQ(m->getHeaderCount(Header::VIA), 1);
    }
    // The same for headers made by the parser, where a member left unset would show as a
    // difference in the written text.
    for (char const* name : kCorpus) {
        SCOPED_TRACE(name);
        std::string in = dataFile(name);
        Message fresh;
        ASSERT_EQ(parse(fresh, in), 2);
        Message used = messageOverUsedRoom(0xA5);
        // Parsed straight into the prepared message, so that the headers come to lie on the filled
        // bytes.
        ASSERT_EQ(used->Parse(in.data(), (long)in.size()), 2);
        EXPECT_EQ(build(used), build(fresh));
    }
}

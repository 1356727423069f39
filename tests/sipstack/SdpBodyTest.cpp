// The SDP body: session, time and media descriptions, attributes and codecs, read from
// a body into the message store and written back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "SdpTestUtil.h"

using namespace com::kelvane::sip;
using sdptest::crlf;
using sdptest::Body;

namespace {
// Shared start of most bodies below. It names its origin in full because a body without an o= line
// is written with a made-up one, "o=- 0 0 IN IP6 ", and the text would then not come back as it
// was read. Line ends are bare LF here; crlf() turns them into the CR LF that the written text
// uses.
std::string const kHead = "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\n";

// Both members leave out kHead, which expectWrittenStably puts in front of each. A row therefore
// shows only the lines it is about, and a change to kHead reaches both sides of the comparison at
// once.
struct WriteCase {
    char const* in;   // after the head
    char const* out;  // as written after the head
};

// Each body is read, written as expected, and what is written reads back to the same text.
void expectWrittenStably(std::initializer_list<WriteCase> aCases) {
    // EXPECT rather than ASSERT inside the loop, so one failing row does not hide those after it;
    // the streamed c.in tells which row failed.
    for (auto const& c : aCases) {
        Body s(crlf(kHead + c.in));
        EXPECT_EQ(s.result, 1) << c.in;
        std::string once = s.build();
        EXPECT_EQ(once, crlf(kHead + c.out)) << c.in;
        // The second reading starts from the written text, not from the input, since the input may
        // hold values that are normalised once. For example "/99999999999/3" after an address is
        // first written as "/0/3", and that form must then come back unchanged.
        Body again(once);
        EXPECT_EQ(again.build(), once) << c.in;
    }
}
} // namespace

// ---- session level

TEST(SdpSession, MinimalBodyIsReadAndWrittenBackInOrder) {
    // Already in the order and form the writer uses, so input and output can be compared as one
    // string with no separate expected text.
    std::string body = crlf("v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nt=0 0\n");
    Body s(body);
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(s->getVersion(), 0);
    EXPECT_STREQ(s->getOrigin().getUsername(), "-");
    EXPECT_EQ(s->getOrigin().getSessionId(), 1);
    EXPECT_EQ(s->getOrigin().getSessionVersion(), 1);
    EXPECT_STREQ(s->getSessionName(), "-");
    ASSERT_EQ(s->getTimeDescriptionCount(), 1);
    EXPECT_EQ(s->getTimeDescription(0)->getTime().getStartTime(), 0);
    EXPECT_EQ(s.build(), body);
}

// With nothing set, Build still writes v=, o= and s=, while t=, c= and the rest appear only once
// something is stored. The blank after IP6 is where the host would stand. isEmpty() is true all
// the same, so it speaks of stored content and not of the length of the written text.
TEST(SdpSession, FreshDescriptionWritesThreeLines) {
    Message m = Message::Create(4096, _Message::SLOT_COUNT);
    SessionDescription* sdp = m->createSessionDescription();
    ASSERT_NE(sdp, nullptr);
    Builder b;
    sdp->Build(b);
    EXPECT_EQ(siptest::text(b), "v=0\r\no=- 0 0 IN IP6 \r\ns=\r\n");
    EXPECT_TRUE(sdp->isEmpty());
}

// Each body is read and written again; the second text is what must come out.
TEST(SdpSession, FieldsAreWrittenBackAsRead) {
    // Rows hold whole bodies, not text after kHead, because many leave out the o= line and expect
    // the default one in its place.
    struct Case {
        char const* in;
        // Lines are not matched one to one. "b=AS:64 CT:128" is written as two b= lines, a bare
        // "b=AS" gets the value 0, and two z= lines after a time are joined into one that holds
        // both pairs.
        char const* out;
    } const cases[] = {
        {"v=0\no=- 101 202 IN IP4 10.47.16.5\ns=-\n", "v=0\no=- 101 202 IN IP4 10.47.16.5\ns=-\n"},
        {"v=0\no=- 1 1 IN IP4 relay\ns=x\n", "v=0\no=- 1 1 IN IP4 relay\ns=x\n"},
        {"v=0\no=- 1 1 IN IP6 2001:db8::1\ns=x\n", "v=0\no=- 1 1 IN IP6 2001:db8::1\ns=x\n"},
        {"v=0\ns=x\nc=IN IP4 224.2.1.1/127/3\n", "v=0\no=- 0 0 IN IP6 \ns=x\nc=IN IP4 224.2.1.1/127/3\n"},
        {"v=0\ns=x\nc=IN IP4 224.2.1.1/127\n", "v=0\no=- 0 0 IN IP6 \ns=x\nc=IN IP4 224.2.1.1/127\n"},
        {"v=0\ns=x\nc=IN IP6 ff15::101/3\n", "v=0\no=- 0 0 IN IP6 \ns=x\nc=IN IP6 ff15::101/3\n"},
        {"v=0\ns=x\nc=IP4 10.0.0.1\n", "v=0\no=- 0 0 IN IP6 \ns=x\nc=IN IP4 10.0.0.1\n"},
        // e= and p= lines come back as they were written
        {"v=0\ns=x\ne=box (Front Desk)\ne=Front Desk <box>\np=Desk <+1 555-0100>\n",
         "v=0\no=- 0 0 IN IP6 \ns=x\ne=box (Front Desk)\ne=Front Desk <box>\np=Desk <+1 555-0100>\n"},
        {"v=0\ns=x\np=+1 555-0100\n", "v=0\no=- 0 0 IN IP6 \ns=x\np=+1 555-0100\n"},
        {"v=0\ns=x\nb=AS\nb=AS:64 CT:128\nb=X-YZ:10\nb=as:64\n",
         "v=0\no=- 0 0 IN IP6 \ns=x\nb=AS:0\nb=AS:64\nb=CT:128\nb=X-YZ:10\nb=as:64\n"},
        {"v=0\ns=x\nk=prompt\n", "v=0\no=- 0 0 IN IP6 \ns=x\nk=prompt\n"},
        {"v=0\ns=x\nk=clear:abc def\n", "v=0\no=- 0 0 IN IP6 \ns=x\nk=clear:abc def\n"},
        {"v=0\ns=x\ni=Some  text\nu=http://example.com/a\n",
         "v=0\no=- 0 0 IN IP6 \ns=x\ni=Some text\nu=http://example.com/a\n"},
        // times: typed values come back in seconds on t=, in their largest unit on r= and z=
        {"v=0\ns=x\nt=1h 2h\n", "v=0\no=- 0 0 IN IP6 \ns=x\nt=3600 7200\n"},
        {"v=0\ns=x\nt=5s 10s\n", "v=0\no=- 0 0 IN IP6 \ns=x\nt=5 10\n"},
        {"v=0\ns=x\nt=100 0\n", "v=0\no=- 0 0 IN IP6 \ns=x\nt=100 0\n"},
        {"v=0\ns=x\nt=0 0\nr=7d 1h 0 25h\nr=90 30 0 45\nr=24h 1h\nr=0d 1h\n",
         "v=0\no=- 0 0 IN IP6 \ns=x\nt=0 0\nr=7d 1h 0 25h\nr=90 30 0 45\nr=1d 1h\nr=0d 1h\n"},
        {"v=0\ns=x\nt=0 0\nz=0 -1h\nz=2882844526 0\n", "v=0\no=- 0 0 IN IP6 \ns=x\nt=0 0\nz=0 -1h 2882844526 0\n"},
        // a zone before any time is the session's; the grammar's order puts it after the times
        {"v=0\ns=x\nz=1000 -1h 2000 0\nk=clear:k\nt=0 0\n",
         "v=0\no=- 0 0 IN IP6 \ns=x\nt=0 0\nz=1000 -1h 2000 0\nk=clear:k\n"},
        // session attributes come after the times, then the media
        {"v=0\ns=x\nt=0 0\na=tool:y\na=sendrecv\n", "v=0\no=- 0 0 IN IP6 \ns=x\nt=0 0\na=sendrecv\na=tool:y\n"},
        // letters without a field are kept as written; a repeat with no time is skipped
        {"v=0\ns=x\nr=7d 1h 0\nx=1\nt=0 0\nm=audio 1 RTP/AVP 0\ny=a b  c\n",
         "v=0\no=- 0 0 IN IP6 \ns=x\nt=0 0\nx=1\nm=audio 1 RTP/AVP 0\ny=a b  c\n"},
        // no origin line: the one written for it reads back as itself
        {"v=0\nc=IN IP6 fe80::1\nm=audio 5004 RTP/AVP 0\n",
         "v=0\no=- 0 0 IN IP6 \ns=\nc=IN IP6 fe80::1\nm=audio 5004 RTP/AVP 0\n"},
    };
    // On r= the largest unit that divides a value exactly is used: 24h is 86400 seconds and comes
    // back as 1d, 25h is no whole number of days and stays 25h, and 90 is no whole number of
    // minutes and stays in plain seconds. On t= the same kind of input is written out in seconds,
    // so 1h becomes 3600.
    for (auto const& c : cases) {
        Body s(crlf(c.in));
        EXPECT_EQ(s.result, 1) << c.in;
        EXPECT_EQ(s.build(), crlf(c.out)) << c.in;
        // What we write we read back the same.
        Body again(crlf(c.out));
        // Parsing the out column makes each expected text prove itself a fixed point: it must be
        // accepted and must be written as exactly itself. A row whose out text would be normalised
        // further fails here even when the first comparison passed.
        EXPECT_EQ(again.result, 1) << c.out;
        EXPECT_EQ(again.build(), crlf(c.out)) << c.out;
    }
}

// Written text alone cannot show where a value was stored, since some lines are kept as they were
// read. This body is therefore looked at through the getters, field by field.
TEST(SdpSession, FieldValuesAreStored) {
    Body s(crlf("v=0\no=- 1 1 IN IP4 relay\ns=x\nc=IN IP6 ff15::101/3\ne=Front Desk <box>\np=Desk <+1 555-0100>\n"
               "b=AS:64 CT:128\nk=clear:abc def\n"));
    ASSERT_EQ(s.result, 1);
    // "relay" is a host name and gives no hint of a version, so the type seen here comes from the
    // IP4 token of the o= line.
    EXPECT_EQ(s->getOrigin().getAddress().getHostType(), NetAddress::IPV4);
    // After an IPv6 address the slash gives the number of addresses.
    EXPECT_STREQ(s->getConnection().getAddress(), "ff15::101");
    EXPECT_EQ(s->getConnection().getHost().getHostType(), NetAddress::IPV6);
    EXPECT_EQ(s->getConnection().getNumberOfAddresses(), 3);
    ASSERT_EQ(s->getEMailCount(), 1);
    EXPECT_STREQ(s->getEMail(0)->getAddress(), "box");
    // The text around the angle brackets is split: what is inside becomes the address, what is
    // before it the name. The blank in front of '<' is dropped for an e-mail name.
    EXPECT_STREQ(s->getEMail(0)->getName(), "Front Desk");
    ASSERT_EQ(s->getPhoneCount(), 1);
    // Unlike the e-mail name above, a phone name keeps the blank before '<'. Code that compares or
    // shows phone names has to expect it.
    EXPECT_STREQ(s->getPhone(0)->getName(), "Desk ");
    EXPECT_STREQ(s->getPhone(0)->getPhoneNumber(), "+1 555-0100");
    ASSERT_EQ(s->getBandwidthCount(), 2);
    // The lookup also accepts a name, as used with "CT" below. The L suffix keeps this argument an
    // index: a plain 0 converts to a null pointer just as readily as to a long, which can make the
    // call ambiguous.
    EXPECT_EQ((int)s->getBandwidth(0L)->getBandwidthType(), (int)Bandwidth::AS);
    EXPECT_EQ(s->getBandwidth(1L)->getBandwidth(), 128);
    EXPECT_NE(s->getBandwidth("CT"), nullptr);
    // Removal is by type name and leaves the other entries, so of AS and CT only CT remains and
    // the count goes from 2 to 1.
    s->removeBandwidth("AS");
    EXPECT_EQ(s->getBandwidthCount(), 1);
    EXPECT_STREQ(s->getKey().getKey(), "abc def");
    EXPECT_STREQ(s->getKey().getMethod(), "clear");
    // The type name is matched with its case: "TIAS" is known, "tias" becomes OTHER. toString()
    // then gives the name of the OTHER type and not the text it was made from, whereas a b=as:64
    // line read from a body is still written back as "as:64".
    EXPECT_EQ((int)Bandwidth("TIAS"), (int)Bandwidth::TIAS);
    EXPECT_STREQ(Bandwidth("tias").toString(), "OTHER");
}

TEST(SdpSession, WhereTheParseStopsOrFails) {
    // Created ahead of the bodies, because the reasons asserted below are logged while a body is
    // being parsed. The result alone would not tell one kind of refusal from another.
    siptest::LogCapture log;
    // An empty line ends the body.
    Body empty(crlf("v=0\n\no=- 1 1 IN IP4 10.0.0.1\n"));
    // Stopping at the empty line counts as success. The o= line after it is never read, which is
    // why the user name is still null in the next check.
    EXPECT_EQ(empty.result, 1);
    EXPECT_TRUE(empty->getOrigin().getUsername().isNull());
    // A letter without '=' and a line that does not start with a letter fail the body.
    EXPECT_EQ(Body(crlf("v\ns=x\n")).result, 0);
    EXPECT_TRUE(log.contains("Expected '=' to follow the field name."));
    EXPECT_EQ(Body(crlf("v=0\n1=x\n")).result, 0);
    // A lone CR at the start of a line is neither an empty line, which would end the body with
    // result 1, nor a field letter, so the body is refused.
    EXPECT_EQ(Body(crlf("v=0\n\rs=x\n")).result, 0);
    // A version other than 0 is not this format; an origin without its net and address types
    // would be written back with them made up: both refuse the body.
    EXPECT_EQ(Body(crlf("v=1\ns=x\n")).result, 0);
    EXPECT_TRUE(log.contains("Wrong version, expected 0"));
    EXPECT_EQ(Body(crlf("v=0\no=- 1 1 in ip4 10.0.0.1\ns=x\n")).result, 0);
    EXPECT_TRUE(log.contains("Expected net-type of 'IN'"));
    // A refused value of a line read to its address skips only its own line, and what it
    // stored stays.
    Body trailing(crlf("v=0\no=- 1 1 IN IP4 10.0.0.1 \ns=x\n"));
    // The blank after the host is what the parser objects to. By then the host has been stored, so
    // a log entry about a line does not mean that its field was left unset.
    EXPECT_TRUE(log.contains("Unknown characters after address, expected EOL."));
    EXPECT_STREQ(trailing->getOrigin().getAddress().getHost(), "10.0.0.1");
    // s= with nothing after it stores nothing; the line is still written.
    Body blank(crlf("v=0\ns=\n"));
    // An s= line with no text leaves the name null rather than an empty string, so callers have to
    // expect null even when the line was present.
    EXPECT_TRUE(blank->getSessionName().isNull());
    EXPECT_EQ(blank.build(), crlf("v=0\no=- 0 0 IN IP6 \ns=\n"));
    // A body without its last line end, and an empty body.
    Body last("v=0\r\ns=x");
    EXPECT_EQ(last.result, 1);
    EXPECT_STREQ(last->getSessionName(), "x");
    // The line end missing from the input is missing from the output as well: the writer does not
    // close the last line on its own here, unlike for a fresh description, whose s= line ends in
    // CR LF.
    EXPECT_EQ(last.build(), "v=0\r\no=- 0 0 IN IP6 \r\ns=x");
}

TEST(SdpSession, BodyThatDoesNotFitTheStoreFailsAndStaysEmpty) {
    std::string body = kHead + "t=0 0\nm=audio 49170 RTP/AVP 0 8 97\n";
    // The 200 lines come to 8090 characters with their CR LF (39, 40 or 41 each, by the digits of
    // i), about twice the 4096 given to the store below. The origin, time and media lines stand in
    // front of them, so there is something to undo when room runs out.
    for (int i = 0; i < 200; ++i) body += "a=x-note-" + std::to_string(i) + ":some value that takes room\n";
    Message m = Message::Create(4096, _Message::SLOT_COUNT);
    SessionDescription* sdp = m->createSessionDescription();
    ASSERT_NE(sdp, nullptr);
    // Taken after createSessionDescription, so the description itself is included. The later
    // comparison then asks that a failed parse give back all the room it took while the
    // description stays in the message.
    long before = m->getLength();
    siptest::Exact text(crlf(body));
    Parser p = text.parser();
    // The failure is all or nothing. Lines ahead of the one that ran out of room are undone too,
    // so the counts are 0, the origin is null again, and the description builds the same three
    // lines as a fresh one. A caller can go on using the object after a 0.
    EXPECT_EQ(sdp->Parse(p), 0);
    EXPECT_EQ(sdp->getMediaDescriptionCount(), 0);
    EXPECT_EQ(sdp->getTimeDescriptionCount(), 0);
    EXPECT_TRUE(sdp->getOrigin().getUsername().isNull());
    EXPECT_EQ(m->getLength(), before);
    Builder b;
    sdp->Build(b);
    EXPECT_EQ(siptest::text(b), "v=0\r\no=- 0 0 IN IP6 \r\ns=\r\n");
    // The same body fits a larger store.
    EXPECT_EQ(Body(crlf(body), 65536).result, 1);
}

TEST(SdpSession, CopyOutlivesTheSourceMessage) {
    // Mixes session fields, repeats, zones, two media sections with codecs, crypto and plain
    // attributes, and a q= line kept as raw text, so that the copy has to carry many kinds of
    // nested and listed data.
    std::string body = crlf(kHead + "c=IN IP4 192.0.2.1\nb=AS:64\nt=0 0\nr=7d 1h 0\nz=1000 -1h\na=x-s:1\n"
                                    "m=audio 49170 RTP/AVP 0 97\nc=IN IP4 192.0.2.2\na=rtpmap:97 iLBC/8000\n"
                                    "a=fmtp:97 mode=30\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\na=x-m:2\n"
                                    "m=video 51372 RTP/AVP 99\na=rtpmap:99 H264/90000\n"
                                    "a=fmtp:99 profile-level-id=42e01f;sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==\n"
                                    "q=kept line\n");
    Message target = Message::Create(32768, _Message::SLOT_COUNT);
    std::string before;
    SessionDescription* copy = nullptr;
    {
        // The source lives only inside this block. Once it closes, a pointer in the copy that
        // still led into the source's store would dangle, so Build and the getters below work only
        // if the copy owns what it refers to. The expected text is taken while the source still
        // exists.
        Body s(body);
        ASSERT_EQ(s.result, 1);
        before = s.build();
        copy = static_cast<SessionDescription*>(s->CopyTo(target.get()));
        ASSERT_NE(copy, nullptr);
    }
    Builder b;
    copy->Build(b);
    EXPECT_EQ(siptest::text(b), before);
    for (long i = 0; i < copy->getMediaDescriptionCount(); ++i) {
        // Parent links need their own check, since Build could give the right text while a media
        // description still pointed at the source's session. The same goes for each codec and its
        // media description.
        EXPECT_EQ(copy->getMediaDescription(i)->getSession(), copy);
        for (long j = 0; j < copy->getMediaDescription(i)->getCodecCount(); ++j)
            EXPECT_EQ(copy->getMediaDescription(i)->getCodec(j)->getMediaDescription(), copy->getMediaDescription(i));
    }
    // A target without room gets no copy at all.
    Body s(body);
    // 300 is far too little for this body. The null return means the caller never receives a
    // partly filled description, so the result has to be tested before use.
    Message small = Message::Create(300, _Message::SLOT_COUNT);
    EXPECT_EQ(s->CopyTo(small.get()), nullptr);
}

TEST(SdpSession, BuiltThroughTheAccessors) {
    Message m = Message::Create(8192, _Message::SLOT_COUNT);
    SessionDescription* sdp = m->createSessionDescription();
    ASSERT_NE(sdp, nullptr);
    sdp->getOrigin().setUsername("user");
    sdp->getOrigin().setSessionId(5);
    sdp->getOrigin().setSessionVersion(6);
    sdp->getOrigin().setAddressType(NetAddress::IPV4);
    sdp->getOrigin().setAddress("192.0.2.9");
    sdp->setSessionName("call");
    sdp->getConnection().setAddressType(NetAddress::IPV4);
    sdp->getConnection().setAddress("192.0.2.9");
    BandwidthField* bw = sdp->createBandwidth();
    bw->setBandwidthType(Bandwidth("AS"));
    bw->setBandwidth(384);
    // A fresh description has no time and writes no t= line; creating the entry is what brings the
    // line into the output, even with both times at 0.
    TimeDescription* t = sdp->createTimeDescription();
    t->getTime().setStartTime(0);
    t->getTime().setStopTime(0);
    MediaDescription* md = sdp->createMediaDescription();
    md->setMediaType(MediaType::AUDIO);
    md->setPort(4000);
    md->setProtocol("RTP/AVP");
    // Payload type 0 is static, so the number on the m= line is enough and no rtpmap line is
    // written for this codec.
    md->createCodec()->mapToPayloadType(0);
    Codec* ev = md->createCodec();
    // 101 has no fixed meaning, so the codec also needs the name assigned next. With the name
    // comes a clock rate: the expected line ends in "/8000" although no rate is set here.
    ev->mapToPayloadType(101);
    *ev = "telephone-event";
    ev->setFmtp("0-15");
    md->setPTime(20);
    // The order of calls does not decide the order of lines. The direction is set after the codecs
    // and the ptime but is written as the first attribute of the section.
    md->setDirection(Direction::SENDONLY);
    md->addAttribute("x-label", "main");
    EXPECT_EQ(sdp->getMediaDescriptionCount(), 1);
    Builder b;
    sdp->Build(b);
    EXPECT_EQ(siptest::text(b), crlf("v=0\no=user 5 6 IN IP4 192.0.2.9\ns=call\nc=IN IP4 192.0.2.9\nb=AS:384\nt=0 0\n"
                                     "m=audio 4000 RTP/AVP 0 101\na=sendonly\na=rtpmap:101 telephone-event/8000\n"
                                     "a=fmtp:101 0-15\na=ptime:20\na=x-label:main\n"));
}

// ---- media descriptions

TEST(SdpMedia, MediaLines) {
    // Enum values are held as int so that one table covers both the media and the protocol
    // columns. A null fmt means that getFmt() must be null, and an empty payloads list means that
    // no codec is created.
    struct Case {
        char const* line;
        int media;
        long port;
        int protocol;
        char const* protocolText;
        char const* fmt;
        std::vector<long> payloads;
        char const* written;
    } const cases[] = {
        {"m=audio 49170 RTP/AVP 0 8 97", MediaType::AUDIO, 49170, MediaField::RTP_AVP, "RTP/AVP", nullptr, {0, 8, 97},
         "m=audio 49170 RTP/AVP 0 8 97"},
        {"m=image 54111 udptl t38", MediaType::IMAGE, 54111, MediaField::UDPTL, "udptl", "t38", {},
         "m=image 54111 udptl t38"},
        {"m=video 0 RTP/XYZ 96", MediaType::VIDEO, 0, MediaField::UNKNOWN, "RTP/XYZ", nullptr, {96},
         "m=video 0 RTP/XYZ 96"},
        {"m=Audio 1 RTP/AVP 0", MediaType::OTHER, 1, MediaField::RTP_AVP, "RTP/AVP", "0", {}, "m=other 1 RTP/AVP 0"},
        {"m=audio 49170 RTP/AVP 0 foo 8", MediaType::AUDIO, 49170, MediaField::RTP_AVP, "RTP/AVP", "foo", {0, 8},
         "m=audio 49170 RTP/AVP foo 0 8"},
        {"m=video 49170/2 rtp/savpf 96 97", MediaType::VIDEO, 49170, MediaField::RTP_SAVPF, "RTP/SAVPF", nullptr,
         {96, 97}, "m=video 49170/2 RTP/SAVPF 96 97"},
        {"m=message 9 TCP/MSRP *", MediaType::MESSAGE, 9, MediaField::UNKNOWN, "TCP/MSRP", "*", {},
         "m=message 9 TCP/MSRP *"},
        {"m=text 11000 RTP/AVP 98 100", MediaType::TEXT, 11000, MediaField::RTP_AVP, "RTP/AVP", "98 100", {},
         "m=text 11000 RTP/AVP 98 100"},
    };
    // Numeric formats of audio and video become codecs; other tokens go to the format text, which
    // is written first, so "0 foo 8" comes back as "foo 0 8". Under text the numbers stay text:
    // "98 100" makes no codecs. Media names are matched with their case ("Audio" becomes OTHER and
    // is written "other"), known protocols are not ("rtp/savpf" becomes RTP/SAVPF), and an unknown
    // protocol keeps its own spelling.
    for (auto const& c : cases) {
        Body s(crlf(kHead + c.line + "\n"));
        ASSERT_EQ(s->getMediaDescriptionCount(), 1) << c.line;
        MediaDescription* m = s->getMediaDescription(0L);
        EXPECT_EQ((int)m->getMedia(), c.media) << c.line;
        // The number after the slash is kept apart from the port: "49170/2" gives port 49170, and
        // the "/2" appears again only in the written line.
        EXPECT_EQ(m->getPort(), c.port) << c.line;
        EXPECT_EQ((int)m->getProtocol(), c.protocol) << c.line;
        EXPECT_STREQ(m->getProtocolString(), c.protocolText) << c.line;
        if (c.fmt) EXPECT_STREQ(m->getFmt(), c.fmt) << c.line;
        else EXPECT_TRUE(m->getFmt().isNull()) << c.line;
        // ASSERT, because the next loop indexes the codecs by the expected list; with fewer codecs
        // than expected it would reach past the end.
        ASSERT_EQ(m->getCodecCount(), (long)c.payloads.size()) << c.line;
        for (size_t i = 0; i < c.payloads.size(); ++i) EXPECT_EQ(m->getCodec((long)i)->getPayloadType(), c.payloads[i]);
        EXPECT_EQ(s.build(), crlf(kHead + c.written + "\n")) << c.line;
    }
}

TEST(SdpMedia, SectionIsWrittenInItsOrder) {
    // The lines come in almost the reverse of the written order, so a writer that merely repeated
    // the input would fail. The i=, c=, b= and k= lines even stand after the attributes, where
    // they must still be taken as belonging to this section.
    std::string in = kHead + "t=0 0\n"
                             "m=video 51372 RTP/AVP 96\n"
                             "a=x-first:1\n"
                             "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:key\n"
                             "a=rtcp-fb:96 nack pli\n"
                             "a=orient:landscape\n"
                             "a=quality:7\n"
                             "a=framerate:29.97\n"
                             "a=maxptime:60\n"
                             "a=ptime:20\n"
                             "a=lang:en\n"
                             "a=sdplang:de\n"
                             "a=rtpmap:96 H264/90000\n"
                             "a=recvonly\n"
                             "k=prompt:\n"
                             "b=TIAS:128000\n"
                             "c=IN IP4 192.0.2.5\n"
                             "i=camera\n";
    Body s(crlf(in));
    ASSERT_EQ(s.result, 1);
    MediaDescription* m = s->getMediaDescription(0L);
    EXPECT_EQ((int)m->getDirection(), (int)Direction::RECVONLY);
    EXPECT_EQ(m->getPTime(), 20);
    EXPECT_EQ(m->getMaxPTime(), 60);
    EXPECT_EQ(m->getQuality(), 7);
    // The rate is compared as a float, with the tolerance of EXPECT_FLOAT_EQ, because 29.97 has no
    // exact binary form. The written line must nevertheless show 29.97 again.
    EXPECT_FLOAT_EQ(m->getFrameRate(), 29.97f);
    EXPECT_EQ((int)m->getOrientation(), (int)MediaDescription::LANDSCAPE);
    EXPECT_EQ(m->getCryptoCount(), 1);
    EXPECT_EQ(m->getRtcpfbCount(), 1);
    // The order is fixed by kind: information, connection, bandwidth and key, then direction,
    // rtpmap and the other attributes that have fields, with the unknown x-first last although it
    // was read first. The colon in "k=prompt:" is kept, and a key read without one is written
    // without one.
    EXPECT_EQ(s.build(), crlf(kHead + "t=0 0\n"
                                      "m=video 51372 RTP/AVP 96\n"
                                      "i=camera\n"
                                      "c=IN IP4 192.0.2.5\n"
                                      "b=TIAS:128000\n"
                                      "k=prompt:\n"
                                      "a=recvonly\n"
                                      "a=rtpmap:96 H264/90000\n"
                                      "a=lang:en\n"
                                      "a=sdplang:de\n"
                                      "a=framerate:29.97\n"
                                      "a=quality:7\n"
                                      "a=ptime:20\n"
                                      "a=maxptime:60\n"
                                      "a=orient:landscape\n"
                                      "a=rtcp-fb:96 nack pli\n"
                                      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:key\n"
                                      "a=x-first:1\n"));
}

TEST(SdpMedia, AttributeLookupsAndRemovals) {
    Body s(crlf(kHead + "m=audio 1 RTP/AVP 0\na=X-Foo:1\na=dup:1\na=dup:2\na=dup:3\nb=AS:1\nb=AS:2\n"));
    MediaDescription* m = s->getMediaDescription(0L);
    // getAttribute compares names with their case, so the lower case spelling below finds nothing.
    // findAttribute ignores case and does find the entry. The two are not interchangeable.
    EXPECT_STREQ(m->getAttribute("X-Foo"), "1");
    EXPECT_TRUE(m->getAttribute("x-foo").isNull());
    ASSERT_NE(m->findAttribute("x-foo"), nullptr);
    // Removes every entry of that name and returns how many went, here 3, which leaves only X-Foo.
    EXPECT_EQ(m->removeAttribute("dup"), 3);
    EXPECT_EQ(m->getAttributeCount(), 1);
    // In contrast to removeAttribute, this takes out the first match only: AS:1 goes, AS:2 stays
    // and moves to index 0.
    EXPECT_EQ(m->removeBandwidth("AS"), 1);
    ASSERT_EQ(m->getBandwidthCount(), 1);
    EXPECT_EQ(m->getBandwidth(0L)->getBandwidth(), 2);
    Direction d;
    // Direction names are matched with their case as well. The upper case text is not taken as
    // sendonly, and the value afterwards is SENDRECV.
    d = "SENDONLY";
    EXPECT_EQ((int)d, (int)Direction::SENDRECV);
}

// ---- attributes

TEST(SdpAttributes, EachLineGoesWhereItBelongs) {
    // An attribute that has a field moves to that field's place in the output; one without a
    // field, or whose value the field cannot hold, stays as text. "a=ptime:20.5" is such a value
    // and keeps its decimals.
    struct Case {
        char const* in;   // lines after the head
        char const* out;  // what is written after the head
    } const cases[] = {
        // unknown attributes keep their name, value and blanks as written
        {"a=X-Custom:Abc  Def\n", "a=X-Custom:Abc  Def\n"},
        {"a=x-flag\na=odd attribute text\n", "a=x-flag\na=odd attribute text\n"},
        {"a=sendonly\n", "a=sendonly\n"},
        {"m=audio 1 RTP/AVP 0\na=sendonly\n", "m=audio 1 RTP/AVP 0\na=sendonly\n"},
        // media attributes without a media section, and values without a field, are kept
        {"a=ptime:20\na=crypto:1 X inline:y\na=tcap:1 RTP/SAVP\n", "a=ptime:20\na=crypto:1 X inline:y\na=tcap:1 RTP/SAVP\n"},
        {"m=audio 1 RTP/AVP 0\na=ptime:20.5\na=orient:diagonal\na=lang:en-US\n",
         "m=audio 1 RTP/AVP 0\na=ptime:20.5\na=orient:diagonal\na=lang:en-US\n"},
        {"m=audio 1 RTP/AVP 0\na=rtpmap:97 H264/90000\na=fmtp:t38 x\n",
         "m=audio 1 RTP/AVP 0\na=rtpmap:97 H264/90000\na=fmtp:t38 x\n"},
        {"a=type:meeting\na=cat:a.b\na=keywds:k1 k2\na=charset:UTF-8\n",
         "a=charset:UTF-8\na=tool:t\na=keywds:k1 k2\na=cat:a.b\na=type:meeting\n"},
        {"a=kvf:prio=yes avc=no\n", "a=kvf:avc=n prio=y\n"},
        {"a=creq:med-v0\na=csup:foo\nm=audio 1 RTP/AVP 0\na=acfg:1 t=1\na=creq:x\n",
         "a=creq:med-v0\na=csup:foo\nm=audio 1 RTP/AVP 0\na=creq:x\na=acfg:1 t=1\n"},
    };
    for (auto const& c : cases) {
        std::string in = kHead + c.in;
        std::string expected = kHead + c.out;
        // Only the row with a=type: gets this extra line, appended as the last one read. Its out
        // column already lists a=tool:t in second place, behind the charset, which shows that the
        // written order does not follow the order of reading. The expected text was built before
        // this point and is not touched.
        if (std::strstr(c.in, "a=type:")) {
            in += "a=tool:t\n";
        }
        Body s(crlf(in));
        EXPECT_EQ(s.result, 1) << c.in;
        EXPECT_EQ(s.build(), crlf(expected)) << c.in;
    }
    // The same line as in the table, now read through the getters: yes and no are stored as 1 and
    // 0. On writing they shorten to y and n, with avc ahead of prio whatever their order was.
    Body kv(crlf(kHead + "a=kvf:prio=yes avc=no\n"));
    EXPECT_TRUE(kv->getKvf().isSet());
    EXPECT_EQ(kv->getKvf().getPriority(), 1);
    EXPECT_EQ(kv->getKvf().getAvcSupported(), 0);
    siptest::LogCapture log;
    // An unknown key leaves the whole field unset instead of half filled, so isSet() is the thing
    // to ask before using its values.
    Body bad(crlf(kHead + "a=kvf:foo=1\n"));
    EXPECT_FALSE(bad->getKvf().isSet());
    EXPECT_TRUE(log.contains("Parse unrecognised key name."));
    Body cs(crlf(kHead + "a=charset:UTF-8\n"));
    EXPECT_EQ((int)cs->getCharset(), (int)Charset::UTF_8);
    Body lang(crlf(kHead + "m=audio 1 RTP/AVP 0\na=lang:en\n"));
    EXPECT_STREQ((char const*)lang->getMediaDescription(0L)->getLang(), "en");
}

// ---- codecs

// The static payload types of the RTP audio/video profile.
TEST(SdpCodec, StaticPayloadTypes) {
    // Rows must stay sorted by pt, because the loop below walks them with a single index. Payload
    // types with no entry, such as 1, 2, 19 or 35, are left out on purpose and expected to give a
    // codec of type NONE.
    struct Row {
        int pt;
        char const* name;
        long clock;
        long channels;
    } const rows[] = {{0, "pcmu", 8000, 1},   {3, "gsm", 8000, 1},     {4, "g723", 8000, 1},   {5, "dvi4", 8000, 1},
                      {6, "dvi4", 16000, 1},  {7, "lpc", 8000, 1},     {8, "pcma", 8000, 1},   {9, "g722", 8000, 1},
                      {10, "l16", 44100, 2},  {11, "l16", 44100, 1},   {12, "qcelp", 8000, 1}, {13, "cn", 8000, 1},
                      {14, "mpa", 90000, 1},  {15, "g728", 8000, 1},   {16, "dvi4", 11025, 1}, {17, "dvi4", 22050, 1},
                      {18, "g729", 8000, 1},  {25, "celb", 90000, 1},  {26, "jpeg", 90000, 1}, {28, "nv", 90000, 1},
                      {31, "h261", 90000, 1}, {32, "mpv", 90000, 1},   {33, "mp2t", 90000, 1}, {34, "h263", 90000, 1}};
    std::string line = "m=audio 1 RTP/AVP";
    // All numbers from 0 to 35 go on one m= line, gaps included, which makes the 36 codecs
    // asserted below.
    for (int pt = 0; pt <= 35; ++pt) line += " " + std::to_string(pt);
    Body s(crlf(kHead + line + "\n"));
    MediaDescription* m = s->getMediaDescription(0L);
    ASSERT_EQ(m->getCodecCount(), 36);
    // Index of the next row not yet reached. At pt 1 it points to the row for 3, so NONE is
    // expected and it stays; at pt 3 the row matches and it moves on. A row out of order would
    // hold it in place, and the payload types after it would be expected to be NONE.
    size_t r = 0;
    for (int pt = 0; pt <= 35; ++pt) {
        Codec* c = m->findCodecPayloadType(pt);
        ASSERT_NE(c, nullptr);
        // The size test comes first because after pt 34 all rows are used up, and at pt 35 rows[r]
        // would read past the array.
        if (r < std::size(rows) && rows[r].pt == pt) {
            EXPECT_STREQ(c->getName(), rows[r].name) << pt;
            EXPECT_EQ(c->getClockRate(), rows[r].clock) << pt;
            EXPECT_EQ(c->getChannels(), rows[r].channels) << pt;
            ++r;
        } else {
            EXPECT_EQ((int)c->getType(), (int)Codec::NONE) << pt;
        }
    }
    // None of the static types needs an rtpmap line, and a dynamic one that no line
    // described has none to write.
    EXPECT_EQ(s.build().find("a=rtpmap:"), std::string::npos);
}

TEST(SdpCodec, RtpmapLines) {
    // Type and name are separate results. A known codec gets a lower case name and is written in
    // the spelling of its type, so iLBC reads as "ilbc" and is written ILBC. An unknown one such
    // as VP8 has type NONE and keeps its name as it came.
    struct Case {
        char const* mline;
        char const* rtpmap;
        int type;
        char const* name;
        long clock;
        long channels;
        char const* written;  // the rtpmap line written back, or "" for none
    } const cases[] = {
        {"m=audio 1 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", Codec::PCMU, "pcmu", 8000, 1, "a=rtpmap:0 PCMU/8000"},
        {"m=audio 1 RTP/AVP 0", "a=rtpmap:0 PCMU/16000", Codec::PCMU, "pcmu", 16000, 1, "a=rtpmap:0 PCMU/16000"},
        {"m=audio 1 RTP/AVP 101", "a=rtpmap:101 telephone-event/8000", Codec::TELEPHONE_EVENT, "telephone-event", 8000,
         1, "a=rtpmap:101 telephone-event/8000"},
        {"m=audio 1 RTP/AVP 96", "a=rtpmap:96 opus/48000/2", Codec::NONE, "opus", 48000, 2, "a=rtpmap:96 opus/48000/2"},
        {"m=audio 1 RTP/AVP 97", "a=rtpmap:97 L16/44100/2", Codec::L16_STEREO, "l16", 44100, 2, "a=rtpmap:97 L16/44100/2"},
        {"m=audio 1 RTP/AVP 97", "a=rtpmap:97 L16/8000", Codec::L16_MONO, "l16", 8000, 1, "a=rtpmap:97 L16/8000"},
        {"m=audio 1 RTP/AVP 97", "a=rtpmap:97 DVI4/16000", Codec::DVI4_16000, "dvi4", 16000, 1, "a=rtpmap:97 DVI4/16000"},
        {"m=audio 1 RTP/AVP 97", "a=rtpmap:97 iLBC/8000", Codec::ILBC, "ilbc", 8000, 1, "a=rtpmap:97 ILBC/8000"},
        {"m=video 1 RTP/AVP 99", "a=rtpmap:99 h263-1998/90000", Codec::H263_1998, "h263-1998", 90000, 1,
         "a=rtpmap:99 H263-1998/90000"},
        {"m=video 1 RTP/AVP 100", "a=rtpmap:100 VP8/90000", Codec::NONE, "VP8", 90000, 1, "a=rtpmap:100 VP8/90000"},
    };
    // Name, clock and channels together select the type: L16 with "/2" is L16_STEREO and without
    // it L16_MONO, and DVI4 at 16000 is DVI4_16000. Leaving out the channels means 1. A static
    // type that did come with an rtpmap line gets it written again, with the rate that line gave,
    // as for "0 PCMU/16000".
    for (auto const& c : cases) {
        Body s(crlf(kHead + c.mline + "\n" + c.rtpmap + "\n"));
        Codec* codec = s->getMediaDescription(0L)->getCodec(0L);
        ASSERT_NE(codec, nullptr) << c.rtpmap;
        EXPECT_EQ((int)codec->getType(), c.type) << c.rtpmap;
        EXPECT_STREQ(codec->getName(), c.name) << c.rtpmap;
        EXPECT_EQ(codec->getClockRate(), c.clock) << c.rtpmap;
        EXPECT_EQ(codec->getChannels(), c.channels) << c.rtpmap;
        // The first character of written decides whether a line is expected at all; for an empty
        // string nothing is added, not even a line end.
        std::string expected = kHead + c.mline + "\n" + (*c.written ? std::string(c.written) + "\n" : "");
        EXPECT_EQ(s.build(), crlf(expected)) << c.rtpmap;
    }
}

// A line of hundreds of formats with its lines in another order: each rtpmap and fmtp line
// reaches the first format of its payload type, as in a short line; a second line for a format,
// and a line for a payload type the m= line lacks, are kept as written. Formats that are not
// payload types are kept as one text in their order.
TEST(SdpCodec, LongFormatListsFindTheirLines) {
    std::string mline = "m=audio 1 RTP/AVP", lines;
    // 96 up to 395 makes 300 formats. Each new pair of lines is put in front of the earlier ones,
    // so the attributes run from 395 down while the m= line runs up, and matching them by position
    // would fail.
    for (int pt = 96; pt < 396; ++pt) {
        mline += " " + std::to_string(pt);
        lines = "a=rtpmap:" + std::to_string(pt) + " x" + std::to_string(pt) + "/8000\na=fmtp:" + std::to_string(pt) +
                " p=" + std::to_string(pt) + "\n" + lines;
    }
    // A second format numbered 200 becomes the 301st codec, at index 300. The first one sits at
    // index 104.
    mline += " 200";
    lines += "a=rtpmap:200 again/8000\na=rtpmap:500 absent/8000\n";
    // The second argument gives the body a store of 1 MiB, enough room for the hundreds of codecs
    // and their strings.
    Body s(crlf(kHead + mline + "\n" + lines), 1 << 20);
    ASSERT_EQ(s.result, 1);
    MediaDescription* m = s->getMediaDescription(0L);
    ASSERT_EQ(m->getCodecCount(), 301);
    for (long i = 0; i < 300; ++i) {
        Codec* c = m->getCodec(i);
        ASSERT_EQ(c->getPayloadType(), 96 + i);
        EXPECT_EQ(std::string(c->getName()), "x" + std::to_string(96 + i)) << i;
        EXPECT_EQ(std::string(c->getFmtp()), "p=" + std::to_string(96 + i)) << i;
    }
    // Neither rtpmap line for 200 reaches the repeated format: the first went to index 104, and
    // the second is kept as a plain attribute instead of being handed to the next codec with that
    // number.
    EXPECT_FALSE(m->getCodec(300L)->isMapped());
    ASSERT_EQ(m->getAttributeCount(), 2);
    // For a kept line the value is everything after the first colon, so it still begins with the
    // payload type.
    EXPECT_STREQ(m->getAttribute(0L)->getValue(), "200 again/8000");
    EXPECT_STREQ(m->getAttribute(1L)->getValue(), "500 absent/8000");
    std::string once = s.build();
    EXPECT_EQ(Body(once, 1 << 20).build(), once);

    std::string tokens;
    // The first token has no blank in front, so the string equals the expected format text
    // exactly. 3000 tokens make the text far longer than an ordinary format list.
    for (int i = 0; i < 3000; ++i) tokens += (i ? " t" : "t") + std::to_string(i);
    Body text(crlf(kHead + "m=application 9 TCP/BFCP " + tokens + "\n"), 1 << 20);
    ASSERT_EQ(text.result, 1);
    EXPECT_EQ(std::string(text->getMediaDescription(0L)->getFmt()), tokens);
    EXPECT_EQ(text.build(), crlf(kHead + "m=application 9 TCP/BFCP " + tokens + "\n"));
}

TEST(SdpCodec, FormatParameters) {
    // For most codecs the parameters are one text and come back untouched, down to the blank in
    // "minptime=10; useinbandfec=1". H.264 and H.263 are split into fields instead, so their
    // order, blanks and letter case may change.
    struct Case {
        char const* in;   // the media section
        char const* out;  // as written back
    } const cases[] = {
        {"m=audio 5004 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n",
         "m=audio 5004 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"},
        {"m=audio 1 RTP/AVP 18\na=fmtp:18 annexb=no\n", "m=audio 1 RTP/AVP 18\na=fmtp:18 annexb=no\n"},
        {"m=audio 1 RTP/AVP 4\na=fmtp:4 bitrate=5.3;annexa=no\n", "m=audio 1 RTP/AVP 4\na=fmtp:4 bitrate=5.3;annexa=no\n"},
        {"m=audio 1 RTP/AVP 18\na=fmtp:18 annexb=yes;foo=1\n", "m=audio 1 RTP/AVP 18\na=fmtp:18 annexb=yes;foo=1\n"},
        {"m=audio 1 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10; useinbandfec=1\n",
         "m=audio 1 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10; useinbandfec=1\n"},
        // H.264: the parameters are read into fields and written in one order
        {"m=video 1 RTP/AVP 97\na=rtpmap:97 H264/90000\n"
         "a=fmtp:97 profile-level-id=42E01F;packetization-mode=1;max-mbps=40500\n",
         "m=video 1 RTP/AVP 97\na=rtpmap:97 H264/90000\n"
         "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1;max-mbps=40500\n"},
        {"m=video 1 RTP/AVP 97\na=rtpmap:97 H264/90000\na=fmtp:97 x-foo=7;max-fs=3600\n",
         "m=video 1 RTP/AVP 97\na=rtpmap:97 H264/90000\na=fmtp:97 max-fs=3600;x-foo=7\n"},
        {"m=video 1 RTP/AVP 97\na=rtpmap:97 H264/90000\n"
         "a=fmtp:97 profile-level-id=0a0d0f; sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==; redundant-pic-cap=0; "
         "parameter-add=1; max-br=512;esar;max-smbps=1;deint-buf-cap=2;max-rcmd-nalu-size=3;max-cpb=4;max-dpb=5\n",
         "m=video 1 RTP/AVP 97\na=rtpmap:97 H264/90000\n"
         "a=fmtp:97 profile-level-id=0a0d0f;max-br=512;parameter-add=1;max-cpb=4;max-dpb=5;max-smbps=1;esar=1;"
         "deint-buf-cap=2;max-rcmd-nalu-size=3;sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==;redundant-pic-cap=0\n"},
        // H.263: picture sizes, annexes and options
        {"m=video 1 RTP/AVP 34\na=fmtp:34 CIF=1;QCIF=1;F;D=0\n", "m=video 1 RTP/AVP 34\na=fmtp:34 CIF=1;QCIF=1;D=1;F=1\n"},
        {"m=video 1 RTP/AVP 98\na=rtpmap:98 H263-1998/90000\n"
         "a=fmtp:98 SQCIF=2;CIF4=3;CIF16=4;CUSTOM=360,240,2;PAR=12:11;CPCF=36,1000,0,1,1,0,0,2;K=1;N=4;P=1:3;BPP=256;"
         "I;J;T;MAXBR=1280;x=9\n",
         "m=video 1 RTP/AVP 98\na=rtpmap:98 H263-1998/90000\n"
         "a=fmtp:98 CIF16=4;CIF4=3;SQCIF=2;I=1;J=1;T=1;MAXBR=1280;CUSTOM=360,240,2;PAR=12:11;"
         "CPCF=36,1000,0,1,1,0,0,2;K=1;N=4;P=1:3;BPP=256;x=9\n"},
        {"m=video 1 RTP/AVP 99\na=rtpmap:99 H263-2000/90000\na=fmtp:99 profile=3;level=10;INTERLACE\n",
         "m=video 1 RTP/AVP 99\na=rtpmap:99 H263-2000/90000\na=fmtp:99 INTERLACE=1;PROFILE=3;LEVEL=10\n"},
        {"m=video 1 RTP/AVP 34\n"
         "a=fmtp:34 CUSTOM=1,1,1;CUSTOM=2,2,2;CUSTOM=3,3,3;CUSTOM=4,4,4;CUSTOM=5,5,5\n",
         "m=video 1 RTP/AVP 34\na=fmtp:34 CUSTOM=1,1,1;CUSTOM=2,2,2;CUSTOM=3,3,3;CUSTOM=4,4,4\n"},
        // a codec with nothing to say writes no fmtp line
        {"m=video 1 RTP/AVP 31\na=fmtp:31 \n", "m=video 1 RTP/AVP 31\n"},
    };
    // In the H.264 rows unknown names such as x-foo go behind the known ones, a bare "esar" is
    // written as "esar=1", hex digits become lower case, and a given 0 as in redundant-pic-cap=0
    // is still written, so being set is kept apart from being zero. H.263 holds four CUSTOM sizes;
    // the fifth in the row is dropped without failing the body.
    for (auto const& c : cases) {
        Body s(crlf(kHead + c.in));
        EXPECT_EQ(s.result, 1) << c.in;
        EXPECT_EQ(s.build(), crlf(kHead + c.out)) << c.in;
    }
}

TEST(SdpCodec, FormatParameterValues) {
    // Only 97 needs an rtpmap line before its parameters can be understood. 34 and 18 are static
    // types, so their codec is known from the m= line and their fmtp lines are read accordingly.
    Body s(crlf(kHead + "m=video 1 RTP/AVP 97 34 18\na=rtpmap:97 H264/90000\n"
                       "a=fmtp:97 profile-level-id=42E01F;packetization-mode=1;max-mbps=40500;"
                       "sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==\n"
                       "a=fmtp:34 CIF=1;QCIF=2;F;CUSTOM=360,240,2;BPP=256\n"
                       "a=fmtp:18 annexb=no\n"));
    MediaDescription* m = s->getMediaDescription(0L);
    Codec* h264 = m->findCodecPayloadType(97);
    // profile-level-id is six hex digits read as three bytes: 42E01F splits into 0x42, 0xe0 and
    // 0x1f.
    EXPECT_EQ(h264->getProfile_idc(), 0x42);
    EXPECT_EQ(h264->getProfile_iop(), 0xe0);
    EXPECT_EQ(h264->getLevel_idc(), 0x1f);
    EXPECT_EQ(h264->getPacketizationMode(), 1);
    EXPECT_EQ(h264->getMaxMBPS(), 40500ul);
    // Names are split from values at the first '=' only, so the "==" that ends the base64 text
    // remains part of the value, as does the comma between its two parts.
    EXPECT_STREQ(h264->getParameter("sprop-parameter-sets"), "Z0IACpZTBYmI,aMljiA==");
    Codec* h263 = m->findCodecPayloadType(34);
    EXPECT_EQ(h263->getCifMPI(), 1);
    EXPECT_EQ(h263->getQCifMPI(), 2);
    // F stands in the line without a value; being named is enough to set its flag.
    EXPECT_TRUE(h263->getFlags() & Codec::F_F);
    EXPECT_EQ(h263->getBitsPerPicture(), 256);
    // ASSERT, since the next line reads through the pointer.
    ASSERT_NE(h263->getCustomPicture(), nullptr);
    EXPECT_EQ(h263->getCustomPicture()[0].width, 360);
    Codec* g729 = m->findCodecPayloadType(18);
    EXPECT_EQ((int)g729->getSilence(), (int)Silence::ANNEXB_NO);
    long n[3];
    // The third argument limits how many numbers are stored, and the return value is how many
    // were. Four numbers offered to an array of three give 3, so the 4 is not written past the
    // end. The blank before the 2 is skipped.
    EXPECT_EQ(Codec::parseIntegerArray(SubStr("1, 2,3,4"), n, 3, ','), 3);
    EXPECT_EQ(n[2], 3);
    // Parsing stops at the first part that is not a number, and what was read before it still
    // counts: one value is stored and 1 returned.
    EXPECT_EQ(Codec::parseIntegerArray(SubStr("7:x"), n, 2, ':'), 1);
}

// ---- in a message

TEST(SdpBody, InviteBodyIsReadAndRebuilt) {
    // The direction is the last line here and moves in front of the rtpmap line when rebuilt. The
    // lines are the same and only their order differs, so the length stays at 182 bytes.
    std::string sdp = crlf("v=0\no=alice 2890844526 2890844526 IN IP4 192.0.2.101\ns=-\nc=IN IP4 192.0.2.101\n"
                           "t=0 0\nm=audio 49172 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n"
                           "a=fmtp:101 0-15\na=sendrecv\n");
    std::string text = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.101:5060;branch=z9hG4bKnashds8\r\n"
                       "To: <sip:bob@biloxi.example.com>\r\nFrom: <sip:alice@atlanta.example.com>;tag=1\r\n"
                       "Call-ID: c1@192.0.2.101\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"
                       "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    Message m;
    // Parse returns nonzero on success, and the headers and the body are read in this one call.
    ASSERT_NE(m.Parse(text.data(), (long)text.size()), 0);
    SessionDescription* body = m->getSessionDescription();
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->getMediaDescriptionCount(), 1);
    MediaDescription* md = body->getMediaDescription(0L);
    EXPECT_EQ(md->getPort(), 49172);
    EXPECT_EQ((int)md->getDirection(), (int)Direction::SENDRECV);
    ASSERT_EQ(md->getCodecCount(), 2);
    EXPECT_STREQ(md->getCodec(1)->getFmtp(), "0-15");

    Builder out;
    ASSERT_EQ(m->Build(&out), 1);
    std::string built = siptest::text(out);
    std::string rebuilt = crlf("v=0\no=alice 2890844526 2890844526 IN IP4 192.0.2.101\ns=-\nc=IN IP4 192.0.2.101\n"
                               "t=0 0\nm=audio 49172 RTP/AVP 0 101\na=sendrecv\na=rtpmap:101 telephone-event/8000\n"
                               "a=fmtp:101 0-15\n");
    EXPECT_NE(built.find("Content-Type: application/sdp\r\n"), std::string::npos);
    // Room for the longest case: 16 characters of header name and blank, up to 20 digits of a
    // 64-bit size, CR LF and the closing zero make 39.
    char length[40];
    // The length is written right-aligned in five places, so 182 appears with two extra blanks
    // before it. Searching for the plain number right after "Content-Length: " would not find it.
    std::snprintf(length, sizeof length, "Content-Length: %5zu\r\n", rebuilt.size());
    EXPECT_NE(built.find(length), std::string::npos);
    // The body is the last part of the message, so comparing the tail of equal length covers all
    // of it and leaves the header order out of the comparison.
    EXPECT_EQ(built.substr(built.size() - rebuilt.size()), rebuilt);

    // Cloned with the message: the clone's description is its own.
    _Message* c = m->clone();
    ASSERT_NE(c, nullptr);
    Message clone(c);
    // Gives up the reference that clone() returned. The Message handle made just before must hold
    // its own, as it is used from here on; calling Free before the handle exists would leave it
    // nothing to hold.
    c->Free();
    SessionDescription* copy = clone->getSessionDescription();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, body);
    // The description inside the clone must be the parent of its own media. A link to the
    // original's description would still give the right text, so it is checked by address.
    EXPECT_EQ(copy->getMediaDescription(0L)->getSession(), copy);
}

// Messages whose body once read otherwise the second time: each is read, written, read
// and written again, and both writings are the same.
TEST(SdpBody, WrittenMessageReadsBackTheSame) {
    char const* const bodies[] = {
        // A first line with a stray byte, a direction folded onto the m= line, and a body
        // cut by its Content-Length inside a line.
        "v=0]\no=- 1 1 IN IP4 h\ns=-\nc=IN IP4 h\nt=0 0\na=tool:a\n"
        "a=e=\"bob\", realm=\"atlanta.example.com\", nonc\x9b=\"ea9c8e88df84f1ctool:b\na=sendonl0\na=sendonly\n"
        " m=audio 1 RTP/AVP 96\na=rtpmap:96 opus/4800,/2\na=fmtp:96 minptime=10; useinbandfe",
    };
    for (char const* b : bodies) {
        std::string sdp = crlf(b);
        // Content-Length is computed from the text after crlf(), because each added CR counts; a
        // smaller number would cut the body at a different place than intended.
        std::string text = "INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nTo: <sip:b@h>\r\n"
                           "From: <sip:a@h>;tag=1\r\nCall-ID: 0\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"
                           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        Message m;
        ASSERT_NE(m.Parse(text.data(), (long)text.size()), 0) << b;
        Builder out;
        ASSERT_EQ(m->Build(&out), 1) << b;
        std::string once = siptest::text(out);
        Message again;
        // Reads the first writing, not the original text. The first writing may differ from the
        // input; only from then on must nothing change.
        ASSERT_NE(again.Parse(once.data(), (long)once.size()), 0) << once;
        Builder second;
        ASSERT_EQ(again->Build(&second), 1) << once;
        EXPECT_EQ(siptest::text(second), once) << b;
    }
}

TEST(SdpBody, BrokenBodyFailsTheMessage) {
    // The second line has a field letter but no '='. The headers around it are complete, so the
    // refusal comes from the body, and it makes Parse return 0 for the whole message.
    std::string sdp = "v=0\r\nv\r\n";
    std::string text = "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 192.0.2.1;branch=z9hG4bK1\r\n"
                       "To: <sip:b@example.com>;tag=2\r\nFrom: <sip:a@example.com>;tag=1\r\nCall-ID: x\r\n"
                       "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                       std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    Message m;
    EXPECT_EQ(m.Parse(text.data(), (long)text.size()), 0);
}

// Bytes and numbers that no description should hold: refused, or read so that what is
// written reads back the same.
TEST(SdpSession, HostileBodiesAreRefusedOrReadStably) {
    // The length of 7 is given because the literal holds a zero byte; without it the string would
    // end after "i=a".
    EXPECT_EQ(Body(kHead + std::string("i=a\0b\r\n", 7)).result, 0);
    // The lone CR is joined on after crlf() has run, so it stays inside the value with no LF
    // behind it.
    EXPECT_EQ(Body(crlf(kHead) + "i=a\rb\r\n").result, 0);
    // A slash inside a connection address would read as a count the next time.
    EXPECT_EQ(Body(crlf(kHead + "m=audio 1 RTP/AVP 0\nc=IN IP4 224.2.1.1/9/2\nc=IN IP4 a:b/c\n")).result, 0);
    // Numbers that do not fit are read as 0, and the 0 has to be written: in "/0/3" it holds the
    // first place, without which the 3 would be read as that number the next time. After a bad
    // value on a b= line the rest of that line is dropped, so CT goes with it. A value that its
    // field cannot hold, such as ptime:99999999999, stays as text instead.
    expectWrittenStably({
        {"c=IN IP4 192.0.2.1\xff\xff\n", "c=IN IP4 192.0.2.1\n"},
        {"c=IN IP4 192.0.2.1 =x:y\n", "c=IN IP4 192.0.2.1\n"},
        {"c=IN IP4 192.0.2.1/99999999999/3\n", "c=IN IP4 192.0.2.1/0/3\n"},
        {"c=IN IP4 224.2.1.1/0/3\n", "c=IN IP4 224.2.1.1/0/3\n"},
        // A second c= line at one level replaces the first whole, its numbers too.
        {"c=IN IP4 224.2.1.1/127/3\nc=IN IP6 ff15::101/2\n", "c=IN IP6 ff15::101/2\n"},
        {"c=IN IP4 224.2.1.1/127\nc=IN IP6 ::1\n", "c=IN IP6 ::1\n"},
        {"b=AS:2808844564 CT:1\nb=AS:5X CT:2\n", "b=AS:0\nb=AS:5\n"},
        {"m=audio 9999 RTP/AVP 96\na=rtpmap:96 x/99999999999/999\n", "m=audio 9999 RTP/AVP 96\na=rtpmap:96 x/8000\n"},
        {"m=audio 1 RTP/AVP 0\na=ptime:99999999999\na=framerate:0.001\n",
         "m=audio 1 RTP/AVP 0\na=ptime:99999999999\na=framerate:0.001\n"},
        {"m=video 1 RTP/AVP 98\na=fmtp:98 CUSTOM=360,0,2;CIF=1\na=rtpmap:98 H263-1998/90000\n",
         "m=video 1 RTP/AVP 98\na=rtpmap:98 H263-1998/90000\na=fmtp:98 CIF=1\n"},
        {"t=0 0\nz=0 0\n", "t=0 0\nz=0 0\n"},
        // A second rtpmap line of a format is kept as written: the format keeps the first.
        {"m=video 1 RTP/AVP 98\na=rtpmap:98 PCMA/8000\na=fmtp:98 annexa=v;x\na=rtpmap:98 H264/90000\n"
         "a=fmtp:98 max-fs=9\n",
         "m=video 1 RTP/AVP 98\na=rtpmap:98 PCMA/8000\na=fmtp:98 annexa=v;x\na=rtpmap:98 H264/90000\n"
         "a=fmtp:98 max-fs=9\n"},
        {"t=28734280397404696d -9223372036854775807\nr=9999999999999d 1\n", "t=0 0\nr=0 1\n"},
    });
    // Text that is not a number reads as version 0 and is accepted, whereas a real number other
    // than 0, as in v=1, refuses the body.
    Body v(crlf("v=#\ns=x\n"));
    EXPECT_EQ(v->getVersion(), 0);
    Body ids(crlf("v=0\no=- 99999999999999999999 -9223372036854775808 IN IP4 192.0.2.1\ns=x\n"));
    // The session id has 20 digits and exceeds 64 bits, so it is read as 0. The version next to it
    // is the smallest signed 64-bit value, which still fits and must keep its sign and last digit.
    EXPECT_EQ(ids->getOrigin().getSessionId(), 0);
    EXPECT_EQ(ids->getOrigin().getSessionVersion(), INT64_MIN);
    EXPECT_EQ(Body(ids.build()).build(), ids.build());
    // A session zone written after the times is read there again, to the same text.
    Body zones(crlf(kHead + "z=1000 -1h\nt=0 0\nz=2000 0\n"));
    // The zone before t= belongs to the session and the one after it to the time. They are written
    // on one z= line, the time's own pair first, so "2000 0" comes before "1000 -1h" although it
    // was read later.
    std::string once = zones.build();
    EXPECT_EQ(once, crlf(kHead + "t=0 0\nz=2000 0 1000 -1h\n"));
    EXPECT_EQ(Body(once).build(), once);
}

// A line folded onto the next (CR LF and a blank) is one line: a value read across the fold
// and what is kept of the line as written hold the same text, so what is written reads back
// the same.
TEST(SdpSession, FoldedLineIsOneLine) {
    // "\n " is a fold.
    expectWrittenStably({
        // A direction with more after the fold is not a direction: kept whole, not taken
        // (and written among the session's directions) the next time.
        {"t=0 0\na=tool:a\na=sendonly\n m=audio 1 RTP/AVP 96\n", "t=0 0\na=tool:a\na=sendonly\n m=audio 1 RTP/AVP 96\n"},
        {"a=\n sendonly\n", "a=sendonly\n"},
        {"a=sendonly\n \n", "a=sendonly\n"},
        // Folds with only blanks after them end no value in a line end (an empty line, the
        // body's end the next time).
        {"a=tool:x\n \n\t\na=y\n", "a=tool:x\na=y\n"},
        {"q=1\n \n", "q=1\n"},
        {"a=tool:x\n \n y\n", "a=tool:x\n \n y\n"},
        {"a=tool:a\n ", "a=tool:a"},
        {"a=tool:x\n y\n", "a=tool:x\n y\n"},
        {"q=1\n 2\n", "q=1\n 2\n"},
        {"b=AS:64\n CT:128\n", "b=AS:64\nb=CT:128\n"},
        {"i=x\n\ty\n", "i=x y\n"},
        {"c=IN IP4\n 192.0.2.1\n", "c=IN IP4 192.0.2.1\n"},
        {"m=audio 1 RTP/AVP 0\n 8\n", "m=audio 1 RTP/AVP 0 8\n"},
        {"m=audio 1 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 a=1;\n b=2\n",
         "m=audio 1 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 a=1;\n b=2\n"},
    });
}

// Every reference of the description turned self-relative and back leaves it as it was.
TEST(SdpSession, WireFormRestoresEveryReference) {
    // Holds fields of the session, of a time and of two media sections, plus a raw q= line, so
    // that references at several depths and in several lists have to be converted.
    Body s(crlf(kHead + "c=IN IP4 192.0.2.1\ne=a@b (A)\nb=AS:64\nt=0 0\nr=7d 1h 0\nz=1000 -1h\na=x-s:1\nq=raw\n"
                        "m=audio 49170 RTP/AVP 0 97\nb=AS:1\na=rtpmap:97 iLBC/8000\na=fmtp:97 mode=30\n"
                        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\na=x-m:2\n"
                        "m=video 51372 RTP/AVP 99\na=rtpmap:99 H264/90000\na=fmtp:99 max-fs=99;x=1\n"));
    ASSERT_EQ(s.result, 1);
    std::string before = s.build();
    // The two calls belong together. Between them the references are not usable pointers, so
    // nothing may read or build the description until FromWire has run.
    s->ToWire();
    s->FromWire();
    // Building walks the lists and strings again, so a reference that was converted in one
    // direction only would change the text or fail here.
    EXPECT_EQ(s.build(), before);
}

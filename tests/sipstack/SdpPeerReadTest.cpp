// Example bodies of the SDP RFCs, read and written again, and every text we
// write read back by a second, independent SDP parser (sofia-sip) with the same media
// lines, formats and attributes as the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SdpTestUtil.h"

#ifdef ORSAVEL_HAVE_SOFIA
#include <sofia-sip/sdp.h>
#endif

using namespace com::kelvane::sip;
using sdptest::Body;
using sdptest::crlf;

namespace {

// The macro has to expand to a string literal, because the path is made by joining two adjacent
// literals.
std::string const kDir = ORSAVEL_TEST_DIR "/data/sdp";

// Gives bare file names, so callers put kDir in front of them. A directory that can't be opened
// gives an empty list rather than an error; the minimum count in the first test turns that into a
// failure.
std::vector<std::string> exampleFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(kDir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The size check comes first because size() - 4 is unsigned: for "." it would wrap to
            // a huge position and substr would throw. It also leaves out a file named just ".sdp".
            if (n.size() > 4 && n.substr(n.size() - 4) == ".sdp") names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting makes the files run in the same sequence on each
    // machine.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that can't be opened reads as an empty string, with no error raised here. Binary mode
// keeps the line ends as they are on disk.
std::string readFile(std::string const& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifdef ORSAVEL_HAVE_SOFIA
std::string lowerCase(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a byte above 0x7f would be where char is signed.
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}
std::string trim(std::string s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    // Text that is empty or all blanks finds no first character, so that is checked before the
    // length is worked out. For " a b" the positions are 1 and 3, which gives length 3 and "a b";
    // inner blanks stay.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
// Building a std::string from a null pointer is undefined, so a missing field becomes a visible
// marker. This also keeps a missing value apart from an empty one in the compared text.
std::string orNullText(char const* s) { return s ? s : "(null)"; }

// Format parameters as a sorted set: names in lower case, a bare name as "=1", values
// in lower case except the base64 parameter sets.
std::string fmtpSet(char const* aFmtp) {
    // A format without parameters and one with an empty parameter text give the same result, so
    // they compare as equal.
    if (!aFmtp) return "";
    std::vector<std::string> params;
    std::stringstream in(aFmtp);
    std::string item;
    while (std::getline(in, item, ';')) {
        item = trim(item);
        // Empty items come from a doubled separator or from blanks after the last one; they carry
        // no parameter and must not count as a difference.
        if (item.empty()) continue;
        size_t eq = item.find('=');
        // Without an equals sign eq is npos, and substr(0, npos) takes the whole item as the name.
        // So "Max-BR = 500" becomes "max-br=500", and the bare "0-16" becomes "0-16=1".
        std::string name = lowerCase(trim(item.substr(0, eq)));
        std::string value = eq == std::string::npos ? "1" : trim(item.substr(eq + 1));
        // rfind with position 0 can match at the start alone, so this is a prefix test. Case
        // carries meaning in base64, and folding it would hide a damaged parameter set.
        if (name.rfind("sprop", 0) != 0) value = lowerCase(value);
        params.push_back(name + "=" + value);
    }
    // Sorting makes the order of parameters irrelevant. Repeated parameters stay in the list, so
    // one that is lost or doubled still shows.
    std::sort(params.begin(), params.end());
    std::string out;
    for (auto const& p : params) out += p + ";";
    return out;
}

// Puts the attributes of one level into sorted order, since our writer may regroup them: quality,
// quality, maxptime, maxptime is written back as quality, maxptime, quality, maxptime. Duplicates
// are kept, so a dropped occurrence still makes the texts differ.
std::string attributes(sdp_attribute_t const* a) {
    std::vector<std::string> all;
    for (; a; a = a->a_next) all.push_back(orNullText(a->a_name) + ":" + trim(orNullText(a->a_value)));
    std::sort(all.begin(), all.end());
    std::string out;
    for (auto const& s : all) out += "\n    a " + s;
    return out;
}

// Follows the chain in its own order, without sorting, so swapped connection lines count as a
// difference. An empty chain adds nothing.
std::string connection(sdp_connection_t const* c) {
    std::string out;
    for (; c; c = c->c_next)
        out += " c " + orNullText(c->c_address) + "/" + std::to_string(c->c_ttl) + "/" + std::to_string(c->c_groups);
    return out;
}

// Unsorted like the connections; the modifier is compared by its name, which also covers names the
// parser has no number for.
std::string bandwidths(sdp_bandwidth_t const* b) {
    std::string out;
    for (; b; b = b->b_next) out += " b " + orNullText(b->b_modifier_name) + ":" + std::to_string(b->b_value);
    return out;
}

// What sofia-sip read, as text that two readings of the same description share.
std::string describe(sdp_session_t const* s) {
    // A missing origin is written as "(null) 0 0" instead of being dereferenced. The origin's
    // address and the session name are not part of the text, so a difference there has to be
    // caught by comparing the written bodies.
    std::string out = "o " + orNullText(s->sdp_origin ? s->sdp_origin->o_username : nullptr) + " " +
                      std::to_string(s->sdp_origin ? s->sdp_origin->o_id : 0) + " " +
                      std::to_string(s->sdp_origin ? s->sdp_origin->o_version : 0) + connection(s->sdp_connection) +
                      bandwidths(s->sdp_bandwidths);
    if (s->sdp_key)
        out += " k " + orNullText(s->sdp_key->k_method_name) + ":" + orNullText(s->sdp_key->k_material);
    // Start and stop are what is compared of a time description; repeats and time zones are not
    // put into the text.
    for (sdp_time_t const* t = s->sdp_time; t; t = t->t_next)
        out += " t " + std::to_string(t->t_start) + "-" + std::to_string(t->t_stop);
    out += attributes(s->sdp_attributes);
    for (sdp_media_t const* m = s->sdp_media; m; m = m->m_next) {
        // The protocol is compared without regard to case. A media line without a port count shows
        // as "/0", and the mode is sofia-sip's number for the direction, where 3 means both ways.
        out += "\n  m " + orNullText(m->m_type_name) + " " + std::to_string(m->m_port) + "/" +
               std::to_string(m->m_number_of_ports) + " " + lowerCase(orNullText(m->m_proto_name)) + " mode " +
               std::to_string(m->m_mode) + connection(m->m_connections) + bandwidths(m->m_bandwidths);
        // This covers formats that are plain text. RTP formats arrive as rtpmaps instead, which is
        // why the expected text of the made description further down has no "fmt" entry.
        for (sdp_list_t const* f = m->m_format; f; f = f->l_next) out += " fmt " + orNullText(f->l_text);
        // The maps are taken in list order, so a changed preference among the payload types shows
        // up. Encoding names are case-insensitive in SDP and are folded.
        for (sdp_rtpmap_t const* r = m->m_rtpmaps; r; r = r->rm_next)
            out += "\n    map " + std::to_string(r->rm_pt) + " " + lowerCase(orNullText(r->rm_encoding)) + "/" +
                   std::to_string(r->rm_rate) + "/" + orNullText(r->rm_params) + " fmtp " + fmtpSet(r->rm_fmtp);
        out += attributes(m->m_attributes);
    }
    return out;
}

// Owns one sofia-sip parser for the length of a scope. The session belongs to the parser, so a
// pointer from session() is valid only while this object lives; keep the object in a named
// variable when the session is used later. The destructor frees the parser, so the object must not
// be copied.
struct SofiaRead {
    explicit SofiaRead(std::string const& aText, int aFlags = 0)
        : parser(sdp_parse(nullptr, aText.data(), (issize_t)aText.size(), aFlags)) {}
    ~SofiaRead() { sdp_parser_free(parser); }
    // Null stands for a failed parse, which is how the tests tell refusal from success; error()
    // then has the reason.
    sdp_session_t* session() const { return parser ? sdp_session(parser) : nullptr; }
    std::string error() const { return parser ? orNullText(sdp_parsing_error(parser)) : "no parser"; }
    sdp_parser_t* parser;
};
#endif

} // namespace

TEST(SdpExamples, ReadWrittenAndReadAgainByAnotherParser) {
    auto files = exampleFiles();
    // Without a minimum, a missing or empty data directory would let the loop run zero times and
    // the test pass.
    ASSERT_GE(files.size(), 15u);
    for (auto const& name : files) {
        SCOPED_TRACE(name);
        std::string original = crlf(readFile(kDir + "/" + name));
        Body first(original);
        // The ASSERT checks leave the whole test at the first failure, so later files are then not
        // run; the EXPECT checks go on to the next step.
        ASSERT_EQ(first.result, 1);
        ASSERT_GT(first->getMediaDescriptionCount(), 0);
        // This text isn't compared with the original directly, since the writer may choose another
        // order or spelling. Instead it has to survive a second read and write unchanged, and mean
        // the same to the other parser.
        std::string ours = first.build();
        // What we write we read back to the same description.
        Body second(ours);
        ASSERT_EQ(second.result, 1);
        EXPECT_EQ(second.build(), ours);
#ifdef ORSAVEL_HAVE_SOFIA
        SofiaRead theirs(original);
        ASSERT_NE(theirs.session(), nullptr) << theirs.error();
        // Our own output is read in strict mode, while the example is read with no flags: what we
        // write is held to the tighter grammar, whatever the example itself gets by with.
        SofiaRead back(ours, sdp_f_strict);
        ASSERT_NE(back.session(), nullptr) << back.error() << "\n" << ours;
        EXPECT_EQ(describe(back.session()), describe(theirs.session())) << ours;
        // And the other way round: what sofia-sip writes of it, we read and write to the same.
        static char printed[65536];
        // The printer writes into the caller's buffer. A description that can't be printed there
        // gives a null message, which the next check catches.
        sdp_printer_t* printer = sdp_print(nullptr, theirs.session(), printed, sizeof printed, 0);
        ASSERT_NE(sdp_message(printer), nullptr);
        Body fromPeer(std::string(sdp_message(printer), (size_t)sdp_message_size(printer)));
        // The text was copied into a std::string above, so the printer and its message are no
        // longer needed from here on.
        sdp_printer_free(printer);
        ASSERT_EQ(fromPeer.result, 1);
        SofiaRead again(fromPeer.build(), sdp_f_strict);
        ASSERT_NE(again.session(), nullptr) << again.error();
        // Compared with the first reading of the example, so the full circle from sofia-sip
        // through our reader and writer and back must lose nothing that describe() shows.
        EXPECT_EQ(describe(again.session()), describe(theirs.session())) << fromPeer.text;
#endif
    }
}

// The details the examples carry, read into their fields.
TEST(SdpExamples, ValuesOfTheExamples) {
    Body crypto(crlf(readFile(kDir + "/rfc4568_crypto.sdp")));
    ASSERT_EQ(crypto->getMediaDescriptionCount(), 2);
    MediaDescription* video = crypto->getMediaDescription(1L);
    ASSERT_EQ(video->getCryptoCount(), 2);
    // The whole value is compared, with tag, suite, both inline keys and the session parameter, so
    // a key list cut at its semicolon would fail here.
    EXPECT_STREQ(video->getCrypto(1)->getValue(),
                 "2 F8_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm|2^20|1:4;"
                 "inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20|2:4 FEC_ORDER=FEC_SRTP");
    // The enums are cast to int so that they are compared, and printed on failure, as plain
    // numbers.
    EXPECT_EQ((int)video->getProtocol(), (int)MediaField::RTP_SAVP);

    Body h264(crlf(readFile(kDir + "/rfc6184_h264.sdp")));
    Codec* c = h264->getMediaDescription(0L)->findCodecPayloadType(98);
    ASSERT_NE(c, nullptr);
    // A profile-level-id is six hex digits, one byte for each of these three fields. The level
    // byte is ten times the level: 0x1e is 30, so level 3.
    EXPECT_EQ(c->getProfile_idc(), 0x42);
    EXPECT_EQ(c->getProfile_iop(), 0xa0);
    EXPECT_EQ(c->getLevel_idc(), 0x1e);
    EXPECT_EQ(c->getPacketizationMode(), 1);
    // The base64 text must come back with its case, comma and padding untouched.
    EXPECT_STREQ(c->getParameter("sprop-parameter-sets"), "Z0IACpZTBYmI,aMljiA==");
    Codec* c99 = h264->getMediaDescription(0L)->findCodecPayloadType(99);
    EXPECT_EQ(c99->getMaxFS(), 3600ul);
    EXPECT_EQ(c99->getMaxMBPS(), 108000ul);

    Body h263(crlf(readFile(kDir + "/rfc4629_h263.sdp")));
    MediaDescription* m = h263->getMediaDescription(0L);
    // The count comes from the number after the slash in the media line's port, not from the
    // number of media lines.
    EXPECT_EQ(m->getPortCount(), 2);
    Codec* plus = m->findCodecPayloadType(99);
    EXPECT_EQ(plus->getPlusProfile(), 3);
    EXPECT_EQ(plus->getPlusLevel(), 10);
    Codec* h98 = m->findCodecPayloadType(98);
    // These values are minimum picture intervals in units of 1001/30000 second, so 4 for CIF
    // allows about 7.5 pictures a second and 2 for QCIF about 15.
    EXPECT_EQ(h98->getCifMPI(), 4);
    EXPECT_EQ(h98->getQCifMPI(), 2);
    EXPECT_EQ(h98->getAnnexK(), 1);
    Codec* h34 = m->findCodecPayloadType(34);
    EXPECT_EQ(h34->getSqCifMPI(), 2);
    EXPECT_EQ(h34->getMaxBR(), 1280ul);
    EXPECT_EQ(h34->getCustomPixel()[0].x, 12);

    Body capneg(crlf(readFile(kDir + "/rfc5939_creq.sdp")));
    EXPECT_STREQ(capneg->getCreq(), "med-v0");
    MediaDescription* a = capneg->getMediaDescription(0L);
    EXPECT_EQ(a->getTcapCount(), 1);
    EXPECT_EQ(a->getAcapCount(), 2);
    EXPECT_EQ(a->getPcfgCount(), 3);
    // The index is the place in the list, not the configuration number: entry 2 is the third one,
    // and its value starts with number 20.
    EXPECT_STREQ(a->getPcfg(2)->getValue(), "20 t=3 a=2");
    Body answer(crlf(readFile(kDir + "/rfc5939_answer.sdp")));
    EXPECT_STREQ(answer->getMediaDescription(0L)->getAcfg(), "1 t=1 a=1");

    Body hold(crlf(readFile(kDir + "/rfc4317_hold_offer.sdp")));
    EXPECT_EQ((int)hold->getMediaDescription(0L)->getDirection(), (int)Direction::SENDONLY);
    Body removed(crlf(readFile(kDir + "/rfc4317_video_removed.sdp")));
    // Port 0 marks a stream as refused or removed. Its media line still has to be there at index
    // 1, because offer and answer match streams by position.
    EXPECT_EQ(removed->getMediaDescription(1L)->getPort(), 0);
}

#ifdef ORSAVEL_HAVE_SOFIA
// A description made through the accessors, as the call code makes its offers, is read
// by the other parser as it was meant.
TEST(SdpExamples, MadeDescriptionIsReadByAnotherParser) {
    Message msg = Message::Create(8192, _Message::SLOT_COUNT);
    SessionDescription* sdp = msg->createSessionDescription();
    ASSERT_NE(sdp, nullptr);
    sdp->getOrigin().setUsername("-");
    sdp->getOrigin().setSessionId(42);
    sdp->getOrigin().setSessionVersion(1);
    sdp->getOrigin().setAddressType(NetAddress::IPV4);
    sdp->getOrigin().setAddress("192.0.2.7");
    sdp->setSessionName("-");
    sdp->getConnection().setAddressType(NetAddress::IPV4);
    sdp->getConnection().setAddress("192.0.2.7");
    // No start or stop is set; the expected text asks for "t 0-0", a session without time limits.
    sdp->createTimeDescription();
    MediaDescription* audio = sdp->createMediaDescription();
    audio->setMediaType(MediaType::AUDIO);
    audio->setPort(40000);
    audio->setProtocol("RTP/AVP");
    // Payload type 8 is statically assigned to PCMA at 8000 Hz, so neither name nor rate is set
    // here.
    audio->createCodec()->mapToPayloadType(8);
    // Type 101 is dynamic and means nothing without a name, so one is assigned. The clock rate is
    // left unset, and the expected text requires 8000.
    Codec* dtmf = audio->createCodec();
    dtmf->mapToPayloadType(101);
    *dtmf = "telephone-event";
    dtmf->setFmtp("0-16");
    audio->setPTime(20);
    // The direction shows up in the expected text as mode 3, not among the attributes. The video
    // section sets none and is still expected as mode 3, since sendrecv is the default in SDP.
    audio->setDirection(Direction::SENDRECV);
    MediaDescription* video = sdp->createMediaDescription();
    video->setMediaType(MediaType::VIDEO);
    video->setPort(40002);
    video->setProtocol("RTP/AVP");
    Codec* h264 = video->createCodec();
    h264->mapToPayloadType(109);
    *h264 = "H264";
    h264->setClockRate(90000);
    // The three bytes 0x42, 0xe0 and 0x1f have to come out joined as profile-level-id=42e01f.
    h264->setProfile_idc(0x42);
    h264->setProfile_iop(0xe0);
    h264->setLevel_idc(0x1f);
    h264->setPacketizationMode(1);
    h264->setMaxMBPS(108000);
    Builder b;
    sdp->Build(b);
    std::string ours = siptest::text(b);
    SofiaRead back(ours, sdp_f_strict);
    ASSERT_NE(back.session(), nullptr) << back.error() << "\n" << ours;
    // The parameters stand in the sorted order of fmtpSet, not in the order they were set.
    // "(null)" after the rate means no encoding parameters, and "0-16=1" is the bare event range.
    EXPECT_EQ(describe(back.session()),
              "o - 42 1 c 192.0.2.7/0/1 t 0-0"
              "\n  m audio 40000/0 rtp/avp mode 3"
              "\n    map 8 pcma/8000/(null) fmtp "
              "\n    map 101 telephone-event/8000/(null) fmtp 0-16=1;"
              "\n    a ptime:20"
              "\n  m video 40002/0 rtp/avp mode 3"
              "\n    map 109 h264/90000/(null) fmtp max-mbps=108000;packetization-mode=1;profile-level-id=42e01f;")
        << ours;
}
#endif

// ---- what is read is written back, or the body is refused

namespace {
// The smallest complete session part, to which most cases add their own lines. It ends after the
// time line, so either attributes or a media line may follow.
std::string const kSession = "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n";

// Sections of 32 dynamic formats, each with its rtpmap line: aLines lines in all.
std::string manyRtpmaps(int aLines) {
    std::string out = kSession;
    for (int done = 0; done < aLines;) {
        // The last section takes what is left: 5000 lines make 156 sections of 32, which is 4992,
        // and one of 8. The limit of 32 keeps the types within 96 to 127, the dynamic range.
        int n = aLines - done < 32 ? aLines - done : 32;
        std::string formats, maps;
        for (int i = 0; i < n; ++i, ++done) {
            // The type number starts again at 96 in each section, while done keeps counting, so
            // the names run from x0 to x4999 without a repeat. A line that is lost or put in the
            // wrong place therefore changes the text.
            formats += " " + std::to_string(96 + i);
            maps += "a=rtpmap:" + std::to_string(96 + i) + " x" + std::to_string(done) + "/8000\n";
        }
        out += "m=audio " + std::to_string(10000 + 2 * (done / 32)) + " RTP/AVP" + formats + "\n" + maps;
    }
    return out;
}

std::string repeated(std::string const& aLine, int aTimes) {
    std::string out;
    for (int i = 0; i < aTimes; ++i) out += aLine;
    return out;
}

struct FaithCase {
    char const* name;
    std::string in;
    std::string out;  // as written ("\n" for CR LF); empty: the body is refused
    // Left at false, it makes no claim about the other parser; the case is then just not checked
    // there.
    bool peerRefuses = false;  // a refused body that sofia-sip refuses too
};

// The table is built once, on the first call, and shared by the three tests, so the reference
// stays valid between them.
std::vector<FaithCase> const& faithCases() {
    static std::vector<FaithCase> const table = [] {
        std::string const refused;
        std::string const audio = "m=audio 5004 RTP/AVP 0\n";
        return std::vector<FaithCase>{
            {"prompt key without a colon", kSession + "k=prompt\n" + audio, kSession + "k=prompt\n" + audio},
            {"IPv6 multicast address with its address count", kSession + "m=audio 5004 RTP/AVP 0\nc=IN IP6 FF15::101/3\n",
             kSession + "m=audio 5004 RTP/AVP 0\nc=IN IP6 FF15::101/3\n"},
            {"5,000 rtpmap lines", manyRtpmaps(5000), manyRtpmaps(5000)},
            // Format parameters with blanks after their separators, as some H.264 peers write them: each kept.
            {"H.264 parameters with blanks after the semicolons",
             kSession + "m=video 5006 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                        "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1; max-br=500; "
                        "sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==; level-asymmetry-allowed=1\n",
             kSession + "m=video 5006 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                        "a=fmtp:96 profile-level-id=42e01f;max-br=500;packetization-mode=1;"
                        "sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==;level-asymmetry-allowed=1\n"},
            {"H.264 parameters before their rtpmap, with blanks",
             kSession + "m=video 5006 RTP/AVP 96\na=fmtp:96 packetization-mode=1;\tprofile-level-id=42e01f\n"
                        "a=rtpmap:96 H264/90000\n",
             kSession + "m=video 5006 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                        "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\n"},
            {"H.264 packetization mode 0 after a blank",
             kSession + "m=video 5006 RTP/AVP 98\na=rtpmap:98 H264/90000\na=fmtp:98 profile-level-id=640028; packetization-mode=0\n",
             kSession + "m=video 5006 RTP/AVP 98\na=rtpmap:98 H264/90000\na=fmtp:98 profile-level-id=640028;packetization-mode=0\n"},
            // A value its field holds as "none" is kept as written, as is a mode beyond the field.
            {"H.264 values of zero and a mode beyond the field",
             kSession + "m=video 5006 RTP/AVP 98\na=rtpmap:98 H264/90000\n"
                        "a=fmtp:98 profile-level-id=000000;parameter-add=0;redundant-pic-cap=0;max-br=0;packetization-mode=5\n",
             kSession + "m=video 5006 RTP/AVP 98\na=rtpmap:98 H264/90000\n"
                        "a=fmtp:98 profile-level-id=000000;parameter-add=0;redundant-pic-cap=0;max-br=0;packetization-mode=5\n"},
            {"audio parameters with blanks", kSession + "m=audio 5004 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10; useinbandfec=1\n",
             kSession + "m=audio 5004 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10; useinbandfec=1\n"},
            // An attribute given again at one level keeps every occurrence, in order.
            {"ptime three times", kSession + audio + "a=ptime:20\na=ptime:30\na=ptime:40\n",
             kSession + audio + "a=ptime:20\na=ptime:30\na=ptime:40\n"},
            {"media attributes twice each", kSession + audio + "a=quality:5\na=quality:6\na=maxptime:40\na=maxptime:60\n",
             kSession + audio + "a=quality:5\na=maxptime:40\na=quality:6\na=maxptime:60\n"},
            {"direction twice at each level", kSession + "a=sendonly\na=sendonly\n" + audio + "a=recvonly\na=inactive\n",
             kSession + "a=sendonly\na=sendonly\n" + audio + "a=recvonly\na=inactive\n"},
            {"a second fmtp line of one format",
             kSession + "m=audio 5004 RTP/AVP 96 97\na=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10;useinbandfec=1\n"
                        "a=fmtp:96 stereo=1\na=rtpmap:97 telephone-event/8000\n",
             kSession + "m=audio 5004 RTP/AVP 96 97\na=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10;useinbandfec=1\n"
                        "a=rtpmap:97 telephone-event/8000\na=fmtp:96 stereo=1\n"},
            {"three fmtp lines of a video format",
             kSession + "m=video 5006 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n"
                        "a=fmtp:96 profile-level-id=42e01f\na=fmtp:96 max-br=500\n",
             kSession + "m=video 5006 RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n"
                        "a=fmtp:96 profile-level-id=42e01f\na=fmtp:96 max-br=500\n"},
            {"rtpmap line twice", kSession + "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=rtpmap:0 PCMU/8000\n",
             kSession + "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=rtpmap:0 PCMU/8000\n"},
            {"dynamic rtpmap line twice, with its fmtp between",
             kSession + "m=audio 5004 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 useinbandfec=1\na=rtpmap:96 opus/48000/2\n",
             kSession + "m=audio 5004 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 useinbandfec=1\na=rtpmap:96 opus/48000/2\n"},
            {"session tool and category twice", kSession + "a=tool:one\na=tool:two\na=cat:a.b\na=cat:c.d\n" + audio,
             kSession + "a=tool:one\na=cat:a.b\na=tool:two\na=cat:c.d\n" + audio},
            // A line without a value holds no field: the next line of its name takes it, read after read.
            {"session tool without a value, then with one", kSession + "a=tool\na=cat:\na=tool:b\n" + audio,
             kSession + "a=tool:b\na=tool\na=cat:\n" + audio},
            {"unknown attributes and feedback three times", kSession + "a=x:1\na=x:2\na=x:3\n" + audio +
                        "a=rtcp-fb:* nack\na=rtcp-fb:* nack pli\na=rtcp-fb:* ccm fir\n",
             kSession + "a=x:1\na=x:2\na=x:3\n" + audio + "a=rtcp-fb:* nack\na=rtcp-fb:* nack pli\na=rtcp-fb:* ccm fir\n"},
            {"port above 65535", kSession + "m=audio 65536 RTP/AVP 0\n", refused},
            {"port beyond 32 bits", kSession + "m=audio 4294967297 RTP/AVP 0\n", refused},
            {"negative port", kSession + "m=audio -1 RTP/AVP 0\n", refused},
            {"port count above 65535", kSession + "m=audio 5004/70000 RTP/AVP 0\n", refused},
            {"port count of zero", kSession + "m=audio 5004/0 RTP/AVP 0\n", refused},
            {"bracketed IPv6 connection address", kSession + "m=audio 5004 RTP/AVP 0\nc=IN IP6 [2001:db8::1]\n", refused},
            {"bracketed IPv4 connection address", kSession + "m=audio 5004 RTP/AVP 0\nc=IN IP4 [192.0.2.1]\n", refused},
            {"IPv6 address with a TTL and a count", kSession + "m=audio 5004 RTP/AVP 0\nc=IN IP6 ff15::101/3/2\n", refused},
            // A slash inside the address itself would be read as a count the next time.
            {"IPv6 text with a slash as an IPv4 address", kSession + "m=audio 5004 RTP/AVP 0\nc=IN IP4 fe80::SIP/1\n", refused},
            {"IPv6 text with a slash at the session level", "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 fe80::1/2\nt=0 0\n" + audio, refused},
            {"empty body", "", refused},
            {"body without a version line", "o=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n" + audio, refused},
            // RFC 4566, section 5: version 0, an origin of six fields, the session's lines
            // before the first media line.
            {"version 1", "v=1\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n" + audio, refused, true},
            {"origin with two fields", "v=0\no=- 1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n" + audio, refused, true},
            {"origin without its types", "v=0\no=- 1 1 IN\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n" + audio, refused, true},
            {"media line before the session's connection and time",
             "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\n" + audio + "c=IN IP4 192.0.2.1\nt=0 0\n", refused, true},
            {"time line after a media line",
             "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\n" + audio + "t=0 0\n", refused, true},
            // Lists end at 32,767 entries: one more line refuses the body.
            {"attributes beyond the bound", kSession + audio + repeated("a=x\n", 32768), refused},
            {"formats beyond the bound", kSession + "m=audio 5004 RTP/AVP" + repeated(" 0", 32768) + "\n", refused},
        };
    }();
    return table;
}
} // namespace

TEST(SdpFaith, WhatIsReadIsWrittenBackOrTheBodyIsRefused) {
    for (auto const& c : faithCases()) {
        SCOPED_TRACE(c.name);
        Body s(crlf(c.in), 1 << 24);
        if (c.out.empty()) {
            // A refused body has no written form to compare, so the result code is the whole
            // check.
            EXPECT_EQ(s.result, 0);
            continue;
        }
        ASSERT_EQ(s.result, 1);
        std::string once = s.build();
        EXPECT_EQ(once, crlf(c.out));
        // Where the written order differs from the one read, the new order must be stable.
        // "a=tool", "a=cat:", "a=tool:b" is written as "a=tool:b", "a=tool", "a=cat:", and reading
        // that must give the same text again.
        EXPECT_EQ(Body(once, 1 << 24).build(), once);
    }
}

#ifdef ORSAVEL_HAVE_SOFIA
// Where RFC 4566 is plain, the other parser refuses what we refuse.
TEST(SdpFaith, SofiaSipRefusesTheInvalidBodiesToo) {
    for (auto const& c : faithCases()) {
        if (!c.peerRefuses) continue;
        SCOPED_TRACE(c.name);
        // Strict mode is asked for, since a lenient reading may let such bodies through. Just the
        // null pointer matters, so the parser can be a temporary that ends with the statement.
        EXPECT_EQ(SofiaRead(crlf(c.in), sdp_f_strict).session(), nullptr);
    }
}

// The other parser finds in what we write what it finds in what we read.
TEST(SdpFaith, SofiaSipReadsTheRebuiltBodyAsTheOriginal) {
    for (auto const& c : faithCases()) {
        if (c.out.empty()) continue;
        SCOPED_TRACE(c.name);
        std::string in = crlf(c.in);
        Body s(in, 1 << 24);
        ASSERT_EQ(s.result, 1);
        SofiaRead theirs(in);
        ASSERT_NE(theirs.session(), nullptr) << theirs.error();
        // Both bodies are read with the same default flags here, so an oddity carried over from
        // the input is treated alike on both sides and doesn't count as a difference.
        SofiaRead back(s.build());
        ASSERT_NE(back.session(), nullptr) << back.error();
        // Regrouped attributes and reordered parameters compare as equal because describe() sorts
        // them; a lost, doubled or altered one does not.
        EXPECT_EQ(describe(back.session()), describe(theirs.session()));
    }
}
#endif

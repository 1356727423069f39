// Media-line records as the application fills them, SDP bodies written into a request and read
// back from its wire text, and a second reading by sofia-sip.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sofia-sip/sdp.h>

#include "SipTextSupport.h"
#include "external/nqsip/Source/Managers/LMSdp.h"
#include "external/nqsip/Source/Managers/LMSdpCrypto.h"

namespace sdptest {

// Format records are built by small helpers and collected in a MediaRecord, whose Get links them
// to the connection record just before use. InviteWith writes a CSdp into a request and InviteText
// wraps hand-written SDP in one; ReadBack parses either text into a CSdp. BodyOf cuts out the bare
// SDP, which SofiaRead can parse on its own, and MediaAt, Attr and RtpMapOf walk the lists of that
// parse. Those lists belong to the parser, so the SofiaRead must outlive pointers taken from it.
struct Param {
    const char* name;
    const char* value;
};

inline sLMFormatParam MakeParam(const Param& p) {
    sLMFormatParam out;
    std::strcpy(out.szName, p.name);
    std::strcpy(out.szValue, p.value);
    return out;
}

inline sLMAudioFormat Audio(const char* pt, const char* name, int clock, int channels,
                            std::vector<Param> params = {}) {
    sLMAudioFormat f;
    std::strcpy(f.szId, pt);
    std::strcpy(f.szName, name);
    f.nClockRate = clock;
    // The frame and packet sizes stay at 160 samples whatever clock is passed; a caller that needs
    // another size sets it on the returned record.
    f.nFrameSamples = 160;
    f.nPacketSamples = 160;
    f.nChannels = channels;
    for (const auto& p : params) f.params.push_back(MakeParam(p));
    return f;
}

inline sLMVideoFormat Video(const char* pt, const char* name, int clock, std::vector<Param> params = {}) {
    sLMVideoFormat f;
    std::strcpy(f.szId, pt);
    std::strcpy(f.szName, name);
    f.nClockRate = clock;
    for (const auto& p : params) f.params.push_back(MakeParam(p));
    return f;
}

// A media-line record with the format array it points at.
struct MediaRecord {
    sLMMediaConn conn;
    std::vector<sLMAudioFormat> audio;
    std::vector<sLMVideoFormat> video;
    std::vector<sLMFormatToken> tokens;

    MediaRecord(const char* type, const char* address, int port, int direction, const char* transport) {
        std::strcpy(conn.szMediaType, type);
        std::strcpy(conn.szAddress, address);
        conn.nPort = (uint32_t)port;
        conn.nDirection = direction;
        std::strcpy(conn.szTransport, transport);
    }
    // Links pointer and count at the moment of use, because push_back may move a vector's storage.
    // Add the formats first and call this last, and call it again after adding more. One list is
    // linked: audio wins over video, video over tokens, and with all three empty both fields stay
    // as they were.
    sLMMediaConn* Get() {
        if (!audio.empty()) {
            conn.pFormats = audio.data();
            conn.nFormats = (int)audio.size();
        } else if (!video.empty()) {
            conn.pFormats = video.data();
            conn.nFormats = (int)video.size();
        } else if (!tokens.empty()) {
            conn.pFormats = tokens.data();
            conn.nFormats = (int)tokens.size();
        }
        return &conn;
    }
    void Token(const char* t) {
        sLMFormatToken tok;
        std::strcpy(tok.szToken, t);
        tokens.push_back(tok);
    }
};

// RFC 4568's example key: 30 bytes of key and salt.
inline CLMCryptoParam Crypto(uint32_t tag, const char* suite, int capIndex) {
    CLMCryptoParam c;
    c.tag = tag;
    std::strcpy(c.suite, suite);
    CLMKeyParam k;
    std::strcpy(k.keyMethod, "inline");
    // The bytes depend on the tag, so lines with different tags carry different keys: tag 1 gives
    // 1, 8, 15 and so on up to 204, tag 2 gives 2, 9, 16.
    for (int i = 0; i < 30; ++i) k.keySalt[i] = (uint8_t)(i * 7 + tag);
    c.keys.push_back(k);
    c.capIndex = capIndex;
    return c;
}

// The SDP written into an INVITE, as wire text.
inline std::string InviteWith(CSdp& sdp, int type) {
    CSipMessage m;
    if (m.CreateRequest("INVITE", "sip:bob@127.0.0.1", "sdp-1", "sip:alice@127.0.0.1", "sip:bob@127.0.0.1",
                        "127.0.0.1", 5070, 414, 1) != 1)
        return "";
    m.AddSdpMessage(&sdp, type);
    std::string wire;
    m.ToText(wire);
    return wire;
}

inline std::string BodyOf(const std::string& wire) {
    size_t at = wire.find("\r\n\r\n");
    return at == std::string::npos ? "" : wire.substr(at + 4);
}

// The leading line break ties the name to the start of a line, so To is not found inside Refer-To.
// The first match wins, and the case must be exact.
inline std::string HeaderValue(const std::string& wire, const std::string& name) {
    size_t at = wire.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return wire.substr(at, wire.find("\r\n", at) - at);
}

// An INVITE carrying the given SDP text (bare LF line ends are sent as CR LF).
inline std::string InviteText(const std::string& sdp) {
    std::string body;
    for (size_t i = 0; i < sdp.size(); ++i) {
        // Looks back in the source text, so an existing CR LF passes unchanged and a lone LF gains
        // a CR: "a\nb" grows from 3 to 4 bytes.
        if (sdp[i] == '\n' && (i == 0 || sdp[i - 1] != '\r')) body += '\r';
        body += sdp[i];
    }
    // The length is taken after the line ends are converted, since the added CR bytes count too.
    return nqsiptest::Crlf("INVITE sip:bob@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\n"
                           "From: <sip:alice@127.0.0.1>;tag=a\nTo: <sip:bob@127.0.0.1>\nCall-ID: c1\nCSeq: 1 INVITE\n"
                           "Max-Forwards: 70\nContent-Type: application/sdp\nContent-Length: ") +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads the wire text back as the line library does; false when the stack refuses it.
inline bool ReadBack(const std::string& wire, CSdp& out, int type) {
    auto m = nqsiptest::ParseWire(wire);
    return m && m->ExtractSDP(out, type);
}

struct SofiaRead {
    // Parsing happens here but a failure is not reported here: session() is then null and error()
    // holds the reason.
    explicit SofiaRead(const std::string& text) : parser(sdp_parse(nullptr, text.data(), (issize_t)text.size(), sdp_f_strict)) {}
    ~SofiaRead() { sdp_parser_free(parser); }
    SofiaRead(const SofiaRead&) = delete;
    SofiaRead& operator=(const SofiaRead&) = delete;
    sdp_session_t* session() const { return parser ? sdp_session(parser) : nullptr; }
    std::string error() const {
        const char* e = parser ? sdp_parsing_error(parser) : "no parser";
        return e ? e : "";
    }
    sdp_parser_t* parser;
};

inline sdp_media_t* MediaAt(sdp_session_t* s, int index) {
    sdp_media_t* m = s ? s->sdp_media : nullptr;
    for (int i = 0; m && i < index; ++i) m = m->m_next;
    return m;
}

// The counter drops on a name match alone, so which = 1 means the second attribute of that name. A
// flag without a value, such as rtcp-mux, gives empty text, which keeps it apart from the "(none)"
// of a missing attribute or null media.
inline std::string Attr(sdp_media_t* m, const char* name, int which = 0) {
    for (sdp_attribute_t* a = m ? m->m_attributes : nullptr; a; a = a->a_next)
        if (std::strcmp(a->a_name, name) == 0 && which-- == 0) return a->a_value ? a->a_value : "";
    return "(none)";
}

inline sdp_rtpmap_t* RtpMapOf(sdp_media_t* m, unsigned pt) {
    for (sdp_rtpmap_t* r = m ? m->m_rtpmaps : nullptr; r; r = r->rm_next)
        if (r->rm_pt == pt) return r;
    return nullptr;
}

} // namespace sdptest

#include "com/kelvane/sip/sdp/MediaDescription.h"

#include <initializer_list>
#include <string>
#include <strings.h>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/sdp/SdpNames.h"
#include "com/kelvane/sip/sdp/SessionDescription.h"

namespace com::kelvane::sip {

char const* const Direction::mType[COUNT_] = {"", "sendrecv", "recvonly", "sendonly", "inactive"};

Direction& Direction::operator=(SubStr const& aText) {
    m_type = SENDRECV;
    for (int i = 0; i < COUNT_; ++i)
        if (aText.equals(mType[i])) {
            m_type = (Type)i;
            break;
        }
    return *this;
}

char const* const MediaField::mProtocols[PROTOCOL_COUNT] = {"unknown",  "rtp/avp",      "rtp/savp", "rtp/avpf",
                                                            "rtp/savpf", "tcp/bfcp",    "tcp/tls/bfcp", "udp/bfcp",
                                                            "udptl",     "udp",         "tcp"};
char const* const MediaField::mUProtocols[PROTOCOL_COUNT] = {"",         "RTP/AVP",     "RTP/SAVP", "RTP/AVPF",
                                                             "RTP/SAVPF", "TCP/BFCP",   "TCP/TLS/BFCP", "UDP/BFCP",
                                                             "udptl",     "udp",        "tcp"};
char const* const MediaDescription::Orientations[ORIENTATION_COUNT] = {"", "portrait", "landscape", "seascape"};

// ---- the m= line

namespace {
constexpr char const* kProtocolNames[] = {"unknown", "rtp/avp", "rtp/savp", "rtp/avpf", "rtp/savpf", "tcp/bfcp",
                                          "tcp/tls/bfcp", "udp/bfcp", "udptl", "udp", "tcp"};
constexpr sdp_detail::NameTable kProtocolTable(kProtocolNames);
static_assert(sizeof(kProtocolNames) / sizeof(kProtocolNames[0]) == MediaField::PROTOCOL_COUNT);
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isLineByte(char c) { return c == '\r' || c == '\n'; }
} // namespace

int MediaField::parseProtocol(char const* aText) {
    for (int i = 1; i < PROTOCOL_COUNT; ++i)
        if (aText && ::strcasecmp(aText, mProtocols[i]) == 0) {
            m_protocol = (uint8_t)i;
            m_protocolText = nullptr;
            return 1;
        }
    m_protocol = UNKNOWN;
    m_protocolText = allocateString(aText);
    return 0;
}

int MediaField::setFmt(char const* aText) {
    m_fmt = allocateString(aText);
    return aText == nullptr || m_fmt.c_str() != nullptr;
}

namespace {
// A port or port count of the m= line: digits up to 65535 (a count from 1), else false.
bool readPortNumber(Parser& aParser, uint32_t aLeast, uint16_t& aOut) {
    if (aParser.AtEnd() || !aParser.IsDigit()) return false;
    uint32_t v = aParser.ParseInteger();
    if (aParser.isOverflow() || v > 0xFFFF || v < aLeast) return false;
    aOut = (uint16_t)v;
    return true;
}
} // namespace

int MediaField::Parse(Parser& aParser) {
    aParser.ScanWhitespace();
    if (aParser.ScanToken() <= 0) return 0;
    m_media = aParser.getSubStr();
    aParser.ScanWhitespace();
    // A number that the field cannot hold would be written back as another stream.
    if (!readPortNumber(aParser, 0, m_port)) {
        logMessage(0, "MediaField::Parse", "Port out of range");
        return 0;
    }
    if (aParser.getChar() == '/' && !aParser.AtEnd()) {
        aParser.NextChar();
        if (!readPortNumber(aParser, 1, m_portCount)) {
            logMessage(0, "MediaField::Parse", "Port count out of range");
            return 0;
        }
    }
    aParser.ScanWhitespace();
    char const* p = aParser.cur();
    char const* end = p + aParser.left();
    char const* q = p;
    while (q < end && (IsToken(*q) || *q == '/')) ++q;
    if (q == p) return 1;
    int found = kProtocolTable.find(SubStr(p, q - p), 1);
    m_protocol = (uint8_t)(found > 0 ? found : UNKNOWN);
    // A protocol outside the table is kept as written.
    if (m_protocol == UNKNOWN) m_protocolText = allocateString(SubStr(p, q - p));
    aParser.moveTo(q);
    aParser.ScanWhitespace();
    bool rtp = m_media == MediaType::AUDIO || m_media == MediaType::VIDEO || m_media == MediaType::APPLICATION ||
               m_media == MediaType::CONTROL;
    p = aParser.cur();
    end = p + aParser.left();
    // Every format of the line: numeric ones become codecs, the others are kept as text, joined
    // by single blanks and stored once at the end (joining in the store at each one would copy
    // the text so far again for every format).
    std::string text;
    if (m_fmt.c_str() != nullptr) text = m_fmt.c_str();
    bool textAdded = false;
    while (p < end) {
        // A fold (CR LF and a blank) is a blank too: the formats after it are the line's.
        if (isBlank(*p) || (end - p >= 3 && p[0] == '\r' && p[1] == '\n' && isBlank(p[2]))) {
            p += isBlank(*p) ? 1 : 3;
            continue;
        }
        if (isLineByte(*p)) break;
        char const* t = p;
        unsigned long v = 0;
        bool digits = true;
        while (p < end && !isBlank(*p) && !isLineByte(*p)) {
            if (*p < '0' || *p > '9') digits = false;
            else if (v < 100000) v = v * 10 + (unsigned long)(*p - '0');
            ++p;
        }
        if (rtp && digits && v <= 0x7FFF) {
            Codec* c = createCodec();
            if (!c) {
                logMessage(0, "MediaField::Parse", "Can't allocate codec");
                aParser.moveTo(p);
                return 0;
            }
            c->mapToPayloadType((long)v);
            continue;
        }
        if (!text.empty()) text += ' ';
        text.append(t, (size_t)(p - t));
        textAdded = true;
    }
    if (textAdded) m_fmt = allocateString(SubStr(text.data(), (int)text.size()));
    aParser.moveTo(p);
    return 1;
}

int MediaField::Build(Builder& aBuilder) const {
    aBuilder.Append("m=", 2);
    aBuilder.Append(m_media.toString());
    aBuilder.Append(' ');
    aBuilder.Append((long)m_port);
    if (m_portCount) {
        aBuilder.Append('/');
        aBuilder.Append((long)m_portCount);
    }
    aBuilder.Append(' ');
    aBuilder.Append(getProtocolString().toString());
    if (!m_fmt.isNull()) {
        aBuilder.Append(' ');
        aBuilder.Append(m_fmt.c_str());
    }
    for (long i = 0; i < m_codecs.getCount(); ++i) {
        aBuilder.Append(' ');
        aBuilder.Append((long)m_codecs.Item(i)->getPayloadType());
    }
    return aBuilder.AppendCRLF();
}

string8 MediaField::getProtocolString() const {
    if (m_protocol == UNKNOWN || m_protocol >= PROTOCOL_COUNT) return string8(m_protocolText.c_str() ? m_protocolText.c_str() : "");
    return string8(mUProtocols[m_protocol]);
}

Codec* MediaField::createCodec() {
    Codec* c = m_codecs.Allocate(getStore(), (long)sizeof(Codec));
    if (!c) return nullptr;
    ::new (c) Codec();
    c->setMediaDescription(static_cast<MediaDescription*>(this));
    return c;
}

Codec* MediaField::findCodecPayloadType(long aPayloadType) const {
    for (long i = 0; i < m_codecs.getCount(); ++i) {
        Codec* c = m_codecs.Item(i);
        if (c->getPayloadType() == aPayloadType) return c;
    }
    return nullptr;
}

int MediaField::CopyTo(RStoreBase* aStore) {
    Field::CopyTo(aStore);
    if (!m_protocolText.CopyTo(aStore) || !m_fmt.CopyTo(aStore) || !m_codecs.CopyTo(aStore)) return 0;
    for (long i = 0; i < m_codecs.getCount(); ++i) m_codecs.Item(i)->setMediaDescription(static_cast<MediaDescription*>(this));
    return 1;
}

void MediaField::ToWire() {
    for (long i = 0; i < m_codecs.getCount(); ++i) m_codecs.Item(i)->ToWire();
    m_codecs.ToWire();
    m_protocolText.ToWire();
    m_fmt.ToWire();
    Field::ToWire();
}

void MediaField::FromWire() {
    Field::FromWire();
    m_fmt.FromWire();
    m_protocolText.FromWire();
    m_codecs.FromWire();
    for (long i = 0; i < m_codecs.getCount(); ++i) m_codecs.Item(i)->FromWire();
}

// ---- the media section

void MediaDescription::setSession(SessionDescription* aSession) {
    m_session = aSession;
    RStoreBase* s = aSession ? aSession->getStore() : nullptr;
    Init(s, 'm');
    m_information.Init(s, 'i');
    m_key.Init(s, 'k');
    m_connection.Init(s, 'c');
}

int MediaDescription::Build(Builder& aBuilder) const {
    MediaField::Build(aBuilder);
    m_information.Build(aBuilder);
    m_connection.Build(aBuilder);
    for (long i = 0; i < m_bandwidths.getCount(); ++i) m_bandwidths.Item(i)->Build(aBuilder);
    m_key.Build(aBuilder);
    if (m_direction != Direction::NONE) {
        aBuilder.Append("a=", 2);
        aBuilder.Append(m_direction.toString());
        aBuilder.AppendCRLF();
    }
    for (long i = 0; i < m_codecs.getCount(); ++i) {
        Codec* c = m_codecs.Item(i);
        c->BuildRtpMap(aBuilder);
        c->BuildFMTP(aBuilder);
    }
    if (!m_lang.isNull()) {
        aBuilder.Append("a=lang:", 7);
        aBuilder.Append((char const*)m_lang);
        aBuilder.AppendCRLF();
    }
    if (!m_sdplang.isNull()) {
        aBuilder.Append("a=sdplang:", 10);
        aBuilder.Append((char const*)m_sdplang);
        aBuilder.AppendCRLF();
    }
    if (m_frameRate != 0) {
        aBuilder.Append("a=framerate:", 12);
        aBuilder.Append((double)m_frameRate, 2);
        aBuilder.AppendCRLF();
    }
    struct {
        char const* name;
        long value;
    } const numbers[] = {{"a=quality:", m_quality}, {"a=ptime:", m_ptime}, {"a=maxptime:", m_maxptime}};
    for (auto const& n : numbers)
        if (n.value) {
            aBuilder.Append(n.name);
            aBuilder.Append(n.value);
            aBuilder.AppendCRLF();
        }
    if (m_orientation != NONE && m_orientation < ORIENTATION_COUNT) {
        aBuilder.Append("a=orient:", 9);
        aBuilder.Append(Orientations[m_orientation]);
        aBuilder.AppendCRLF();
    }
    struct {
        char const* name;
        rstring const& text;
    } const texts[] = {{"a=creq:", m_creq}, {"a=csup:", m_csup}, {"a=acfg:", m_acfg}};
    for (auto const& t : texts)
        if (!t.text.isNull()) {
            aBuilder.Append(t.name);
            aBuilder.Append(t.text.c_str());
            aBuilder.AppendCRLF();
        }
    RStoreVector<AttributeField> const* lists[] = {&m_tcap, &m_acap, &m_pcfg, &m_rtcpfb, &m_crypto, &m_attributes, &m_preconditions};
    for (auto const* l : lists)
        for (long i = 0; i < l->getCount(); ++i) l->Item(i)->Build(aBuilder);
    for (long i = 0; i < m_rawLines.getCount(); ++i) m_rawLines.Item(i)->Build(aBuilder);
    return 1;
}

AttributeField* MediaDescription::newAttribute(RStoreVector<AttributeField>& aList) {
    AttributeField* a = aList.Allocate(getStore(), (long)sizeof(AttributeField));
    if (!a) return nullptr;
    ::new (a) AttributeField();
    a->Init(getStore(), 'a');
    return a;
}

AttributeField* MediaDescription::createAttribute() { return newAttribute(m_attributes); }
AttributeField* MediaDescription::createPrecondition() { return newAttribute(m_preconditions); }

int MediaDescription::addAttribute(char const* aName, char const* aValue) {
    AttributeField* a = createAttribute();
    if (!a || !a->setAttribute(aName, aValue)) {
        logMessage(0, "MediaDescription::addAttribute", "failed to create new attribute");
        return 0;
    }
    return 1;
}

int MediaDescription::addPrecondition(char const* aName, char const* aValue) {
    AttributeField* a = createPrecondition();
    if (!a || !a->setAttribute(aName, aValue)) {
        logMessage(0, "MediaDescription::addAttribute", "failed to create new attribute");
        return 0;
    }
    return 1;
}

BandwidthField* MediaDescription::createBandwidth() {
    BandwidthField* b = m_bandwidths.Allocate(getStore(), (long)sizeof(BandwidthField));
    if (!b) return nullptr;
    ::new (b) BandwidthField();
    b->Init(getStore(), 'b');
    return b;
}

RawLineField* MediaDescription::addRawLine(SubStr const& aLine) {
    RawLineField* r = m_rawLines.Allocate(getStore(), (long)sizeof(RawLineField));
    if (!r) return nullptr;
    ::new (r) RawLineField();
    r->Init(getStore(), 0);
    return r->setLine(aLine) ? r : nullptr;
}

int MediaDescription::addListAttribute(RStoreVector<AttributeField>& aList, AttributeField::Type aType,
                                       SubStr const& aValue) {
    AttributeField* a = newAttribute(aList);
    if (!a) return 0;
    a->setStaticName(AttributeField::mTypes[aType]);
    return a->setValue(aValue);
}

int MediaDescription::setText(rstring& aText, SubStr const& aValue) {
    aText = allocateString(aValue);
    return aText.c_str() != nullptr;
}

string8 MediaDescription::getAttribute(char const* aName) const {
    for (long i = 0; i < m_attributes.getCount(); ++i) {
        AttributeField* a = m_attributes.Item(i);
        if (a->getName().equals(aName)) return a->getValue();
    }
    return string8();
}

AttributeField* MediaDescription::findAttribute(char const* aName) const {
    if (!aName) return nullptr;
    for (long i = 0; i < m_attributes.getCount(); ++i) {
        AttributeField* a = m_attributes.Item(i);
        char const* n = a->getName();
        if (n && ::strcasecmp(n, aName) == 0) return a;
    }
    return nullptr;
}

BandwidthField* MediaDescription::getBandwidth(char const* aName) const {
    for (long i = 0; i < m_bandwidths.getCount(); ++i) {
        BandwidthField* b = m_bandwidths.Item(i);
        if (b->getBWType().equals(aName)) return b;
    }
    return nullptr;
}

int MediaDescription::removeAttribute(char const* aName) {
    int n = 0;
    for (long i = m_attributes.getCount() - 1; i >= 0; --i)
        if (m_attributes.Item(i)->getName().equals(aName)) {
            m_attributes.Remove(i);
            ++n;
        }
    return n;
}

int MediaDescription::removeBandwidth(char const* aName) {
    for (long i = 0; i < m_bandwidths.getCount(); ++i)
        if (m_bandwidths.Item(i)->getBWType().equals(aName)) return m_bandwidths.Remove(i);
    return 0;
}

int MediaDescription::removePrecondition(char const* aName) {
    for (long i = 0; i < m_preconditions.getCount(); ++i)
        if (m_preconditions.Item(i)->getName().equals(aName)) return m_preconditions.Remove(i);
    return 0;
}

MediaDescription* MediaDescription::CopyTo(RStoreBase* aStore) {
    if (!aStore) return nullptr;
    void* p = aStore->Allocate((long)sizeof(MediaDescription));
    if (!p) return nullptr;
    std::memcpy(p, (void const*)this, sizeof(MediaDescription));
    MediaDescription* c = static_cast<MediaDescription*>(p);
    int ok = c->MediaField::CopyTo(aStore);
    ok = ok && c->m_creq.CopyTo(aStore) && c->m_csup.CopyTo(aStore) && c->m_acfg.CopyTo(aStore);
    ok = ok && c->m_information.CopyTo(aStore) && c->m_connection.CopyTo(aStore) && c->m_key.CopyTo(aStore);
    RStoreVector<AttributeField>* lists[] = {&c->m_attributes, &c->m_preconditions, &c->m_tcap, &c->m_acap,
                                             &c->m_pcfg,       &c->m_rtcpfb,        &c->m_crypto};
    ok = ok && c->m_bandwidths.CopyTo(aStore);
    for (auto* l : lists) ok = ok && l->CopyTo(aStore);
    ok = ok && c->m_rawLines.CopyTo(aStore);
    return ok ? c : nullptr;
}

void MediaDescription::ToWire() {
    MediaField::ToWire();
    m_session.ToWire();
    m_creq.ToWire();
    m_csup.ToWire();
    m_acfg.ToWire();
    m_information.ToWire();
    m_connection.ToWire();
    m_key.ToWire();
    listToWire(m_bandwidths);
    for (auto* l : {&m_attributes, &m_preconditions, &m_tcap, &m_acap, &m_pcfg, &m_rtcpfb, &m_crypto}) listToWire(*l);
    listToWire(m_rawLines);
}

void MediaDescription::FromWire() {
    MediaField::FromWire();
    m_session.FromWire();
    m_creq.FromWire();
    m_csup.FromWire();
    m_acfg.FromWire();
    m_information.FromWire();
    m_connection.FromWire();
    m_key.FromWire();
    listFromWire(m_bandwidths);
    for (auto* l : {&m_attributes, &m_preconditions, &m_tcap, &m_acap, &m_pcfg, &m_rtcpfb, &m_crypto}) listFromWire(*l);
    listFromWire(m_rawLines);
}

} // namespace com::kelvane::sip

#include "com/kelvane/sip/sdp/SessionDescription.h"

#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <strings.h>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/sdp/CodecLookup.h"

namespace com::kelvane::sip {

char const* const SessionDescription::ConferenceTypes[CONFERENCE_COUNT] = {"",     "broadcast", "meeting",
                                                                           "moderated", "test", "h332"};

SessionDescription::SessionDescription(_Message* aOwner)
    : Content(aOwner, MediaType::APPLICATION, ContentType::SDP) {
    bindFields();
}

void SessionDescription::bindFields() {
    RStoreBase* s = getStore();
    m_sessionName.Init(s, 's');
    m_information.Init(s, 'i');
    m_origin.bind(s);
    m_uri.Init(s, 'u');
    m_connection.Init(s, 'c');
    m_key.Init(s, 'k');
}

SessionDescription* SessionDescription::Create(_Message* aMessage) {
    return aMessage ? aMessage->AllocateContent<SessionDescription>() : nullptr;
}

// ---- parsing

namespace {
// Past the line end at the current position (blanks, an optional CR, the LF).
inline void consumeLineEnd(Parser& aParser) {
    // The usual CR LF or LF right here is stepped over without a call.
    char const* p = aParser.cur();
    long left = aParser.left();
    if (left >= 2 && p[0] == '\r' && p[1] == '\n') return aParser.moveTo(p + 2);
    if (left >= 1 && p[0] == '\n') return aParser.moveTo(p + 1);
    if (!aParser.ParseLF()) sdp_detail::toLineEnd(aParser), aParser.ParseLF();
}

// After a refused value: past the next LF, the blanks after it and at most one more
// line end, so that an empty line right after a refused one does not end the body.
void skipRefusedLine(Parser& aParser) {
    sdp_detail::toLineEnd(aParser);
    aParser.ParseLF();
    while (!aParser.AtEnd() && (aParser.getChar() == ' ' || aParser.getChar() == '\t')) aParser.NextChar();
    if (aParser.IsCrLf()) aParser.ParseLF();
}

// 0x80 in each byte of the word that is zero, and nothing in the others.
inline uint64_t zeroBytes(uint64_t x) {
    uint64_t y = (x & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full;
    return ~(y | x | 0x7f7f7f7f7f7f7f7full);
}

// No NUL byte, and every CR followed by an LF: eight bytes a step, the CRs of a word
// matched against the LFs of the word one byte further on.
bool plainText(char const* aText, long aLength) {
    char const* p = aText;
    char const* end = aText + (aLength > 0 ? aLength : 0);
#if defined(__SSE2__)
    // Sixteen bytes a step where seventeen remain (the byte after a CR is looked at too).
    for (; end - p >= 17; p += 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i next = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 1));
        __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_setzero_si128()),
                                   _mm_andnot_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('\n')),
                                                    _mm_cmpeq_epi8(w, _mm_set1_epi8('\r'))));
        if (_mm_movemask_epi8(bad)) return false;
    }
#endif
    for (; end - p >= 9; p += 8) {
        uint64_t w, next;
        std::memcpy(&w, p, 8);
        std::memcpy(&next, p + 1, 8);
        uint64_t cr = zeroBytes(w ^ 0x0d0d0d0d0d0d0d0dull);
        if (zeroBytes(w) || (cr & ~zeroBytes(next ^ 0x0a0a0a0a0a0a0a0aull))) return false;
    }
    for (; p < end; ++p) {
        if (*p == 0) return false;
        if (*p == '\r' && (p + 1 == end || p[1] != '\n')) return false;
    }
    return true;
}

// The letters of the session level alone (RFC 4566, section 5).
bool sessionOnly(char c) {
    switch (c) {
        case 'v': case 'o': case 's': case 'u': case 'e': case 'p': case 't': case 'r': case 'z': return true;
        default: return false;
    }
}

bool knownLetter(char c) {
    switch (c) {
        case 'v': case 'o': case 's': case 'i': case 'u': case 'e': case 'p': case 'c':
        case 'b': case 't': case 'r': case 'z': case 'k': case 'a': case 'm': return true;
        default: return false;
    }
}
} // namespace

int SessionDescription::Parse(Parser& aParser) {
    RStoreBase* store = getStore();
    if (!store) return 0;
    unsigned long const failures = store->getFailures();
    char* const buffer = store->getBuffer();
    long const length = store->getLength();
    m_currentTime = nullptr;
    m_currentMedia = nullptr;
    int result = 1;
    // Text with a NUL byte would be stored cut short, and a CR that does not end a line
    // would be written back as a line end: such a body is not read at all.
    if (!plainText(aParser.cur(), aParser.left())) {
        logMessage(0, "Sdp::Parse", "NUL byte or lone CR in the description");
        return 0;
    }
    char const* const end = aParser.cur() + aParser.left();
    aParser.ScanWhitespace();
    // A description starts with its version line: an empty body, or one without it, is none.
    if (aParser.AtEnd() || aParser.getChar() != 'v') {
        logMessage(0, "Sdp::Parse", "Expected the version line first");
        return 0;
    }
    bool inMedia = false;
    CodecLookup codecs;
    while (!aParser.AtEnd()) {
        char const* lineStart = aParser.cur();
        char letter = aParser.getChar();
        if (letter < 'a' || letter > 'z') {
            // An empty line ends the body; a line that starts with anything but a letter
            // is not SDP.
            if (aParser.IsCrLf()) break;
            logMessage(0, "Sdp::Parse", "Failed to recognize field");
            result = 0;
            break;
        }
        aParser.NextChar();
        if (aParser.getChar() != '=' || aParser.AtEnd()) {
            logMessage(0, "Sdp::Parse Syntax error", "Expected '=' to follow the field name.");
            skipRefusedLine(aParser);
            result = 0;
            break;
        }
        aParser.NextChar();
        // The order of RFC 4566 (section 5): once the media sections begin, only the lines a
        // section holds may follow; a time or origin line there belongs to no section.
        if (inMedia && sessionOnly(letter)) {
            logMessage(0, "Sdp::Parse", "Session line after the first media line");
            result = 0;
            break;
        }
        if (letter == 'm') inMedia = true;
        if (letter == 'r' && !m_currentTime) {
            // A repeat with no time before it belongs nowhere: it is skipped.
            logMessage(0, "Sdp::Parse", "Repeat line before any time line");
            skipRefusedLine(aParser);
            continue;
        }
        if (!knownLetter(letter)) {
            // Kept as written: a letter this model has no field for.
            aParser.moveTo(lineStart);
            SubStr line = sdp_detail::restOfLine(aParser);
            if (!(m_currentMedia ? m_currentMedia->addRawLine(line) : addRawLine(line))) {
                result = 0;
                break;
            }
            aParser.ScanWhitespace();  // blank folds that the line left out
            consumeLineEnd(aParser);
            continue;
        }
        for (;;) {
            aParser.ScanWhitespace();
            if (aParser.AtEnd()) break;
            if (aParser.IsCrLf()) {
                consumeLineEnd(aParser);
                break;
            }
            long before = aParser.getPosition();
            int r = parseValue(aParser, letter, codecs);
            if (r < 0) {
                result = 0;
                break;
            }
            if (r == 0) {
                skipRefusedLine(aParser);
                break;
            }
            // Only a bandwidth line holds several values; for any other letter, and after a
            // value that read nothing, what is left of the line is not another value. A fold
            // is a blank within the line: what follows it is not a line of its own either.
            bool another = letter == 'b' && aParser.getPosition() != before &&
                           (aParser.IsWhitespace() || aParser.IsLineContinuator());
            if (!another && (!aParser.IsCrLf() || aParser.IsLineContinuator())) sdp_detail::toLineEnd(aParser);
        }
        if (result == 0 || store->getFailures() != failures) break;
    }
    m_openEnd = result && aParser.AtEnd() && end[-1] != '\n';
    if (store->getFailures() != failures) {
        logMessage(0, "Sdp::Parse", "The description does not fit the message store");
        // Nothing half-read stays: the description is empty again and its bytes are
        // given back when the store did not move.
        reset();
        if (store->getBuffer() == buffer && store->getLength() >= length) store->Truncate(length);
        return 0;
    }
    return result;
}

int SessionDescription::parseValue(Parser& aParser, char aLetter, CodecLookup& aCodecs) {
    MediaDescription* m = m_currentMedia;
    switch (aLetter) {
        case 'v': {
            // Only a digit is a version: any other byte would be written back as a number
            // that reads differently.
            // Version 0 is the only one there is: a body of another is not this format.
            if (aParser.IsDigit()) m_version = aParser.getChar() - '0';
            if (aParser.getChar() != '0') {
                logMessage(0, "Sdp::Parse::Version", "Wrong version, expected 0");
                return -1;
            }
            aParser.NextChar();
            return 1;
        }
        // An origin without its net and address types refuses the body (-1).
        case 'o': return m_origin.Parse(aParser);
        case 's': return m_sessionName.Parse(aParser);
        case 'i': return m ? m->getInformation().Parse(aParser) : m_information.Parse(aParser);
        case 'u': return m_uri.Parse(aParser);
        case 'e': {
            EMailField* e = createEMail();
            return e ? e->Parse(aParser) : -1;
        }
        case 'p': {
            PhoneField* p = createPhone();
            return p ? p->Parse(aParser) : -1;
        }
        // An address that is not read would leave the line out of what is written.
        case 'c': return (m ? m->getConnection().Parse(aParser) : m_connection.Parse(aParser)) ? 1 : -1;
        case 'b': {
            BandwidthField* b = m ? m->createBandwidth() : createBandwidth();
            return b ? b->Parse(aParser) : -1;
        }
        case 't': {
            m_currentTime = createTimeDescription();
            return m_currentTime ? m_currentTime->Parse(aParser) : -1;
        }
        case 'r': {
            RepeatField* r = m_currentTime ? m_currentTime->createRepeat() : nullptr;
            return r ? r->Parse(aParser) : -1;
        }
        case 'z': {
            int r = 0;
            do {
                ZoneField* z = m_currentTime ? m_currentTime->createZone() : createZone();
                if (!z) return -1;
                r = z->Parse(aParser);
                aParser.ScanWhitespace();
            } while (!aParser.AtEnd() && (aParser.IsDigit() || aParser.getChar() == '-'));
            return r;
        }
        case 'k': return m ? m->getKey().Parse(aParser) : m_key.Parse(aParser);
        case 'a': return AttributeField::Parse(aParser, *this, &aCodecs);
        case 'm': {
            // A media line left out would give its attributes to the section before it.
            m_currentMedia = createMediaDescription();
            if (!m_currentMedia) return -1;
            if (m_currentMedia->Parse(aParser)) return 1;
            m_currentMedia = nullptr;
            return -1;
        }
        default: return 0;
    }
}

// ---- writing

int SessionDescription::Build(Builder& aBuilder) {
    aBuilder.Append("v=", 2);
    aBuilder.Append((long)m_version);
    aBuilder.AppendCRLF();
    m_origin.Build(aBuilder);
    m_sessionName.Build(aBuilder);
    m_information.Build(aBuilder);
    m_uri.Build(aBuilder);
    for (long i = 0; i < m_emails.getCount(); ++i) m_emails.Item(i)->Build(aBuilder);
    for (long i = 0; i < m_phones.getCount(); ++i) m_phones.Item(i)->Build(aBuilder);
    m_connection.Build(aBuilder);
    for (long i = 0; i < m_bandwidths.getCount(); ++i) m_bandwidths.Item(i)->Build(aBuilder);
    // The order of the grammar: times, then zones, key and attributes. The zones of the
    // session share the z= line that follows the last time, where a reader puts them.
    long times = m_times.getCount();
    for (long i = 0; i < times; ++i) m_times.Item(i)->Build(aBuilder, i + 1 == times ? &m_zones : nullptr);
    if (times == 0) ZoneField::Build(aBuilder, m_zones);
    m_key.Build(aBuilder);
    if (m_charset != Charset::NONE) {
        aBuilder.Append("a=charset:", 10);
        aBuilder.Append(m_charset.toString());
        aBuilder.AppendCRLF();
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
    struct {
        char const* name;
        rstring const& text;
    } const first[] = {{"a=creq:", m_creq}, {"a=csup:", m_csup}};
    for (auto const& t : first)
        if (!t.text.isNull()) {
            aBuilder.Append(t.name);
            aBuilder.Append(t.text.c_str());
            aBuilder.AppendCRLF();
        }
    if (m_kvf.isSet()) m_kvf.BuildKVF(aBuilder);
    if (m_direction != Direction::NONE) {
        aBuilder.Append("a=", 2);
        aBuilder.Append(m_direction.toString());
        aBuilder.AppendCRLF();
    }
    struct {
        char const* name;
        rstring const& text;
    } const second[] = {{"a=tool:", m_tool}, {"a=keywds:", m_keywords}, {"a=cat:", m_category}};
    for (auto const& t : second)
        if (!t.text.isNull()) {
            aBuilder.Append(t.name);
            aBuilder.Append(t.text.c_str());
            aBuilder.AppendCRLF();
        }
    if (m_conference != NONE && m_conference < CONFERENCE_COUNT) {
        aBuilder.Append("a=type:", 7);
        aBuilder.Append(ConferenceTypes[m_conference]);
        aBuilder.AppendCRLF();
    }
    for (long i = 0; i < m_attributes.getCount(); ++i) m_attributes.Item(i)->Build(aBuilder);
    for (long i = 0; i < m_rawLines.getCount(); ++i) m_rawLines.Item(i)->Build(aBuilder);
    for (long i = 0; i < m_media.getCount(); ++i) m_media.Item(i)->Build(aBuilder);
    if (m_openEnd && aBuilder.getLength() >= 2) aBuilder.Truncate(aBuilder.getLength() - 2);
    return 1;
}

// ---- creating entries

namespace {
template <class T>
T* newEntry(RStoreVector<T>& aList, RStoreBase* aStore, char aLetter) {
    T* e = aList.Allocate(aStore, (long)sizeof(T));
    if (!e) return nullptr;
    ::new (e) T();
    e->Init(aStore, aLetter);
    return e;
}
} // namespace

TimeDescription* SessionDescription::createTimeDescription() {
    TimeDescription* t = m_times.Allocate(getStore(), (long)sizeof(TimeDescription));
    if (!t) return nullptr;
    ::new (t) TimeDescription();
    t->setStore(getStore());
    return t;
}

MediaDescription* SessionDescription::createMediaDescription() {
    MediaDescription* m = m_media.Allocate(getStore(), (long)sizeof(MediaDescription));
    if (!m) return nullptr;
    ::new (m) MediaDescription();
    m->setSession(this);
    return m;
}

BandwidthField* SessionDescription::createBandwidth() { return newEntry(m_bandwidths, getStore(), 'b'); }
EMailField* SessionDescription::createEMail() { return newEntry(m_emails, getStore(), 'e'); }
PhoneField* SessionDescription::createPhone() { return newEntry(m_phones, getStore(), 'p'); }
ZoneField* SessionDescription::createZone() { return newEntry(m_zones, getStore(), 'z'); }
AttributeField* SessionDescription::createAttribute() { return newEntry(m_attributes, getStore(), 'a'); }

RawLineField* SessionDescription::addRawLine(SubStr const& aLine) {
    RawLineField* r = newEntry(m_rawLines, getStore(), 0);
    return r && r->setLine(aLine) ? r : nullptr;
}

int SessionDescription::addAttribute(char const* aName, char const* aValue) {
    AttributeField* a = createAttribute();
    if (!a || !a->setAttribute(aName, aValue)) {
        logMessage(0, "SessionDescription::addAttribute", "Can't allocate new attribute");
        return 0;
    }
    return 1;
}

string8 SessionDescription::getAttribute(char const* aName) const {
    for (long i = 0; i < m_attributes.getCount(); ++i) {
        AttributeField* a = m_attributes.Item(i);
        char const* n = a->getName();
        if (n && aName && ::strcasecmp(n, aName) == 0) return a->getValue();
    }
    return string8();
}

BandwidthField* SessionDescription::getBandwidth(char const* aName) const {
    for (long i = 0; i < m_bandwidths.getCount(); ++i)
        if (m_bandwidths.Item(i)->getBWType().equals(aName)) return m_bandwidths.Item(i);
    return nullptr;
}

void SessionDescription::removeBandwidth(char const* aName) {
    for (long i = 0; i < m_bandwidths.getCount(); ++i)
        if (m_bandwidths.Item(i)->getBWType().equals(aName)) {
            m_bandwidths.Remove(i);
            return;
        }
}

int SessionDescription::setText(rstring& aText, SubStr const& aValue) {
    RStoreBase* s = getStore();
    aText = s && !aValue.isNull() ? s->AllocateString(aValue) : nullptr;
    return aText.c_str() != nullptr;
}

// ---- state

void SessionDescription::Clear() {
    m_currentTime = nullptr;
    m_currentMedia = nullptr;
    m_version = 0;
    m_direction = Direction::SENDRECV;
    m_sessionName.setText(nullptr);
    m_zones.Clear();
    m_emails.Clear();
    m_phones.Clear();
    m_bandwidths.Clear();
    m_attributes.Clear();
    m_times.Clear();
    m_media.Clear();
    m_rawLines.Clear();
    m_kvf.Clear();
}

void SessionDescription::reset() {
    Media media = *this;
    _Message* owner = getMessage();
    RStoreVector<Header> parts = m_partHeaders;
    this->SessionDescription::~SessionDescription();
    ::new (this) SessionDescription(owner);
    static_cast<Media&>(*this) = media;
    m_partHeaders = parts;
}

Content* SessionDescription::CopyTo(_Message* aTarget) {
    if (!aTarget) return nullptr;
    RStoreBase* store = aTarget->getStore();
    void* p = store->Allocate((long)sizeof(SessionDescription));
    if (!p) return nullptr;
    SessionDescription* c = ::new (p) SessionDescription(*this);
    c->m_currentTime = nullptr;
    c->m_currentMedia = nullptr;
    int ok = c->Content::Copy(aTarget, *this);
    ok = ok && c->m_sessionName.CopyTo(store) && c->m_information.CopyTo(store) && c->m_origin.CopyTo(store);
    ok = ok && c->m_uri.CopyTo(store) && c->m_connection.CopyTo(store) && c->m_key.CopyTo(store);
    for (rstring* t : {&c->m_tool, &c->m_keywords, &c->m_category, &c->m_creq, &c->m_csup})
        ok = ok && t->CopyTo(store);
    ok = ok && c->m_zones.CopyTo(store) && c->m_emails.CopyTo(store) && c->m_phones.CopyTo(store);
    ok = ok && c->m_bandwidths.CopyTo(store) && c->m_attributes.CopyTo(store) && c->m_times.CopyTo(store);
    ok = ok && c->m_media.CopyTo(store) && c->m_rawLines.CopyTo(store);
    if (!ok) {
        // A partial copy would still point into the source: none is handed out.
        logMessage(0, "SessionDescription::CopyTo", "Failed to copy the description");
        return nullptr;
    }
    for (long i = 0; i < c->m_media.getCount(); ++i) c->m_media.Item(i)->setSession(c);
    return c;
}

Content* SessionDescription::ToWire() {
    m_currentTime = nullptr;
    m_currentMedia = nullptr;
    m_sessionName.ToWire();
    m_information.ToWire();
    m_origin.ToWire();
    m_uri.ToWire();
    m_connection.ToWire();
    m_key.ToWire();
    for (rstring* t : {&m_tool, &m_keywords, &m_category, &m_creq, &m_csup}) t->ToWire();
    for (long i = 0; i < m_zones.getCount(); ++i) m_zones.Item(i)->Field::ToWire();
    m_zones.ToWire();
    listToWire(m_emails);
    listToWire(m_phones);
    listToWire(m_bandwidths);
    listToWire(m_attributes);
    listToWire(m_times);
    listToWire(m_media);
    listToWire(m_rawLines);
    Content::ToWire();
    return this;
}

Content* SessionDescription::FromWire() {
    Content::FromWire();
    m_currentTime = nullptr;
    m_currentMedia = nullptr;
    m_sessionName.FromWire();
    m_information.FromWire();
    m_origin.FromWire();
    m_uri.FromWire();
    m_connection.FromWire();
    m_key.FromWire();
    for (rstring* t : {&m_tool, &m_keywords, &m_category, &m_creq, &m_csup}) t->FromWire();
    m_zones.FromWire();
    for (long i = 0; i < m_zones.getCount(); ++i) m_zones.Item(i)->Field::FromWire();
    listFromWire(m_emails);
    listFromWire(m_phones);
    listFromWire(m_bandwidths);
    listFromWire(m_attributes);
    listFromWire(m_times);
    listFromWire(m_media);
    listFromWire(m_rawLines);
    return this;
}

} // namespace com::kelvane::sip

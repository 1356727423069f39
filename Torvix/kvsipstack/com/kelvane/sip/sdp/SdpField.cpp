#include "com/kelvane/sip/sdp/SdpField.h"

#include <cstring>

#include "com/kelvane/sip/builder/Builder.h"

namespace com::kelvane::sip {

namespace sdp_detail {

void toLineEnd(Parser& aParser) {
    char const* p = aParser.cur();
    char const* stop = p + aParser.left();
    char const* end = findLF(p, stop);
    // A CR LF with a blank after it is a fold, which the scanner steps over as a blank: the
    // line goes on, so that what a value read and what is kept of its line are one text. Folds
    // with nothing but blanks after them add nothing: the line ends before them, so that no
    // value ends in a line end.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (end + 1 < stop && end > p && end[-1] == '\r' && blank(end[1])) {
        char const* q = end + 1;
        while (q < stop && (blank(*q) || (*q == '\r' && stop - q > 2 && q[1] == '\n' && blank(q[2]))))
            q += blank(*q) ? 1 : 3;
        if (q == stop || *q == '\n' || (*q == '\r' && q + 1 < stop && q[1] == '\n')) break;
        end = findLF(q, stop);
    }
    if (end < stop && end > p && end[-1] == '\r') --end;
    aParser.moveTo(end);
}

SubStr restOfLine(Parser& aParser) {
    char const* start = aParser.cur();
    toLineEnd(aParser);
    return SubStr(start, aParser.cur() - start);
}

} // namespace sdp_detail

using sdp_detail::atLineEnd;

namespace {
// A signed decimal after blanks: digits read in a local loop; a value too large for 64
// bits reads as 0, as the parser's own reader gives it.
long long readInt64(Parser& aParser) {
    aParser.ScanWhitespace();
    char const* p = aParser.cur();
    char const* end = p + aParser.left();
    bool neg = p < end && *p == '-';
    if (neg) ++p;
    uint64_t v = 0;
    bool overflow = false;
    // Eighteen digits cannot overflow: those are read without the test.
    char const* quick = end - p > 18 ? p + 18 : end;
    for (; p < quick && (unsigned)(*p - '0') <= 9; ++p) v = v * 10 + (uint64_t)(*p - '0');
    for (; p < end && (unsigned)(*p - '0') <= 9; ++p)
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, (uint64_t)(*p - '0'), &v)) overflow = true;
    aParser.moveTo(p);
    if (overflow || v > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)) return 0;
    return neg ? (long long)(0 - v) : (long long)v;
}

// The address of an o= or c= line: the rest of the line when it holds a ':' (an IPv6
// address), else a host name or address with an optional port.
int parseSdpAddress(NetAddress& aAddress, Parser& aParser) {
    aParser.ScanWhitespace();
    char const* p = aParser.cur();
    long left = aParser.left();
    // SDP writes an IPv6 address without brackets: a bracket starts no address here.
    if (left > 0 && *p == '[') return 0;
    // The usual host name or IPv4 address that ends the line holds no ':': read at once.
    bool named = false;
    long host = Parser::hostRun(p, left, named);
    if (host > 0 && (host == left || p[host] == '\r' || p[host] == '\n')) {
        HostRun run;
        run.at = p;
        run.length = host;
        run.named = named;
        return aAddress.ParseHostPort(aParser, &run);
    }
    long line = sdp_detail::findLF(p, p + left) - p;
    if (line > 0 && p[line - 1] == '\r') --line;
    bool colon = line > 0 && std::memchr(p, ':', (size_t)line) != nullptr;
    // The whole rest of the line is an IPv6 address only when it is visible text.
    for (long i = 0; colon && i < line; ++i)
        if ((unsigned char)p[i] <= ' ' || (unsigned char)p[i] >= 0x7F) colon = false;
    return aAddress.Parse(aParser, colon ? 1 : 0);
}

// The text of "<...>" at the parser, never beyond its line: up to the '>', or to the
// line end when there is none; the parser is left after it.
SubStr angled(Parser& aParser) {
    char const* p = aParser.cur() + 1;
    char const* end = aParser.cur() + aParser.left();
    char const* q = p;
    while (q < end && *q != '>' && *q != '\r' && *q != '\n') ++q;
    SubStr text(p, q - p);
    aParser.moveTo(q < end && *q == '>' ? q + 1 : q);
    return text;
}

// The text of "(...)" at the parser up to the last ')' of the line, so that a name that
// holds a ')' comes back whole; the parser is left after it. False without a ')'.
bool parenthesised(Parser& aParser, SubStr& aText) {
    char const* p = aParser.cur();
    long left = aParser.left(), n = 0;
    if (left <= 0 || *p != '(') return false;
    char const* close = nullptr;
    for (n = 1; n < left && p[n] != '\r' && p[n] != '\n'; ++n)
        if (p[n] == ')') close = p + n;
    if (!close) return false;
    aText = SubStr(p + 1, close - p - 1);
    aParser.moveTo(close + 1);
    return true;
}
} // namespace

int Field::Parse(Parser& aParser) {
    aParser.ScanWhitespace();
    if (!aParser.IsAlphaLower() || aParser.AtEnd()) return 0;
    m_letter = aParser.getChar();
    aParser.NextChar();
    if (!aParser.ScanChar('=')) {
        logMissing(0, "Expected a '=' to follow field identifier");
        return 0;
    }
    return 1;
}

// ---- text lines

// The rest of the line into the store: runs of blanks and folded line ends become one
// space, blanks at either end are dropped; null when nothing is left.
char const* readTextLine(Parser& aParser, RStoreBase* aStore) {
    aParser.ScanWhitespace();
    char const* p = aParser.cur();
    char const* end = p + aParser.left();
    long const start = aStore->getLength();
    if (!aStore->AllocateStart()) return nullptr;
    long written = 0;
    bool blank = false;
    while (p < end) {
        char c = *p;
        if (c == '\n' || (c == '\r' && p + 1 < end && p[1] == '\n')) {
            char const* next = p + (c == '\r' ? 2 : 1);
            if (next < end && (*next == ' ' || *next == '\t')) {
                blank = true;
                p = next;
                continue;
            }
            break;
        }
        if (c == ' ' || c == '\t') {
            blank = true;
            ++p;
            continue;
        }
        char const* run = p;
        while (run < end && *run != ' ' && *run != '\t' && *run != '\r' && *run != '\n') ++run;
        if (blank && written > 0) {
            aStore->Append(' ');
            ++written;
        }
        blank = false;
        aStore->Append(p, run - p);
        written += run - p;
        p = run;
    }
    aParser.moveTo(p);
    if (written == 0 || !aStore->AllocateEnd() || aStore->getLength() - start != written + 1) {
        aStore->Truncate(start);
        return nullptr;
    }
    return aStore->getBuffer() + start;
}

int TextField::Parse(Parser& aParser) {
    RStoreBase* s = getStore();
    if (!s) return 0;
    char const* t = readTextLine(aParser, s);
    if (!t) return 0;
    m_text = t;
    return 1;
}

int TextField::setText(char const* aText) {
    m_text = allocateString(aText);
    return aText == nullptr || m_text.c_str() != nullptr;
}

int TextField::Build(Builder& aBuilder) const {
    if (m_text.isNull()) return 1;
    Field::Build(aBuilder);
    aBuilder.Append(m_text.c_str());
    return aBuilder.AppendCRLF();
}

TextField* TextField::CopyTo(RStoreBase* aStore) {
    Field::CopyTo(aStore);
    return m_text.CopyTo(aStore) ? this : nullptr;
}

int SessionNameField::Build(Builder& aBuilder) const {
    aBuilder.Append("s=", 2);
    if (m_text.c_str()) aBuilder.Append(m_text.c_str());
    return aBuilder.AppendCRLF();
}

// ---- origin

int OriginField::Parse(Parser& aParser) {
    // The username runs to the next blank; a line end stops it too, so that a short
    // line never takes the next one with it.
    char const* p = aParser.cur();
    long left = aParser.left(), n = 0;
    while (n < left && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '\n') ++n;
    m_username = allocateString(SubStr(p, n));
    aParser.moveTo(p + n);
    m_sessionId = readInt64(aParser);
    m_sessionVersion = readInt64(aParser);
    // Without its net type and address type the line is too short to be an origin (-1):
    // written back, it would carry fields that nobody sent.
    if (!aParser.IsMatch("IN", 2)) {
        logMessage(0, "Sdp::OriginField", "Expected net-type of 'IN'");
        return -1;
    }
    m_netType = Sdp::IN;
    if (!aParser.IsMatch("IP", 2) || (aParser.getChar() != '4' && aParser.getChar() != '6') || aParser.AtEnd()) {
        logMessage(0, "Sdp::OriginField", "Expected address-type of 'IP' 4 or 6");
        return -1;
    }
    NetAddress::Type type = aParser.getChar() == '4' ? NetAddress::IPV4 : NetAddress::IPV6;
    aParser.NextChar();
    // The address form of the connection line: an IPv6 address has no brackets here.
    if (!parseSdpAddress(m_address, aParser)) {
        logMessage(0, "Sdp::OriginField", "Unknown address format");
        return 0;
    }
    m_address.setHostType(type);
    if (!atLineEnd(aParser)) {
        logMessage(0, "Sdp::OriginField", "Unknown characters after address, expected EOL.");
        return 0;
    }
    return 1;
}

int OriginField::Build(Builder& aBuilder) const {
    aBuilder.Append("o=", 2);
    // A blank username would shift every field after it when read back: "-" stands for none.
    char const* user = m_username.c_str();
    if (user && *user) aBuilder.Append(user);
    else aBuilder.Append('-');
    aBuilder.Append(' ');
    aBuilder.Append((long)m_sessionId);
    aBuilder.Append(' ');
    aBuilder.Append((long)m_sessionVersion);
    aBuilder.Append(m_address.getHostType() == NetAddress::IPV4 ? " IN IP4 " : " IN IP6 ", 8);
    char const* host = m_address.getHost();
    if (host) aBuilder.Append(host);
    return aBuilder.AppendCRLF();
}

int OriginField::setUsername(char const* aName) {
    m_username = allocateString(aName);
    return aName == nullptr || m_username.c_str() != nullptr;
}

int OriginField::setAddress(char const* aHost) { return m_address.setHost(aHost); }

OriginField* OriginField::CopyTo(RStoreBase* aStore) {
    Field::CopyTo(aStore);
    int ok = m_username.CopyTo(aStore);
    m_address.setStore(aStore);
    ok = m_address.CopyTo(aStore) && ok;
    return ok ? this : nullptr;
}

void OriginField::ToWire() {
    Field::ToWire();
    m_username.ToWire();
    m_address.ToWire();
}

void OriginField::FromWire() {
    Field::FromWire();
    m_username.FromWire();
    m_address.FromWire();
}

// ---- e-mail

namespace {
// The value of an e= or p= line as written, without its line end and trailing blanks.
SubStr receivedValue(Parser& aParser) {
    char const* p = aParser.cur();
    long left = aParser.left(), n = 0;
    while (n < left && p[n] != '\r' && p[n] != '\n') ++n;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
    return SubStr(p, n);
}
} // namespace

int EMailField::Parse(Parser& aParser) {
    m_received = allocateString(receivedValue(aParser));
    m_address = nullptr;
    SubStr safe;
    if (aParser.ParseEmailSafe(safe)) aParser.ScanWhitespace();
    if (aParser.getChar() == '<' && !aParser.AtEnd()) {
        m_name = allocateString(safe);
        m_address = allocateString(angled(aParser));
        aParser.ScanWhitespace();
    }
    SubStr name;
    if (parenthesised(aParser, name)) m_name = allocateString(name);
    if (m_address.c_str() == nullptr) m_address = allocateString(safe);
    return 1;
}

int EMailField::Build(Builder& aBuilder) const {
    aBuilder.Append("e=", 2);
    if (!m_received.isNull()) {
        aBuilder.Append(m_received.c_str());
        return aBuilder.AppendCRLF();
    }
    if (!m_address.isNull()) aBuilder.Append(m_address.c_str());
    if (!m_name.isNull()) {
        aBuilder.Append(" (", 2);
        aBuilder.Append(m_name.c_str());
        aBuilder.Append(')');
    }
    return aBuilder.AppendCRLF();
}

EMailField* EMailField::CopyTo(RStoreBase* aStore) {
    EMailField* c = TCopy<EMailField>(aStore);
    if (!c || !c->m_address.CopyTo(aStore) || !c->m_name.CopyTo(aStore) || !c->m_received.CopyTo(aStore)) return nullptr;
    return c;
}

void EMailField::ToWire() {
    Field::ToWire();
    m_received.ToWire();
    m_address.ToWire();
    m_name.ToWire();
}

void EMailField::FromWire() {
    Field::FromWire();
    m_received.FromWire();
    m_address.FromWire();
    m_name.FromWire();
}

// ---- phone

int PhoneField::Parse(Parser& aParser) {
    m_received = allocateString(receivedValue(aParser));
    if (aParser.ParsePhone()) {
        m_number = allocateString(aParser.getSubStr());
        aParser.ScanWhitespace();
        SubStr name;
        if (parenthesised(aParser, name) && name.length() > 0) m_name = allocateString(name);
    } else {
        char const* p = aParser.cur();
        long left = aParser.left(), n = 0;
        while (n < left && p[n] != '<' && p[n] != '\n' && p[n] != '\r') ++n;
        m_name = allocateString(SubStr(p, n));
        aParser.moveTo(p + n);
        if (aParser.getChar() == '<' && !aParser.AtEnd()) {
            SubStr number = angled(aParser);
            if (number.length() > 0) m_number = allocateString(number);
        }
    }
    if (!atLineEnd(aParser)) {
        logMessage(0, "Sdp::PhoneField", "Found unknown characters");
        return 0;
    }
    return 1;
}

int PhoneField::Build(Builder& aBuilder) const {
    aBuilder.Append("p=", 2);
    if (!m_received.isNull()) {
        aBuilder.Append(m_received.c_str());
        return aBuilder.AppendCRLF();
    }
    if (m_number.c_str()) aBuilder.Append(m_number.c_str());
    // Without a number the name stands alone, as it was read.
    if (m_number.isNull() && !m_name.isNull()) {
        aBuilder.Append(m_name.c_str());
    } else if (!m_name.isNull()) {
        aBuilder.Append(" (", 2);
        aBuilder.Append(m_name.c_str());
        aBuilder.Append(')');
    }
    return aBuilder.AppendCRLF();
}

int PhoneField::setName(char const* aName) {
    m_received = nullptr;
    m_name = allocateString(aName);
    return aName == nullptr || m_name.c_str() != nullptr;
}

int PhoneField::setPhoneNumber(char const* aNumber) {
    m_received = nullptr;
    m_number = allocateString(aNumber);
    return aNumber == nullptr || m_number.c_str() != nullptr;
}

PhoneField* PhoneField::CopyTo(RStoreBase* aStore) {
    PhoneField* c = TCopy<PhoneField>(aStore);
    if (!c || !c->m_number.CopyTo(aStore) || !c->m_name.CopyTo(aStore) || !c->m_received.CopyTo(aStore)) return nullptr;
    return c;
}

void PhoneField::ToWire() {
    Field::ToWire();
    m_received.ToWire();
    m_number.ToWire();
    m_name.ToWire();
}

void PhoneField::FromWire() {
    Field::FromWire();
    m_received.FromWire();
    m_number.FromWire();
    m_name.FromWire();
}

// ---- connection

int ConnectionField::Parse(Parser& aParser) {
    // A later line at the same level replaces the earlier one whole: a time to live or an
    // address count left from it would be written with the new address.
    m_address.Clear();
    m_ttl = 0;
    m_count = 0;
    aParser.ScanWhitespace();
    if (!aParser.IsMatch("IN", 2)) logMessage(0, "Sdp::Connection", "Connection field must start with 'IN'");
    m_netType = Sdp::IN;
    aParser.ScanWhitespace();
    aParser.ScanWord();
    NetAddress::Type type = aParser.getSubStr().equals("IP6") ? NetAddress::IPV6 : NetAddress::IPV4;
    aParser.ScanWhitespace();
    // An IPv6 multicast address is followed by its address count alone ("/3"): the
    // address is read up to the slash.
    char const* slash = nullptr;
    if (type == NetAddress::IPV6) {
        char const* p = aParser.cur();
        char const* stop = sdp_detail::findLF(p, p + aParser.left());
        slash = static_cast<char const*>(std::memchr(p, '/', (size_t)(stop - p)));
    }
    int read = 0;
    if (slash) {
        Parser host;
        host.Init(aParser.cur(), slash - aParser.cur(), 0);
        read = parseSdpAddress(m_address, host) && host.AtEnd();
        aParser.moveTo(slash);
    } else {
        read = parseSdpAddress(m_address, aParser);
    }
    // An address not read would leave the line out of what is written: the line fails. So does
    // one holding a slash, which a second reading would take for the start of a count.
    if (!read || m_address.getHost().isNull() || std::strchr((char const*)m_address.getHost(), '/') != nullptr) {
        logMessage(0, "Sdp::Connection", "Connection address failed to parse");
        return 0;
    }
    m_address.setHostType(type);
    m_count = 1;
    if (slash) {
        aParser.NextChar();
        uint32_t count = aParser.ParseInteger();
        if (aParser.isOverflow() || count < 1 || count > 0x7FFFFFFFu || aParser.getChar() == '/') {
            logMessage(0, "Sdp::Connection", "Address count out of range");
            return 0;
        }
        m_count = (int32_t)count;
    } else if (aParser.ScanChar('/')) {
        uint32_t ttl = aParser.ParseInteger();
        m_ttl = (int32_t)(ttl > 0x7FFFFFFFu ? 0x7FFFFFFFu : ttl);
        if (aParser.ScanChar('/')) {
            uint32_t count = aParser.ParseInteger();
            m_count = (int32_t)(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
        }
    }
    return 1;
}

int ConnectionField::Build(Builder& aBuilder) const {
    char const* host = m_address.getHost();
    if (!host) return 1;
    aBuilder.Append(m_address.getHostType() == NetAddress::IPV4 ? "c=IN IP4 " : "c=IN IP6 ", 9);
    aBuilder.Append(host);
    // An IPv4 count needs the time to live before it, even 0: alone it would read as one.
    if (m_ttl > 0 || (m_count > 1 && m_address.getHostType() == NetAddress::IPV4)) {
        aBuilder.Append('/');
        aBuilder.Append((long)m_ttl);
    }
    if (m_count > 1) {
        aBuilder.Append('/');
        aBuilder.Append((long)m_count);
    }
    return aBuilder.AppendCRLF();
}

int ConnectionField::setAddress(char const* aHost) { return m_address.setHost(aHost); }

ConnectionField* ConnectionField::CopyTo(RStoreBase* aStore) {
    Field::CopyTo(aStore);
    m_address.setStore(aStore);
    return m_address.CopyTo(aStore) ? this : nullptr;
}

void ConnectionField::ToWire() {
    Field::ToWire();
    m_address.ToWire();
}

void ConnectionField::FromWire() {
    Field::FromWire();
    m_address.FromWire();
}

// ---- bandwidth

char const* const Bandwidth::mType[COUNT_] = {"OTHER", "TIAS", "AS", "CT", "MSR"};

Bandwidth& Bandwidth::operator=(char const* aText) { return *this = SubStr(aText); }

Bandwidth& Bandwidth::operator=(SubStr const& aText) {
    m_type = OTHER;
    for (int i = 0; i < COUNT_; ++i)
        if (aText.equals(mType[i])) {
            m_type = (Type)i;
            break;
        }
    return *this;
}

int BandwidthField::Parse(Parser& aParser) {
    if (aParser.ScanToken() <= 0) return 0;
    SubStr name = aParser.getSubStr();
    m_type = name;
    if (m_type == Bandwidth::OTHER) m_typeText = allocateString(name);
    aParser.ScanWhitespace();
    aParser.ScanChar(':');
    uint32_t value = aParser.ParseInteger();
    // A value beyond the field would be written back as another number.
    if (value > 0x7FFFFFFFu) return 0;
    m_bandwidth = (int32_t)value;
    return 1;
}

int BandwidthField::Build(Builder& aBuilder) const {
    aBuilder.Append("b=", 2);
    aBuilder.Append(getBWType().toString());
    aBuilder.Append(':');
    aBuilder.Append((long)m_bandwidth);
    return aBuilder.AppendCRLF();
}

string8 BandwidthField::getBWType() const {
    if (m_type == Bandwidth::OTHER && m_typeText.c_str()) return string8(m_typeText);
    return string8(m_type.toString());
}

BandwidthField* BandwidthField::CopyTo(RStoreBase* aStore) {
    BandwidthField* c = TCopy<BandwidthField>(aStore);
    if (!c || !c->m_typeText.CopyTo(aStore)) return nullptr;
    return c;
}

void BandwidthField::ToWire() {
    Field::ToWire();
    m_typeText.ToWire();
}

void BandwidthField::FromWire() {
    Field::FromWire();
    m_typeText.FromWire();
}

// ---- key

char const* const KeyField::mType[COUNT_] = {"none", "clear", "base64", "uri", "prompt"};

void KeyField::setMethod(SubStr const& aText) {
    m_method = NONE;
    for (int i = 0; i < COUNT_; ++i)
        if (aText.equals(mType[i])) {
            m_method = i;
            break;
        }
}

int KeyField::Parse(Parser& aParser) {
    if (aParser.ScanAlphaNumeric() <= 0) {
        logMessage(0, "Sdp::KeyField", "Expected Method to start key field.");
        return 0;
    }
    setMethod(aParser.getSubStr());
    m_bare = false;
    if (!aParser.ScanColon()) {
        // "prompt" alone is the whole value; any other method needs its key.
        aParser.ScanWhitespace();
        if (m_method == PROMPT && sdp_detail::atLineEnd(aParser)) {
            m_key = nullptr;
            m_bare = true;
            return 1;
        }
        m_method = NONE;
        logMessage(0, "Sdp::KeyField", "Missing ':' after the method");
        return 0;
    }
    SubStr rest = sdp_detail::restOfLine(aParser);
    int n = rest.length();
    while (n > 0 && (rest.getStart()[n - 1] == ' ' || rest.getStart()[n - 1] == '\t')) --n;
    m_key = n > 0 ? allocateString(SubStr(rest.getStart(), n)) : nullptr;
    return 1;
}

int KeyField::Build(Builder& aBuilder) const {
    if (m_method == NONE) return 1;
    aBuilder.Append("k=", 2);
    aBuilder.Append(getMethod().toString());
    // "prompt" read without a colon is written so again.
    if (m_method == PROMPT && m_bare) return aBuilder.AppendCRLF();
    aBuilder.Append(':');
    if (m_key.c_str()) aBuilder.Append(m_key.c_str());
    return aBuilder.AppendCRLF();
}

KeyField* KeyField::CopyTo(RStoreBase* aStore) {
    Field::CopyTo(aStore);
    return m_key.CopyTo(aStore) ? this : nullptr;
}

void KeyField::ToWire() {
    Field::ToWire();
    m_key.ToWire();
}

void KeyField::FromWire() {
    Field::FromWire();
    m_key.FromWire();
}

// ---- raw lines

int RawLineField::setLine(SubStr const& aText) {
    m_text = allocateString(aText);
    return m_text.c_str() != nullptr;
}

int RawLineField::Build(Builder& aBuilder) const {
    if (!m_text.c_str()) return 1;
    aBuilder.Append(m_text.c_str());
    return aBuilder.AppendCRLF();
}

RawLineField* RawLineField::CopyTo(RStoreBase* aStore) {
    RawLineField* c = TCopy<RawLineField>(aStore);
    if (!c || !c->m_text.CopyTo(aStore)) return nullptr;
    return c;
}

} // namespace com::kelvane::sip

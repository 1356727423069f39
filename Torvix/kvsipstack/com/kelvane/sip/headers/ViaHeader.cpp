#include "com/kelvane/sip/headers/ViaHeader.h"

#include <cstring>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

namespace {
enum ViaParam { V_TTL, V_BRANCH, V_REACTION, V_RECEIVED, V_MADDR, V_RPORT, V_ALIAS, V_COUNT };
struct ViaParamNames {
    FastHash h[V_COUNT];
    ViaParamNames() {
        static char const* const names[V_COUNT] = {"ttl",   "branch", "kelvane-zj-term-reaction", "received",
                                                   "maddr", "rport",  "alias"};
        for (int i = 0; i < V_COUNT; ++i) h[i].setHash(names[i]);
    }
};

// Leading digits as an unsigned 32-bit value; false only when they do not fit.
bool readUnsigned(SubStr const& aValue, uint32_t& aOut) {
    aOut = 0;
    char const* s = aValue.getStart();
    if (!s || aValue.length() <= 0 || s[0] < '0' || s[0] > '9') return true;
    unsigned long v = 0;
    if (!aValue.ToUIntegerChecked(0xFFFFFFFFul, v)) return false;
    aOut = (uint32_t)v;
    return true;
}
} // namespace

ViaHeader::ViaHeader(RStore* aStore) : Header(aStore, VIA), Parameters(2), m_sentBy(aStore) {}

int ViaHeader::MapParam(FastHash& aName, SubStr& aValue) {
    static ViaParamNames const names;
    int const which = aName.Match(names.h, V_COUNT);
    if (which < 0 || which >= V_COUNT) return 0;
    // A parameter name appears once (RFC 3261, 7.3.1): of two received, say, no reader
    // could tell which one holds, so the header is refused.
    if (!noteParam(which)) return 1;
    switch (which) {
    case V_TTL:
        if (!readUnsigned(aValue, m_ttl)) m_badNumber = true;
        return 1;
    case V_BRANCH: m_branch = AllocateString(aValue); return 1;
    case V_REACTION: m_reaction = AllocateString(aValue); return 1;
    case V_RECEIVED: m_received = AllocateString(aValue); return 1;
    case V_MADDR: m_maddr = AllocateString(aValue); return 1;
    case V_RPORT:
        if (!readUnsigned(aValue, m_rport)) m_badNumber = true;
        // Without a value the client asks for its port: that request is kept.
        m_rportAsked = aValue.length() <= 0;
        return 1;
    case V_ALIAS: m_alias = true; return 1;
    default: return 0;
    }
}

bool ViaHeader::noteParam(int aWhich) {
    uint8_t const bit = (uint8_t)(1u << aWhich);
    if (m_seenParams & bit) {
        m_badNumber = true;
        return false;
    }
    m_seenParams = (uint8_t)(m_seenParams | bit);
    return true;
}

namespace {
// "SIP/2.0/" (the name in any case) and a transport of one to four token bytes
// followed by a byte that is not a token byte: the transport, with the parser past
// it; false, and nothing read, for any other form.
bool sentProtocol(Parser& aParser, Transport& aTransport, SubStr& aText) {
    char const* s = aParser.cur();
    long left = aParser.left();
    if (left < 10) return false;
    if ((s[0] | 0x20) != 's' || (s[1] | 0x20) != 'i' || (s[2] | 0x20) != 'p' || s[3] != '/' || s[4] != '2' ||
        s[5] != '.' || s[6] != '0' || s[7] != '/')
        return false;
    long n = Parser::classRun(s + 8, left - 8 < 5 ? left - 8 : 5, IDToken);
    if (n == 0 || n > 4 || n == left - 8) return false;
    aText = SubStr(s + 8, n);
    aTransport = Transport(aText);
    aParser.moveTo(s + 8 + n);
    return true;
}

// One Via value: sent-protocol, sent-by and parameters.
int parseViaValue(ViaHeader& aVia, NetAddress& aSentBy, Parser& aParser, RStoreBase* aStore, bool aListElement) {
    aParser.ScanWhitespace();
    Transport fast;
    SubStr transportText;
    if (sentProtocol(aParser, fast, transportText)) {
        aVia.keepVersion(SubStr());
        if (!aVia.keepTransport(fast, transportText)) return 0;
        aSentBy.setTransport(fast);
        if (!aSentBy.ParseHostPort(aParser, nullptr)) {
            logMessage(0, "ViaHeader::Parse", "Expected sent-by");
            return 0;
        }
    } else if (aParser.IsMatchNoCase("sip")) {
        aParser.ScanWhitespace();
        if (!aParser.ScanChar('/')) {
            logMessage(0, "ViaHeader::Parse", "Expected '/' after SIP");
            return 0;
        }
        aParser.ScanWhitespace();
        if (aParser.ScanToken() == 0) {
            logMessage(0, "ViaHeader::Parse", "Expected version number to follow '/'");
            return 0;
        }
        // Another version than 2.0 is kept as written.
        if (!aVia.keepVersion(aParser.getSubStr())) return 0;
        aParser.ScanWhitespace();
        if (!aParser.ScanChar('/')) {
            logMessage(0, "ViaHeader::Parse", "Expected version number to follow '/'");
            return 0;
        }
        aParser.ScanWhitespace();
        char const* name = aParser.cur();
        long n = Parser::classRun(name, aParser.left(), IDToken);
        Transport t(SubStr(name, n));
        aParser.moveTo(name + n);
        if (!aVia.keepTransport(t, SubStr(name, n))) return 0;
        aSentBy.setTransport(t);
        if (!aSentBy.Parse(aParser, 0)) {
            logMessage(0, "ViaHeader::Parse", "Expected sent-by");
            return 0;
        }
    } else if (aListElement) {
        // An empty list element (",,", or a ',' at the end) would be written as an empty Via.
        logMessage(0, "ViaHeader::Parse", "Expected sent-protocol");
        return 0;
    }
    // The colon between host and port may have blanks around it in a Via.
    if (aSentBy.getPort() == 0 && (aParser.getChar() == ' ' || aParser.getChar() == '\t')) {
        long save = aParser.getPosition();
        aParser.ScanWhitespace();
        if (aParser.ScanChar(':')) {
            aParser.ScanWhitespace();
            if (!aParser.IsDigit()) return 0;
            uint32_t port = aParser.ParseInteger();
            if (aParser.isOverflow() || port > 0xFFFF) {
                aParser.setBroken();
                return 0;
            }
            aSentBy.setPort((long)port);
        } else {
            aParser.Backup(save);
        }
    }
    aVia.ParseParams(aParser, aStore);
    return 1;
}
} // namespace

// A transport outside the table is kept as written (SCTP, WS, ...); none at all fails.
bool ViaHeader::keepTransport(Transport aTransport, SubStr const& aText) {
    m_transportText = nullptr;
    if (aText.length() <= 0) {
        logMessage(0, "ViaHeader::Parse", "ViaHeader::Parse:Expected known transport to follow version in Via Header");
        return false;
    }
    if (aTransport != Transport::NONE) return true;
    logMessage(0, "ViaHeader::Parse", "ViaHeader::Parse:Expected known transport to follow version in Via Header");
    m_transportText = AllocateString(aText);
    return m_transportText.c_str() != nullptr;
}

bool ViaHeader::keepVersion(SubStr const& aText) {
    m_versionText = nullptr;
    if (aText.length() <= 0 || aText.equals("2.0")) return true;
    m_versionText = AllocateString(aText);
    return m_versionText.c_str() != nullptr;
}

// As Parameters::Parse; a branch or received written as usual is stored without
// hashing and matching its name.
void ViaHeader::ParseParams(Parser& aParser, RStoreBase* aStore) {
    aParser.ScanWhitespace();
    if (!aParser.ScanChar(';')) return;
    aParser.ScanWhitespace();
    for (;;) {
        if (aParser.AtEnd() || aParser.IsCrLf()) return;
        if (aParser.ScanParamExact("branch=", 7)) {
            if (noteParam(V_BRANCH)) m_branch = AllocateString(aParser.getSubStr());
        } else if (aParser.ScanParamExact("received=", 9)) {
            if (noteParam(V_RECEIVED)) m_received = AllocateString(aParser.getSubStr());
        } else if (!ParseOne(aParser, aStore))
            return;
        if (!aParser.ScanSeparator(';')) return;
    }
}

bool ViaHeader::readPlain(Parser& aParser) {
    char const* s = aParser.cur();
    char const* end = s + aParser.left();
    if (end - s < 10) return false;
    if ((s[0] | 0x20) != 's' || (s[1] | 0x20) != 'i' || (s[2] | 0x20) != 'p' || s[3] != '/' || s[4] != '2' ||
        s[5] != '.' || s[6] != '0' || s[7] != '/')
        return false;
    long n = Parser::classRun(s + 8, end - s - 8 < 5 ? end - s - 8 : 5, IDToken);
    if (n == 0 || n > 4 || n == end - s - 8) return false;
    // The three usual transports by their letters (OR 0x20 lower-cases a letter and makes
    // no other byte one); any other through the table.
    Transport transport;
    uint32_t three = n == 3 ? ((uint32_t)(s[8] | 0x20) << 16 | (uint32_t)(s[9] | 0x20) << 8 | (uint32_t)(s[10] | 0x20)) : 0;
    if (three == ('u' << 16 | 'd' << 8 | 'p'))
        transport = Transport::UDP;
    else if (three == ('t' << 16 | 'c' << 8 | 'p'))
        transport = Transport::TCP;
    else if (three == ('t' << 16 | 'l' << 8 | 's'))
        transport = Transport::TLS;
    else
        transport = Transport(SubStr(s + 8, n));
    if (transport == Transport::NONE) return false;
    char const* p = s + 8 + n;
    if (end - p < 2 || *p != ' ' || p[1] == '-' || p[1] == '[') return false;
    ++p;
    bool named = false;
    long host = Parser::hostRun(p, end - p, named);
    if (host == 0 || host >= end - p) return false;
    char const* hostAt = p;
    p += host;
    long port = -1;
    if (*p == ':') {
        port = Parser::portRun(++p, end);
        if (port < 0) return false;
    }
    // The names compared a word at a time (a library compare call costs more than they).
    auto starts = [](char const* aAt, char const* aName, long aLength) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, aAt, (size_t)aLength);
        std::memcpy(&b, aName, (size_t)aLength);
        return a == b;
    };
    SubStr branch, received;
    bool rport = false;
    while (p < end && *p == ';') {
        ++p;
        long left = end - p;
        if (branch.isNull() && left > 7 && starts(p, "branch=", 7)) {
            branch.set(p + 7, Parser::classRun(p + 7, left - 7, IDParam));
            if (branch.length() == 0) return false;
            p += 7 + branch.length();
        } else if (received.isNull() && left > 9 && starts(p, "received", 8) && p[8] == '=') {
            received.set(p + 9, Parser::classRun(p + 9, left - 9, IDParam));
            if (received.length() == 0) return false;
            p += 9 + received.length();
        } else if (!rport && left > 5 && starts(p, "rport", 5) && (p[5] == ';' || p[5] == '\r')) {
            rport = true;
            p += 5;
        } else {
            return false;
        }
    }
    if (!Parser::plainLineEnd(p, end)) return false;
    // Stored in the order the general reader stores them.
    if (!m_sentBy.setHost(SubStr(hostAt, host)) || !m_sentBy.getHost().toString()) return false;
    char const* branchText = nullptr;
    char const* receivedText = nullptr;
    bool branchFirst = received.isNull() || (!branch.isNull() && branch.getStart() < received.getStart());
    for (int i = 0; i < 2; ++i) {
        bool isBranch = (i == 0) == branchFirst;
        SubStr const& value = isBranch ? branch : received;
        if (value.isNull()) continue;
        char const* kept = AllocateString(value);
        if (!kept) return false;
        (isBranch ? branchText : receivedText) = kept;
    }
    m_versionText = nullptr;
    m_transportText = nullptr;
    m_sentBy.setTransport(transport);
    m_sentBy.setHostType(named ? NetAddress::DOMAIN : NetAddress::IPV4);
    if (port >= 0) m_sentBy.setPort(port);
    if (branchText) {
        m_branch = branchText;
        noteParam(V_BRANCH);
    }
    if (receivedText) {
        m_received = receivedText;
        noteParam(V_RECEIVED);
    }
    if (rport) {
        noteParam(V_RPORT);
        m_rport = 0;
        m_rportAsked = true;
    }
    aParser.moveTo(p);
    return true;
}

int ViaHeader::parse(Parser& aParser, bool aPlain) {
    traceParse("ViaHeader::Parse");
    m_badNumber = false;
    m_seenParams = 0;
    if (aPlain && aParser.plainReaders() && readPlain(aParser)) return 1;
    if (!parseViaValue(*this, m_sentBy, aParser, getStore(), false) || m_badNumber) return 0;
    // Further comma-separated values become further Via headers, in order; iterative so
    // that a long list cannot exhaust the stack.
    for (;;) {
        aParser.ScanWhitespace();
        if (!aParser.ScanChar(',')) break;
        RStore* msg = getMessage();
        ViaHeader* next = msg ? msg->AllocateItem<ViaHeader>(VIA) : nullptr;
        if (!next) {
            logMessage(0, "ViaHeader::Parse", "ViaHeader::Parse:failed to allocate via header");
            break;
        }
        next->m_badNumber = false;
        next->m_seenParams = 0;
        if (!parseViaValue(*next, next->m_sentBy, aParser, getStore(), true) || next->m_badNumber) return 0;
    }
    return 1;
}

int ViaHeader::Build(Builder& aBuilder) {
    aBuilder.AppendHeaderName("Via");
    if (!m_sentBy.getHost().isNull()) {
        aBuilder.Append("SIP/");
        aBuilder.Append(m_versionText.c_str() ? m_versionText.c_str() : "2.0");
        aBuilder.Append('/');
        if (m_transportText.c_str() && m_sentBy.getTransport() == Transport::NONE)
            aBuilder.Append(m_transportText.c_str());
        else
            switch (m_sentBy.getTransport().getType()) {
            // The usual transports as literals: their length is counted when compiling.
            case Transport::UDP: aBuilder.Append("UDP"); break;
            case Transport::TCP: aBuilder.Append("TCP"); break;
            case Transport::TLS: aBuilder.Append("TLS"); break;
            default: aBuilder.AppendUpper(m_sentBy.getTransport().toString()); break;
            }
        aBuilder.Append(' ');
        m_sentBy.Build(aBuilder);
    }
    if (m_ttl > 0) aBuilder.AppendParameterInt("ttl", (long)m_ttl);
    if (m_alias) aBuilder.AppendParameter("alias", nullptr);
    if (m_branch.c_str()) AppendNamedParameter(aBuilder, "branch", m_branch.c_str());
    if (m_reaction.c_str()) aBuilder.AppendParameter("kelvane-zj-term-reaction", m_reaction.c_str());
    if (m_maddr.c_str()) AppendNamedParameter(aBuilder, "maddr", m_maddr.c_str());
    if (m_received.c_str()) AppendNamedParameter(aBuilder, "received", m_received.c_str());
    if (m_rport > 0)
        aBuilder.AppendParameterInt("rport", (long)m_rport);
    else if (m_rportAsked)
        aBuilder.AppendParameter("rport", nullptr);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int ViaHeader::Copy(Header* aFrom) {
    ViaHeader* from = dynamic_cast<ViaHeader*>(aFrom);
    if (!from || !TCopy(from)) return 0;
    RStoreBase* s = getStore();
    if (!s) return 0;
    m_sentBy.setStore(s);
    if (!Parameters::CopyTo(s) || !m_sentBy.CopyTo(s)) return 0;
    rstring* strings[] = {&m_branch, &m_reaction, &m_maddr, &m_received, &m_transportText, &m_versionText};
    for (rstring* r : strings)
        if (!r->CopyTo(s)) return 0;
    return 1;
}

int ViaHeader::setSentBy(NetAddress& aAddress) {
    m_sentBy.setStore(getStore());
    return m_sentBy.Copy(aAddress);
}

VBase* ViaHeader::FromWire() {
    Header::FromWire();
    Parameters::FromWire();
    m_sentBy.FromWire();
    rstring* strings[] = {&m_branch, &m_reaction, &m_maddr, &m_received, &m_transportText, &m_versionText};
    for (rstring* r : strings) r->FromWire();
    return static_cast<Header*>(this);
}

VBase* ViaHeader::ToWire() {
    Header::ToWire();
    Parameters::ToWire();
    m_sentBy.ToWire();
    rstring* strings[] = {&m_branch, &m_reaction, &m_maddr, &m_received, &m_transportText, &m_versionText};
    for (rstring* r : strings) r->ToWire();
    return static_cast<Header*>(this);
}

} // namespace com::kelvane::sip

#include "com/kelvane/sip/headers/URI.h"

#include <cstring>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

char const* const URI::kEcma355Param = "+u.ecma-international.org/ecma355/new_sdp_by_ingress";

namespace {
enum UriParam { P_TRANSPORT, P_METHOD, P_TTL, P_LR, P_USER, P_MADDR, P_PASSWORD, P_UUI, P_ECMA, P_OURI, P_COUNT };
struct UriParamNames {
    FastHash h[P_COUNT];
    UriParamNames() {
        static char const* const names[P_COUNT] = {"transport", "method", "ttl",  "lr", "user", "maddr",
                                                   "password",  "uui",    URI::kEcma355Param, "+kv-ouri"};
        for (int i = 0; i < P_COUNT; ++i) h[i].setHash(names[i]);
    }
};

template <class F>
char* buildInto(char* aOut, long aSize, F aBuild) {
    if (!aOut || aSize <= 0) return aOut;
    Builder b(aOut, aSize - 1);
    b.setNoGrow(true);
    aBuild(b);
    aOut[b.getLength()] = 0;
    return aOut;
}
} // namespace

URI::URI(URI const& aOther) : Parameters(aOther), NetAddress(aOther) { copyFields(aOther); }

void URI::copyFields(URI const& aOther) {
    m_scheme = aOther.m_scheme;
    m_userType = aOther.m_userType;
    m_uui = aOther.m_uui.c_str();
    m_maddr = aOther.m_maddr.c_str();
    m_method = aOther.m_method.c_str();
    m_user = aOther.m_user.c_str();
    m_userParam = aOther.m_userParam.c_str();
    m_password = aOther.m_password.c_str();
    m_ouri = aOther.m_ouri.c_str();
    m_ttl = aOther.m_ttl;
    m_lr = aOther.m_lr;
    m_headerCount = aOther.m_headerCount;
    m_headers = aOther.m_headers.c_str();
    m_ecma355 = aOther.m_ecma355;
    m_schemeText = aOther.m_schemeText.c_str();
    m_rest = aOther.m_rest.c_str();
}

URI& URI::operator=(URI const& aOther) {
    if (this != &aOther) Copy(aOther);
    return *this;
}

int URI::setURI(URI const* aOther) { return aOther ? Copy(*aOther) : 0; }

int URI::Copy(URI const& aOther) {
    if (this == &aOther) return 1;
    if (!m_store.getPtr()) {
        logMessage(0, "URI::Copy", "STORE IS NULL");
        return 0;
    }
    m_port = aOther.m_port;
    m_transport = aOther.m_transport;
    m_hostType = aOther.m_hostType;
    m_appData = aOther.m_appData;
    m_host = aOther.m_host.c_str();
    copyFields(aOther);
    m_params = aOther.m_params;
    m_urnFeature = nullptr;
    m_urnTarget = nullptr;
    m_urnHeader = nullptr;
    if (aOther.m_store.getPtr() == m_store.getPtr()) return 1;  // same store: strings shared
    RStoreBase* s = m_store.getPtr();
    int ok = 1;
    rstring* strings[] = {&m_host, &m_uui, &m_maddr, &m_method, &m_user, &m_userParam,
                          &m_password, &m_ouri, &m_headers, &m_schemeText, &m_rest};
    for (rstring* r : strings) ok &= r->CopyTo(s);
    ok &= Parameters::CopyTo(s);
    return ok;
}

int URI::setURI(char const* aText) {
    if (!aText) return 0;
    Parser p(aText);
    return Parse(p);
}

int URI::setURI(char const* aText, Scheme::Type aScheme) {
    int r = setURI(aText);
    m_scheme = aScheme;
    return r;
}

int URI::Parse(SubStr const& aText) {
    Parser p(aText);
    return Parse(p);
}

namespace {
// "sip:" or "sips:" in any case at the current position, the scheme of nearly every
// URI: SIP or SIPS with the scanner past the colon and the scheme in its token, as the
// table lookup leaves it; UNKNOWN, and nothing read, for anything else.
Scheme::Type sipScheme(Parser& aParser) {
    char const* s = aParser.cur();
    long left = aParser.left();
    if (left < 4 || (s[0] | 0x20) != 's' || (s[1] | 0x20) != 'i' || (s[2] | 0x20) != 'p') return Scheme::UNKNOWN;
    if (s[3] == ':') {
        aParser.setToken(s, 3);
        aParser.moveTo(s + 4);
        return Scheme::SIP;
    }
    if (left >= 5 && (s[3] | 0x20) == 's' && s[4] == ':') {
        aParser.setToken(s, 4);
        aParser.moveTo(s + 5);
        return Scheme::SIPS;
    }
    return Scheme::UNKNOWN;
}
} // namespace

int URI::Parse(Parser& aParser) {
    m_schemeText = nullptr;
    aParser.ScanWhitespace();
    Scheme::Type sip = sipScheme(aParser);
    if (sip != Scheme::UNKNOWN) return ParseWithScheme(aParser, sip);
    Scheme s = aParser.ParseScheme();
    SubStr const& name = aParser.getSubStr();
    bool named = name.length() > 0 && aParser.getCharPtr() == name.getStart() + name.length() + 1 &&
                 name.getStart()[name.length()] == ':';
    if (!named) {
        // Without a scheme name and its colon the text is no URI at all.
        logMessage(0, "URI::Parse", "Expected a scheme");
        aParser.setBroken();
        return 0;
    }
    if (s == Scheme::UNKNOWN) {
        // A scheme outside the table keeps its own text so that it is written back as read.
        m_schemeText = allocateString(name);
        if (!m_store.getPtr()) m_schemeText = nullptr;
    }
    return ParseWithScheme(aParser, s);
}

inline int URI::readUserInfo(Parser& aParser, HostRun* aHost) {
    SubStr user, password;
    if (aParser.ParseUserInfo(user, password, aHost)) {
        m_user = allocateString(user);
        m_password = password.length() > 0 ? allocateString(password) : nullptr;
    }
    return 1;
}

int URI::ParseWithScheme(Parser& aParser, Scheme aScheme) {
    m_scheme = aScheme;
    m_rest = nullptr;
    switch (aScheme) {
    case Scheme::SIP:
    case Scheme::SIPS: {
        HostRun run;
        readUserInfo(aParser, &run);
        if (!ParseHostPort(aParser, &run)) {
            logMessage(0, "URI::ParseWithScheme", "Expected NetAddress");
            return 0;
        }
        char next = aParser.getChar();
        if ((next == ';' || (unsigned char)next <= ' ') && !ParseURIParameter(aParser)) return 0;
        // A URI usually ends at a '>', a blank or a line end: no headers to look for.
        next = aParser.getChar();
        if (next == '>' || aParser.AtEnd() || (next != '?' && (unsigned char)next > ' ')) return 1;
        long save = aParser.getPosition();
        aParser.ScanWhitespace();
        if (aParser.getChar() == '?' && !aParser.AtEnd()) {
            aParser.NextChar();
            long count = aParser.ScanParamList(IDHeader, '&', '=');
            if (count > 127) {
                logMessage(0, "URI::ParseWithScheme", "too many URI headers");
                return 0;  // the count does not fit its field
            }
            m_headerCount = (uint8_t)count;
            m_headers = count > 0 ? allocateString(aParser.getSubStr()) : nullptr;
            if (!m_headers.c_str()) m_headerCount = 0;
        } else {
            aParser.Backup(save);
        }
        return 1;
    }
    case Scheme::TEL:
        aParser.ScanToken();
        m_user = allocateString(aParser.getSubStr());
        m_userType = User::PHONE;
        return ParseURIParameter(aParser);
    case Scheme::HTTP:
    case Scheme::HTTPS: return keepRest(aParser);
    case Scheme::URN: ParseUrn(aParser); return 1;
    default: {
        long start = aParser.getPosition();
        long params = getCount();
        HostRun run;
        readUserInfo(aParser, &run);
        bool host = ParseHostPort(aParser, &run) != 0;
        // Read as user, host and parameters only when that reading takes the whole URI;
        // anything else (a path, a query, no host at all) is kept as written. Where the
        // parameters end is found before they are read: an address header takes some of them
        // (a tag) for its own, and a reading given up must leave none there.
        long paramsAt = aParser.getPosition();
        readURIParameters(aParser, false);
        char c = aParser.AtEnd() ? 0 : aParser.getChar();
        bool whole = c == 0 || c == '>' || c == '\r' || c == '\n' || c == ' ' || c == '\t' || (host && c == ',');
        // A user without a host would be written without the '@' that made it a user.
        if (!host && (m_user.c_str() || m_password.c_str())) whole = false;
        if (whole) {
            aParser.Backup(paramsAt);
            if (!ParseURIParameter(aParser)) return 0;
            if (!host) logMessage(0, "URI::ParseWithScheme", "Expected NetAddress");
            return 1;
        }
        Scheme scheme = m_scheme;
        char const* schemeText = m_schemeText.c_str();
        Clear();
        m_scheme = scheme;
        m_schemeText = schemeText;
        m_params.setCount(params);
        aParser.Backup(start);
        return keepRest(aParser);
    }
    }
}

int URI::keepRest(Parser& aParser) {
    // The rest never runs past the address or the line.
    char const* start = aParser.cur();
    char const* end = start + aParser.left();
    char const* p = start;
    while (p < end && *p != '>' && (unsigned char)*p > ' ') ++p;
    aParser.moveTo(p);
    long n = (long)(p - start);
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t')) --n;
    // Without a store the text could not be kept past the input.
    m_rest = (n > 0 && m_store.getPtr()) ? allocateString(SubStr(start, n)) : nullptr;
    return 1;
}

int URI::ParseUserInfo(Parser& aParser, HostRun* aHost) { return readUserInfo(aParser, aHost); }

int URI::ParseURIParameter(Parser& aParser) { return readURIParameters(aParser, true); }

int URI::readURIParameters(Parser& aParser, bool aKeep) {
    char first = aParser.getChar();
    if (first != ';' && (unsigned char)first > ' ') return 1;  // nothing to skip, no ';': no parameters
    long save = aParser.getPosition();
    aParser.ScanWhitespace();
    if (!aParser.ScanChar(';')) {
        aParser.Backup(save);
        return 1;
    }
    m_badNumber = false;
    do {
        aParser.ScanWhitespace();
        if (aParser.AtEnd() || aParser.IsCrLf()) break;
        if (!aParser.ScanParam(0)) break;
        if (aKeep && !MapParam(aParser.m_name, aParser.getSubStr())) {
            if (!m_store.getPtr() || !addParameter(aParser.m_name.getText(), aParser.getSubStr(), m_store.getPtr()))
                logMessage(0, "URI::ParseURIParameter",
                           "Out of parameter space on URI Parameters, increase parameter max count");
        }
    } while (aParser.ScanSeparator(';'));
    if (m_badNumber) return 0;
    return 1;
}

int URI::MapParam(FastHash& aName, SubStr& aValue) {
    static UriParamNames const names;
    switch (aName.Match(names.h, P_COUNT)) {
    case P_TRANSPORT: m_transport = Transport(aValue); return 1;
    case P_METHOD: m_method = allocateString(aValue); return 1;
    case P_TTL: {
        unsigned long ttl = 0;
        if (!aValue.ToUIntegerChecked(0x7FFF, ttl)) m_badNumber = true;
        m_ttl = (int16_t)ttl;
        return 1;
    }
    case P_LR: m_lr = 1; return 1;
    case P_USER:
        m_userType = User(aValue);
        if (m_userType == User::OTHER) m_userParam = allocateString(aValue);
        return 1;
    case P_MADDR: m_maddr = allocateString(aValue); return 1;
    case P_PASSWORD: m_password = allocateString(aValue); return 1;
    case P_UUI: m_uui = allocateString(aValue); return 1;
    case P_ECMA: m_ecma355 = 1; return 1;
    case P_OURI: m_ouri = allocateString(aValue); return 1;
    default: return 0;
    }
}

int URI::ParseUrn(Parser& aParser) {
    long start = aParser.getPosition();
    // The URN ends at white space or a control byte (neither is a URN character; a NUL would
    // cut the stored text), or just past the '>' that closes its address: a ';' beyond that
    // belongs to the header, not to the URN.
    while (!aParser.AtEnd() && (unsigned char)aParser.getChar() > ' ' && aParser.getChar() != 0x7f) {
        bool close = aParser.getChar() == '>';
        aParser.NextChar();
        if (close) break;
    }
    aParser.setEndPos(aParser.getPosition());
    // The bound holds while the URN is read only; what follows reads to the line's end.
    struct EndGuard {
        Parser& parser;
        ~EndGuard() { parser.setEndPos(0); }
    } endGuard{aParser};
    aParser.Backup(start);
    // Leaves the scanner on a '>' that a part ended at, for an enclosing address.
    auto backOntoClose = [&aParser]() {
        if (aParser.getPosition() > 0 && aParser.getCharPtr()[-1] == '>') aParser.Backup(aParser.getPosition() - 1);
    };
    // Any other URN is kept whole and written back as read; so is a feature URN whose target has
    // no scheme of its own (an empty one too), which would be written as one that reads otherwise.
    auto keepWhole = [&]() {
        m_urnFeature = nullptr;
        aParser.setEndPos(0);
        aParser.Backup(start);
        return keepRest(aParser);
    };
    if (!aParser.scanToChar(':') || !aParser.getSubStr().equalsNoCaseWhole("feature")) return keepWhole();
    auto hasScheme = [](SubStr const& aTarget) {
        return aTarget.length() > 0 && std::memchr(aTarget.getStart(), ':', (size_t)aTarget.length()) != nullptr;
    };
    long afterFeature = aParser.getPosition();
    if (aParser.scanToChar(';')) {
        m_urnFeature = allocateString(aParser.getSubStr());
        if (!aParser.scanToChar('=') || !aParser.getSubStr().equalsNoCaseWhole("target")) return 1;
        // The target keeps its scheme, so that it is written back as a URI.
        long targetStart = aParser.getPosition();
        if (!aParser.scanToChar(':')) return 1;
        aParser.Backup(targetStart);
        // The target ends at the first ';' or '?': a '?' kept inside it would end it when what is
        // written is read again.
        bool toSemicolon = aParser.scanToChar(';') &&
                           !std::memchr(aParser.getSubStr().getStart(), '?', (size_t)aParser.getSubStr().length());
        if (toSemicolon) {
            if (!hasScheme(aParser.getSubStr())) return keepWhole();
            m_urnTarget = allocateString(aParser.getSubStr());
            do {
                aParser.ScanWhitespace();
                if (aParser.AtEnd() || aParser.IsCrLf() || aParser.getChar() == '>' || aParser.getChar() == '?') break;
                if (!aParser.ScanParam(0)) break;
                if (!m_store.getPtr() || !addParameter(aParser.m_name.getText(), aParser.getSubStr(), m_store.getPtr()))
                    logMessage(0, "URI::ParseURN", "Out of parameter space on URN Parameters, increase parameter max count");
            } while (aParser.ScanSeparator(';'));
        } else {
            aParser.Backup(targetStart);
            if (aParser.scanToChar('?')) {
                if (!hasScheme(aParser.getSubStr())) return keepWhole();
                m_urnTarget = allocateString(aParser.getSubStr());
                aParser.Backup(aParser.getPosition() - 1);
            } else {
                aParser.Backup(targetStart);
                aParser.scanToChar('>');
                m_urnTarget = allocateString(aParser.getSubStr());
                backOntoClose();
            }
        }
        if (aParser.getChar() == '?' && !aParser.AtEnd()) {
            aParser.NextChar();
            aParser.scanToChar('=');
            aParser.scanToChar('>');
            m_urnHeader = allocateString(aParser.getSubStr());
            backOntoClose();
        }
        return 1;
    }
    aParser.Backup(afterFeature);
    aParser.scanToChar('>');
    m_urnFeature = allocateString(aParser.getSubStr());
    backOntoClose();
    return 1;
}

int URI::Build(Builder& aBuilder) const {
    if (m_scheme == Scheme::UNKNOWN && !m_schemeText.isNull())
        aBuilder.Append(m_schemeText.c_str());
    else
        aBuilder.Append(m_scheme.toString(), m_scheme.nameLength());
    aBuilder.Append(':');
    switch (m_scheme) {
    case Scheme::SIP:
    case Scheme::SIPS: {
        bool userInfo = false;
        if (m_user.c_str()) {
            aBuilder.Append(m_user.c_str());
            userInfo = true;
        }
        if (m_password.c_str()) {
            aBuilder.Append(':');
            aBuilder.Append(m_password.c_str());
            userInfo = true;
        }
        if (userInfo) aBuilder.Append('@');
        NetAddress::Build(aBuilder);
        if (m_transport != Transport::NONE)
            aBuilder.AppendParameter("transport", 9, m_transport.toString(), m_transport.nameLength(), '=');
        if (m_lr > 0) aBuilder.AppendParameter("lr", nullptr);
        if (m_method.c_str()) aBuilder.AppendParameter("method", m_method.c_str());
        if (m_ttl > 0) aBuilder.AppendParameterInt("ttl", m_ttl);
        if (m_userType == User::PHONE)
            aBuilder.AppendParameter("user", "phone");
        else if (m_userParam.c_str())
            aBuilder.AppendParameter("user", m_userParam.c_str());
        if (m_maddr.c_str()) aBuilder.AppendParameter("maddr", m_maddr.c_str());
        if (m_uui.c_str()) aBuilder.AppendParameter("uui", m_uui.c_str());
        if (m_ecma355) {
            aBuilder.Append(';');
            aBuilder.Append(kEcma355Param);
        }
        if (m_ouri.c_str()) aBuilder.AppendParameter("+kv-ouri", m_ouri.c_str());
        break;
    }
    case Scheme::TEL:
        if (m_user.c_str()) aBuilder.Append(m_user.c_str());
        break;
    case Scheme::URN:
        // A feature URN is read into its parts (any other is kept whole, below).
        if (!m_rest.c_str() && m_urnFeature.c_str()) {
            aBuilder.Append("feature:");
            aBuilder.Append(m_urnFeature.c_str());
            if (m_urnTarget.c_str()) {
                aBuilder.Append(";target=");
                aBuilder.Append(m_urnTarget.c_str());
            }
            break;
        }
        [[fallthrough]];
    default:
        if (m_rest.c_str()) {
            aBuilder.Append(m_rest.c_str());
            break;
        }
        if (m_user.c_str()) aBuilder.Append(m_user.c_str());
        if (m_password.c_str()) {
            aBuilder.Append(':');
            aBuilder.Append(m_password.c_str());
        }
        // The at sign separates a user from the host; without a user it is not written.
        if (m_host.c_str()) {
            if (m_user.c_str() || m_password.c_str()) aBuilder.Append('@');
            NetAddress::Build(aBuilder);  // an IPv6 reference keeps its brackets, the port its place
        }
        break;
    }
    Parameters::BuildInUri(aBuilder);
    if (m_headerCount > 0 && m_headers.c_str()) {
        aBuilder.Append('?');
        aBuilder.Append(m_headers.c_str());
    }
    return 1;
}

char* URI::toString(char* aOut, long aSize) const {
    return buildInto(aOut, aSize, [this](Builder& b) { Build(b); });
}

void URI::Clear() {
    NetAddress::Clear();
    m_scheme = Scheme();
    m_userType = User();
    rstring* strings[] = {&m_uui, &m_maddr, &m_method, &m_user, &m_userParam, &m_password,
                          &m_ouri, &m_urnFeature, &m_urnTarget, &m_urnHeader, &m_headers, &m_schemeText, &m_rest};
    for (rstring* r : strings) *r = nullptr;
    m_ttl = 0;
    m_lr = 0;
    m_headerCount = 0;
    m_ecma355 = 0;
}

int URI::CopyTo(RStoreBase* aStore) {
    if (!aStore) return 0;
    int ok = 1;
    rstring* strings[] = {&m_host, &m_user, &m_password, &m_method, &m_maddr, &m_uui, &m_userParam,
                          &m_ouri, &m_urnFeature, &m_urnTarget, &m_urnHeader, &m_headers, &m_schemeText, &m_rest};
    for (rstring* r : strings) ok &= r->CopyTo(aStore);
    ok &= Parameters::CopyTo(aStore);
    // The strings now live in that store: later changes go there too.
    m_store = aStore;
    return ok;
}

VBase* URI::ToWire() {
    Parameters::ToWire();
    NetAddress::ToWire();
    rstring* strings[] = {&m_uui, &m_maddr, &m_method, &m_user, &m_userParam, &m_password,
                          &m_ouri, &m_urnFeature, &m_urnTarget, &m_urnHeader, &m_headers, &m_schemeText, &m_rest};
    for (rstring* r : strings) r->ToWire();
    return static_cast<Parameters*>(this);
}

VBase* URI::FromWire() {
    Parameters::FromWire();
    NetAddress::FromWire();
    rstring* strings[] = {&m_uui, &m_maddr, &m_method, &m_user, &m_userParam, &m_password,
                          &m_ouri, &m_urnFeature, &m_urnTarget, &m_urnHeader, &m_headers, &m_schemeText, &m_rest};
    for (rstring* r : strings) r->FromWire();
    return static_cast<Parameters*>(this);
}

int URI::setUser(char const* aUser) {
    m_user = allocateString(aUser);
    return aUser == nullptr || m_user.c_str() != nullptr;
}

int URI::setParameter(char const* aName, char const* aValue) {
    return Parameters::setParameter(aName, aValue, m_store.getPtr());
}

int URI::setHeaders(char const* aText, long aCount) {
    if (aCount < 0 || aCount > 127) return 0;
    m_headers = allocateString(aText);
    m_headerCount = (uint8_t)(m_headers.c_str() ? aCount : 0);
    return 1;
}

string8 URI::getPhoneNumber() const { return m_userType == User::PHONE ? string8(m_user) : string8(); }

int URI::getPhoneNumber(PhoneNumber& aNumber) const {
    char const* text = m_userType == User::PHONE ? m_user.c_str() : nullptr;
    if (!text) return 0;
    Parser p(text);
    return aNumber.Parse(p);
}

int URI::setPhoneNumber(char const* aNumber) {
    m_userType = User::PHONE;
    m_user = allocateString(aNumber);
    return 1;
}

int URI::setPhoneNumber(SubStr const& aNumber) {
    m_userType = User::PHONE;
    m_user = allocateString(aNumber);
    return 1;
}

int URI::setPhoneNumber(PhoneNumber* aNumber) {
    if (!aNumber) return 0;
    char digits[64];
    if (!aNumber->toString(digits, sizeof digits)) return 0;
    if (!m_store.getPtr()) return 0;  // the local text cannot be kept without a store
    return setPhoneNumber(digits);
}

int URI::setSipURI(char const* aHost, int aSecure) {
    m_scheme = aSecure ? Scheme::SIPS : Scheme::SIP;
    return NetAddress::setHost(aHost);
}

int URI::setAbsoluteURI(char const* aText) { return NetAddress::setHost(aText); }

// ---- Address --------------------------------------------------------------

int Address::setDisplayName(char const* aName) {
    m_displayName = allocateString(aName);
    return aName == nullptr || m_displayName.c_str() != nullptr;
}

int Address::setAddress(URI const* aURI, char const* aName) {
    setDisplayName(aName);
    if (aURI) return URI::Copy(*aURI);
    return 1;
}

namespace {
// The end of a display name of words apart by single blanks, followed by blanks and
// tabs (skipped, the parser is left after them) and then a byte that is not a token
// byte, when the name stands at the current position in that plain form: it is then
// kept as it stands. Null for any other form (no word, a fold, words apart by more
// than one blank), left to the token list reader.
char const* plainDisplayName(Parser& aParser) {
    char const* p = aParser.cur();
    char const* end = p + aParser.left();
    for (;;) {
        long n = Parser::classRun(p, end - p, IDToken);
        if (n == 0) return nullptr;
        p += n;
        if (end - p >= 2 && p[0] == ' ' && IsToken(p[1])) {
            ++p;
            continue;
        }
        break;
    }
    char const* q = p;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (q < end && (IsToken(*q) || (q == p && *q == '\r'))) return nullptr;
    aParser.moveTo(q);
    return p;
}
} // namespace

int Address::ParseDisplayName(Parser& aParser) {
    aParser.ScanWhitespace();
    RStoreBase* store = m_store.getPtr();
    if (aParser.getChar() == '<' && !aParser.AtEnd()) {
        // No name before the address: the empty name the token list reader would keep.
        m_displayName = store ? store->AllocateString(SubStr("", 0)) : nullptr;
        if (m_displayName.c_str() || !store) return 1;
    } else if (aParser.IsQuoted()) {
        aParser.ScanQuoted();
        m_displayName = allocateString(aParser.getSubStr());
        return 1;
    } else if (store) {
        char const* start = aParser.cur();
        if (char const* end = plainDisplayName(aParser)) {
            m_displayName = store->AllocateString(SubStr(start, end - start));
            if (m_displayName.c_str()) return 1;
            aParser.moveTo(start);  // a full store: the general reader decides what is kept
        }
    }
    if (store)
        m_displayName = aParser.ScanTokenList(store);
    else
        m_displayName = nullptr;
    return 1;
}

int Address::Parse(Parser& aParser) {
    ParseDisplayName(aParser);
    return aParser.ParseAddressDelimited(*this);
}

int Address::Parse(SubStr const& aText) {
    Parser p(aText);
    return Parse(p);
}

int Address::ParseNameOrAddress(Parser& aParser) {
    aParser.ScanWhitespace();
    if ((aParser.IsQuoted() || aParser.getChar() == '<') && !aParser.AtEnd()) {
        if (Parse(aParser)) return 1;
        logMessage(0, "Address::ParseNameOrAddress", "Expected an address");
        return 0;
    }
    Scheme::Type sip = sipScheme(aParser);
    if (sip != Scheme::UNKNOWN) return ParseWithScheme(aParser, sip);
    char const* at = aParser.cur();
    long left = aParser.left();
    if (left > 0 && ((at[0] | 0x20) >= 'a' && (at[0] | 0x20) <= 'z')) {
        // A word that no colon follows is no scheme: the display name of a name-address.
        long n = 1 + Parser::classRun(at + 1, left - 1, IDScheme);
        if (n >= left || at[n] != ':') {
            if (Parse(aParser)) return 1;
            logMessage(0, "Address::ParseNameOrAddress", "Expected a display name tokens");
            return 0;
        }
    }
    long start = aParser.getPosition();
    if (aParser.ScanScheme() == 0) {
        ParseDisplayName(aParser);
        aParser.ScanWhitespace();
        if (aParser.getChar() == '<' && !aParser.AtEnd()) {
            if (aParser.ParseAddressDelimited(*this)) return 1;
            logMessage(0, "Address::ParseNameOrAddress", "Expected an address");
            return 0;
        }
        // A display name alone names no one: it would be written back with an empty URI.
        logMessage(0, "Address::ParseNameOrAddress", "Expected an address");
        return 0;
    }
    Scheme s(aParser.getSubStr());
    if (s != Scheme::UNKNOWN && aParser.ScanChar(':')) return ParseWithScheme(aParser, s);
    aParser.Backup(start);
    if (Parse(aParser)) return 1;
    logMessage(0, "Address::ParseNameOrAddress", "Expected a display name tokens");
    return 0;
}

bool URI::measurePlainSip(char const* aText, char const* aEnd, Plain& aOut) {
    char const* p = aText;
    char const* end = aEnd;
    if (end - p < 5 || (p[0] | 0x20) != 's' || (p[1] | 0x20) != 'i' || (p[2] | 0x20) != 'p') return false;
    p += 3;
    aOut.secure = false;
    if ((*p | 0x20) == 's') {
        aOut.secure = true;
        ++p;
    }
    if (p >= end || *p != ':') return false;
    ++p;
    // A user of plain user bytes right before the '@' (host bytes are user bytes too).
    long user = Parser::classRun(p, end - p, IDUser);
    if (user == 0 || user >= end - p || p[user] != '@') return false;
    aOut.user = p;
    aOut.userLength = user;
    p += user + 1;
    if (p >= end || *p == '-' || *p == '[') return false;
    bool named = false;
    long host = Parser::hostRun(p, end - p, named);
    if (host == 0 || host >= end - p) return false;
    aOut.host = p;
    aOut.hostLength = host;
    aOut.named = named;
    p += host;
    aOut.port = -1;
    if (*p == ':') {
        long port = Parser::portRun(++p, end);
        if (port < 0) return false;
        aOut.port = (int32_t)port;
    }
    aOut.end = p;
    return p < end;
}

bool URI::keepPlainSip(Plain const& aPlain) {
    RStoreBase* store = m_store.getPtr();
    if (!store) return false;
    // "user@host" is copied once, its '@' made the user's end: the same bytes as the
    // user and the host stored one after the other.
    char* user = store->Builder::AllocateString(aPlain.user, aPlain.userLength + 1 + aPlain.hostLength);
    if (!user) return false;
    user[aPlain.userLength] = 0;
    m_schemeText = nullptr;
    m_scheme = aPlain.secure ? Scheme::SIPS : Scheme::SIP;
    m_rest = nullptr;
    m_user = user;
    m_password = nullptr;
    m_hostType = (uint16_t)(aPlain.named ? DOMAIN : IPV4);
    m_host = user + aPlain.userLength + 1;
    if (aPlain.port >= 0) m_port = (uint16_t)aPlain.port;
    return true;
}

bool Address::measurePlain(char const* aText, long aLeft, Plain& aOut) {
    char const* p = aText;
    char const* end = aText + aLeft;
    if (p >= end) return false;
    if (*p == '"') {
        // Escapes, line ends and a NUL are the general reader's.
        char const* q = p + 1;
        while (q < end && *q != '"') {
            if (*q == '\\' || *q == '\r' || *q == '\n' || *q == 0) return false;
            ++q;
        }
        if (q >= end) return false;
        aOut.name = p + 1;
        aOut.nameLength = q - p - 1;
        p = q + 1;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
    } else if (*p == '<') {
        aOut.name = p;  // no name: kept as an empty one
        aOut.nameLength = 0;
    } else {
        // Words apart by single blanks. A first word that ends at a ':' may be a scheme:
        // scheme bytes are token bytes and ':' is none, so the word's own end tells.
        if (((*p | 0x20) < 'a' || (*p | 0x20) > 'z')) return false;
        char const* q = p;
        for (;;) {
            long n = Parser::classRun(q, end - q, IDToken);
            if (n == 0) return false;
            q += n;
            if (q < end && *q == ':') return false;
            if (end - q >= 2 && q[0] == ' ' && IsToken(q[1])) {
                ++q;
                continue;
            }
            break;
        }
        aOut.name = p;
        aOut.nameLength = q - p;
        p = q;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
    }
    if (p >= end || *p != '<' || !measurePlainSip(p + 1, end, aOut)) return false;
    p = aOut.end;
    if (p >= end || *p != '>') return false;
    aOut.end = p + 1;
    return true;
}

bool Address::keepPlain(Plain const& aPlain) {
    RStoreBase* store = m_store.getPtr();
    if (!store) return false;
    char const* name = store->AllocateString(SubStr(aPlain.name, aPlain.nameLength));
    if (!name || !keepPlainSip(aPlain)) return false;
    m_displayName = name;
    return true;
}

int Address::Build(Builder& aBuilder) const {
    if (!m_displayName.isNull()) {
        aBuilder.AppendQuoted(m_displayName.c_str());
        aBuilder.Append(' ');
    }
    aBuilder.Append('<');
    URI::Build(aBuilder);
    return aBuilder.Append('>');
}

int Address::Copy(Address* aOther) {
    if (!aOther) return 0;
    m_displayName = aOther->m_displayName.c_str();
    int ok = URI::Copy(*aOther);
    if (aOther->m_store.getPtr() != m_store.getPtr()) ok &= m_displayName.CopyTo(m_store.getPtr());
    return ok;
}

int Address::CopyTo(RStoreBase* aStore) {
    int ok = m_displayName.CopyTo(aStore);
    return ok & URI::CopyTo(aStore);
}

bool Address::operator==(Address const& aOther) const {
    return m_host.c_str() && aOther.m_host.c_str() && ::strcasecmp(m_host.c_str(), aOther.m_host.c_str()) == 0;
}

VBase* Address::ToWire() {
    URI::ToWire();
    m_displayName.ToWire();
    return static_cast<Parameters*>(this);
}

VBase* Address::FromWire() {
    URI::FromWire();
    m_displayName.FromWire();
    return static_cast<Parameters*>(this);
}

} // namespace com::kelvane::sip

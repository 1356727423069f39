#include "com/kelvane/sip/headers/AddressHeaders.h"

#include <cstring>

#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

int AddressHeader::setAddress(URI const* aURI, Scheme aScheme, char const* aDisplayName) {
    int ok = 1;
    if (aURI) ok = URI::Copy(*aURI);
    if (aDisplayName) ok = setDisplayName(aDisplayName) && ok;
    setScheme(aScheme);
    return ok;
}

int AddressHeader::setAddress(char const* aURI, Scheme aScheme, char const* aDisplayName) {
    int ok = aURI ? setURI(aURI, (Scheme::Type)aScheme) : 1;
    if (aDisplayName) ok = setDisplayName(aDisplayName) && ok;
    return ok;
}

int AddressHeader::ParseParams(Parser& aParser, char aSeparator, rstring* aTag) {
    // Offers a parameter to the class, else keeps it in the list; 0 when the list is full.
    auto take = [&](FastHash& aName, SubStr& aValue) {
        if (mapHeaderParam(aName, aValue) || m_params.addParameter(aName.getString(), aValue, hstore())) return 1;
        logMessage(0, "AddressHeader::ParseParams",
                   "AddressHeader::ParseParams: Out of parameter space, increase parameter max count");
        return 0;
    };
    aParser.ScanWhitespace();
    aParser.ScanChar(aSeparator);
    aParser.ScanWhitespace();
    for (;;) {
        if (aParser.AtEnd() || aParser.IsCrLf()) break;
        // ";tag=" as usually written is taken without scanning and hashing the name; the
        // name offered is the one the general reader would give.
        // A second tag makes the dialog ambiguous: the header fails.
        char const* tagBefore = aTag ? aTag->c_str() : nullptr;
        if (aParser.ScanParamExact("tag=", 4)) {
            if (aTag) {
                if (tagBefore) aParser.setBroken();
                *aTag = Header::AllocateString(aParser.m_token);
            } else {
                FastHash tag;
                tag.setHash("tag", 3);
                if (!take(tag, aParser.m_token)) return 0;
            }
        } else {
            if (!aParser.ScanParam(0)) break;
            if (!take(aParser.m_name, aParser.m_token)) return 0;
            if (tagBefore && aTag->c_str() != tagBefore) aParser.setBroken();
        }
        if (!aParser.ScanSeparator(aSeparator)) break;
    }
    return 1;
}

int AddressHeader::parseNameAddr(Parser& aParser, char const* aWhere, char const* aFailure) {
    if (!ParseNameOrAddress(aParser)) {
        if (aFailure) logMessage(0, aWhere, aFailure);
        return 0;
    }
    return 1;
}

int AddressHeader::buildLine(Builder& aBuilder, bool aWithParams) {
    appendName(aBuilder, this);
    Address::Build(aBuilder);
    if (aWithParams) m_params.Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int AddressHeader::copyBase(AddressHeader const* aSource) {
    RStoreBase* s = hstore();
    NetAddress::setStore(s);
    if (!m_params.CopyTo(s)) return 0;
    (void)aSource;
    return Address::CopyTo(s);
}

int AddressHeader::Copy(Header* aSource, Header* aDest) {
    AddressHeader* dest = static_cast<AddressHeader*>(aDest);
    if (!aSource || !dest) return 0;
    return dest->copyBase(static_cast<AddressHeader*>(aSource));
}

VBase* AddressHeader::FromWire() {
    Header::FromWire();
    Address::FromWire();
    m_params.FromWire();
    return static_cast<Header*>(this);
}

VBase* AddressHeader::ToWire() {
    Header::ToWire();
    Address::ToWire();
    m_params.ToWire();
    return static_cast<Header*>(this);
}

// ---- From and To

int TaggedAddressHeader::setTag(char const* aTag) {
    char const* t = Header::AllocateString(aTag);
    if (!t && aTag) return 0;
    m_tag = t;
    return 1;
}

int TaggedAddressHeader::mapHeaderParam(FastHash& aName, SubStr& aValue) {
    if (!paramStarts(aName, "tag")) return 0;
    if (m_tag.c_str()) m_secondTag = true;
    m_tag = Header::AllocateString(aValue);
    // "tag" without a value is kept nowhere, yet a tag given after it is a second one.
    if (!m_tag.c_str() && paramIs(aName, "tag")) {
        if (m_bareTag) m_secondTag = true;
        m_bareTag = true;
    }
    return 1;
}

bool TaggedAddressHeader::readPlain(Parser& aParser) {
    if (m_tag.c_str()) return false;
    char const* s = aParser.cur();
    char const* end = s + aParser.left();
    Plain a;
    if (!measurePlain(s, end - s, a)) return false;
    char const* p = a.end;
    char const* tag = nullptr;
    long tagLength = 0;
    if (end - p > 5 && std::memcmp(p, ";tag=", 5) == 0) {
        tag = p + 5;
        tagLength = Parser::classRun(tag, end - tag, IDParam);
        if (tagLength == 0) return false;
        p = tag + tagLength;
    }
    if (!Parser::plainLineEnd(p, end)) return false;
    if (!keepPlain(a)) return false;
    if (tag) {
        m_tag = Header::AllocateString(SubStr(tag, tagLength));
        if (!m_tag.c_str()) return false;
    }
    aParser.moveTo(p);
    return true;
}

int TaggedAddressHeader::parseTagged(Parser& aParser, char const* aWhere, char const* aFailure, bool aPlain) {
    m_secondTag = false;
    m_bareTag = false;
    // The usual form is read in one pass; any other goes to the general reader.
    if (aPlain && aParser.plainReaders() && readPlain(aParser)) return 1;
    if (!parseNameAddr(aParser, aWhere, aFailure)) return 0;
    ParseParams(aParser, ';', &m_tag);
    // Two tags make the dialog ambiguous, one of them without a value too.
    return m_secondTag || (m_bareTag && m_tag.c_str()) ? 0 : 1;
}

int TaggedAddressHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    Address::Build(aBuilder);
    if (present(m_tag)) Parameters::AppendNamedParameter(aBuilder, "tag", m_tag.c_str());
    m_params.Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int TaggedAddressHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<TaggedAddressHeader*>(aFrom));
    if (!copyBase(static_cast<AddressHeader*>(aFrom))) return 0;
    return m_tag.CopyTo(hstore());
}

VBase* TaggedAddressHeader::FromWire() {
    AddressHeader::FromWire();
    m_tag.FromWire();
    return static_cast<Header*>(this);
}

VBase* TaggedAddressHeader::ToWire() {
    AddressHeader::ToWire();
    m_tag.ToWire();
    return static_cast<Header*>(this);
}

int FromHeader::Parse(Parser& aParser) {
    traceParse("FromHeader::Parse");
    return parseTagged(aParser, "FromHeader::Parse", "FromHeader::Parse:Expected a address to start 'From' header");
}

int ToHeader::Parse(Parser& aParser) {
    traceParse("ToHeader::Parse");
    return parseTagged(aParser, "ToHeader::Parse", "ToHeader::Parse:Expected a address to start 'To' header");
}

// ---- Route and Record-Route

int RouteListHeader::Parse(Parser& aParser) {
    bool route = getType() == ROUTE;
    char const* where = route ? "RouteHeader::Parse" : "RecordRouteHeader::Parse";
    traceParse(where);
    if (!Address::Parse(aParser)) {
        logMessage(0, where, "Expected a name-address");
        return 0;
    }
    ParseParams(aParser, ';');
    int tail = parseListTail(this, aParser);
    if (tail < 0)
        logMessage(0, where, route ? "RouteHeader::Parse:failed memory allocation in message."
                                   : "RecordRouteHeader::Parse:list failed memory allocation in message.");
    return tail > 0 ? 1 : 0;
}

int RouteListHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<RouteListHeader*>(aFrom));
    return copyBase(static_cast<AddressHeader*>(aFrom));
}

// ---- Reply-To, Refer-To, Referred-By

int ReplyToHeader::Parse(Parser& aParser) {
    traceParse("ReplyToHeader::Parse");
    if (!ParseNameOrAddress(aParser)) return 0;
    return ParseParams(aParser, ';');
}

int ReplyToHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ReplyToHeader*>(aFrom));
    return copyBase(static_cast<AddressHeader*>(aFrom));
}

int ReferToHeader::Parse(Parser& aParser) {
    traceParse("ReferToHeader::Parse");
    if (!parseNameAddr(aParser, "ReferToHeader::Parse", "ReferToHeader::Parse:Expected a address")) return 0;
    return ParseParams(aParser, ';');
}

int ReferToHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ReferToHeader*>(aFrom));
    return copyBase(static_cast<AddressHeader*>(aFrom));
}

int ReferredByHeader::mapHeaderParam(FastHash& aName, SubStr& aValue) {
    if (!paramStarts(aName, "cid")) return 0;
    m_cid = Header::AllocateString(aValue);
    return 1;
}

int ReferredByHeader::Parse(Parser& aParser) {
    traceParse("ReferredByHeader::Parse");
    if (!parseNameAddr(aParser, "ReferredByHeader::Parse", "Failed-Expected a Name or Address")) return 0;
    ParseParams(aParser, ';');
    return 1;
}

int ReferredByHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    Address::Build(aBuilder);
    if (present(m_cid)) aBuilder.AppendParameterQuoted("cid", m_cid);
    m_params.Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int ReferredByHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ReferredByHeader*>(aFrom));
    if (!copyBase(static_cast<AddressHeader*>(aFrom))) return 0;
    return m_cid.CopyTo(hstore());
}

VBase* ReferredByHeader::FromWire() {
    AddressHeader::FromWire();
    m_cid.FromWire();
    return static_cast<Header*>(this);
}

VBase* ReferredByHeader::ToWire() {
    AddressHeader::ToWire();
    m_cid.ToWire();
    return static_cast<Header*>(this);
}

// ---- Identities

int IdentityHeader::Parse(Parser& aParser) {
    bool asserted = getType() == P_ASSERTED_IDENTITY;
    char const* where = asserted ? "PAssertedIdentityHeader::Parse" : "PPreferredIdentityHeader::Parse";
    traceParse(where);
    if (!parseNameAddr(aParser, where, "Expected a name-address")) return 0;
    int tail = parseListTail(this, aParser);
    if (tail < 0)
        logMessage(0, where, asserted ? "PAssertedIdentityHeader::Parse:list failed memory allocation in message."
                                      : "PPreferredIdentityHeader::Parse:list failed memory allocation in message.");
    return tail > 0 ? 1 : 0;
}

int IdentityHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<IdentityHeader*>(aFrom));
    return copyBase(static_cast<AddressHeader*>(aFrom));
}

int PCalledPartyIDHeader::Parse(Parser& aParser) {
    traceParse("PCalledPartyIDHeader::Parse");
    if (!parseNameAddr(aParser, "PCalledPartyIDHeader::Parse",
                       "PCalledPartyIDHeader::Parse:Expected a name-address in 'P-Called-Party-ID' header"))
        return 0;
    ParseParams(aParser, ';');
    return 1;
}

int PCalledPartyIDHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<PCalledPartyIDHeader*>(aFrom));
    return copyBase(static_cast<AddressHeader*>(aFrom));
}

// ---- Diversion

int DiversionHeader::mapHeaderParam(FastHash& aName, SubStr& aValue) {
    unsigned long n = 0;
    if (paramStarts(aName, "reason")) {
        m_reason = Header::AllocateString(aValue);
    } else if (paramStarts(aName, "privacy")) {
        m_privacy = Header::AllocateString(aValue);
    } else if (paramStarts(aName, "screen")) {
        m_screen = Header::AllocateString(aValue);
    } else if (paramStarts(aName, "count")) {
        m_counter = paramNumber(aValue, 0xFFFFFFFFul, n) ? (uint32_t)n : 0;
    } else if (paramStarts(aName, "limit")) {
        m_limit = paramNumber(aValue, 0xFFFFFFFFul, n) ? (uint32_t)n : 0;
    } else {
        return 0;
    }
    return 1;
}

int DiversionHeader::Parse(Parser& aParser) {
    traceParse("DiversionHeader::Parse");
    if (!parseNameAddr(aParser, "DiversionHeader::Parse",
                       "DiversionHeader::Parse:Expected a name-address in 'Diversion' header"))
        return 0;
    ParseParams(aParser, ';');
    return 1;
}

int DiversionHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    Address::Build(aBuilder);
    if (present(m_reason)) aBuilder.AppendParameter("reason", m_reason);
    if (m_counter) aBuilder.AppendParameterInt("counter", (long)m_counter);
    if (m_limit) aBuilder.AppendParameterInt("limit", (long)m_limit);
    if (present(m_privacy)) aBuilder.AppendParameter("privacy", m_privacy);
    if (present(m_screen)) aBuilder.AppendParameter("screen", m_screen);
    m_params.Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int DiversionHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<DiversionHeader*>(aFrom));
    if (!copyBase(static_cast<AddressHeader*>(aFrom))) return 0;
    RStoreBase* s = hstore();
    return m_reason.CopyTo(s) && m_privacy.CopyTo(s) && m_screen.CopyTo(s);
}

VBase* DiversionHeader::FromWire() {
    AddressHeader::FromWire();
    m_reason.FromWire();
    m_privacy.FromWire();
    m_screen.FromWire();
    return static_cast<Header*>(this);
}

VBase* DiversionHeader::ToWire() {
    AddressHeader::ToWire();
    m_reason.ToWire();
    m_privacy.ToWire();
    m_screen.ToWire();
    return static_cast<Header*>(this);
}

} // namespace com::kelvane::sip

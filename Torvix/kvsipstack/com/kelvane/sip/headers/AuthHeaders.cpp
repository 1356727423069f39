#include "com/kelvane/sip/headers/AuthHeaders.h"

#include <iterator>

namespace com::kelvane::sip {

AuthenticationHeader::AuthenticationHeader(RStore* aStore, Type aType)
    : ParamHeader(aStore, aType, 2), m_uri(static_cast<RStoreBase*>(aStore)) {}

int AuthenticationHeader::set(rstring& aField, char const* aText) {
    char const* t = Header::AllocateString(aText);
    if (aText && !t) return 0;
    aField = t;
    return 1;
}

int AuthenticationHeader::setURI(URI& aURI) {
    m_uri.setStore(store());
    return m_uri.Copy(aURI);
}

int AuthenticationHeader::Parse(Parser& aParser) {
    traceParse("AuthenticationHeader::Parse");
    aParser.ScanWhitespace();
    if (aParser.IsMatchNoCase("digest")) {
        m_digest = true;
    } else if (aParser.ScanToken() > 0) {
        m_scheme = keep(aParser.m_token);
    } else {
        return 0;  // credentials and challenges start with their scheme
    }
    m_seen = 0;
    m_reading = true;
    readParams(aParser, ',', 0);
    m_reading = false;
    return 1;
}

bool AuthenticationHeader::repeated(unsigned aField) {
    if (!m_reading) return false;
    uint32_t const bit = 1u << aField;
    if (m_seen & bit) return true;
    m_seen |= bit;
    return false;
}

int AuthenticationHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!aName.getString()) return 0;
    struct Field {
        ParamName name;
        rstring AuthenticationHeader::*field;
    };
    static constexpr Field kTexts[] = {
        {"domain", &AuthenticationHeader::m_domain},     {"realm", &AuthenticationHeader::m_realm},
        {"opaque", &AuthenticationHeader::m_opaque},     {"algorithm", &AuthenticationHeader::m_algorithm},
        {"qop", &AuthenticationHeader::m_qop},           {"signature", &AuthenticationHeader::m_signature},
        {"response", &AuthenticationHeader::m_response}, {"signed-by", &AuthenticationHeader::m_signedBy},
        {"username", &AuthenticationHeader::m_username}, {"cnonce", &AuthenticationHeader::m_cnonce},
        {"nonce", &AuthenticationHeader::m_nonce},       {"ik", &AuthenticationHeader::m_ik},
        {"ck", &AuthenticationHeader::m_ck},             {"integrity-protected", &AuthenticationHeader::m_integrityProtected},
    };
    constexpr unsigned kStale = std::size(kTexts), kNc = kStale + 1, kUri = kStale + 2;
    static_assert(kUri < 32, "one bit of m_seen for each name");
    for (unsigned i = 0; i < std::size(kTexts); ++i)
        if (paramIs(aName, kTexts[i].name)) {
            if (!repeated(i)) this->*kTexts[i].field = keep(aValue);
            return 1;
        }
    if (paramIs(aName, "stale")) {
        if (!repeated(kStale)) m_stale = aValue.equals("true");
        return 1;
    }
    if (paramIs(aName, "nc")) {
        if (!repeated(kNc)) m_nc = (int32_t)aValue.ToHex();
        return 1;
    }
    if (paramIs(aName, "uri")) {
        // A second reading would be laid over the first one, mixing the two.
        if (repeated(kUri)) return 1;
        m_uri.setStore(store());
        m_uri.Parse(aValue);
        return 1;
    }
    return 0;
}

int AuthenticationHeader::Build(Builder& aBuilder) {
    if (m_digest)
        aBuilder.Append("Digest ");
    else {
        aBuilder.Append(m_scheme.c_str());
        aBuilder.Append(' ');
    }
    int st = 0;
    auto q = [&](char const* aName, rstring const& aValue) {
        st = aBuilder.AppendParameter(aName, aValue.c_str(), st, 1);
    };
    auto plain = [&](char const* aName, rstring const& aValue) {
        st = aBuilder.AppendParameter(aName, aValue.c_str(), st, 0);
    };
    q("realm", m_realm);
    q("domain", m_domain);
    q("nonce", m_nonce);
    if (m_uri.isValid()) {
        if (st) aBuilder.Append(',');
        aBuilder.Append("uri=\"");
        m_uri.Build(aBuilder);
        aBuilder.Append('"');
        st = 1;
    }
    plain("algorithm", m_algorithm);
    q("opaque", m_opaque);
    plain("qop", m_qop);
    q("signature", m_signature);
    q("response", m_response);
    q("signed-by", m_signedBy);
    q("username", m_username);
    q("cnonce", m_cnonce);
    q("ik", m_ik);
    q("ck", m_ck);
    q("integrity-protected", m_integrityProtected);
    if (m_nc > 0) {
        if (st) aBuilder.Append(',');
        aBuilder.Append("nc=");
        char hex[9];
        for (int i = 7; i >= 0; --i) hex[7 - i] = "0123456789abcdef"[((uint32_t)m_nc >> (4 * i)) & 0xF];
        aBuilder.Append(hex, 8);
        st = 1;
    }
    if (m_stale) {
        if (st) aBuilder.Append(',');
        aBuilder.Append("stale=\"true\"");
        st = 1;
    }
    // Unmapped parameters keep the comma-list form of the value.
    Parameters::Build(aBuilder, ',', st);
    return 1;
}

int AuthenticationHeader::buildLine(Builder& aBuilder) {
    appendName(aBuilder, this);
    AuthenticationHeader::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int AuthenticationHeader::CopyHelper(Header*) {
    RStoreBase* s = store();
    if (!copyParams()) return 0;
    m_uri.setStore(s);
    if (!m_uri.CopyTo(s)) return 0;
    rstring* texts[] = {&m_scheme, &m_realm,    &m_domain,   &m_nonce,    &m_opaque, &m_qop, &m_algorithm,
                        &m_response, &m_username, &m_cnonce, &m_signature, &m_signedBy, &m_ik, &m_ck,
                        &m_integrityProtected};
    for (rstring* t : texts)
        if (!t->CopyTo(s)) return 0;
    return 1;
}

int AuthenticationHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<AuthenticationHeader*>(aFrom));
    return CopyHelper(aFrom);
}

VBase* AuthenticationHeader::FromWire() {
    ParamHeader::FromWire();
    m_uri.FromWire();
    rstring* texts[] = {&m_scheme, &m_realm,    &m_domain,   &m_nonce,    &m_opaque, &m_qop, &m_algorithm,
                        &m_response, &m_username, &m_cnonce, &m_signature, &m_signedBy, &m_ik, &m_ck,
                        &m_integrityProtected};
    for (rstring* t : texts) t->FromWire();
    return static_cast<Header*>(this);
}

VBase* AuthenticationHeader::ToWire() {
    ParamHeader::ToWire();
    m_uri.ToWire();
    rstring* texts[] = {&m_scheme, &m_realm,    &m_domain,   &m_nonce,    &m_opaque, &m_qop, &m_algorithm,
                        &m_response, &m_username, &m_cnonce, &m_signature, &m_signedBy, &m_ik, &m_ck,
                        &m_integrityProtected};
    for (rstring* t : texts) t->ToWire();
    return static_cast<Header*>(this);
}

// ---- Authentication-Info

int AuthenticationInfoHeader::Parse(Parser& aParser) {
    traceParse("AuthenticationInfoHeader::Parse");
    m_seen = 0;
    m_reading = true;
    int r = readParams(aParser, ',', 0);
    m_reading = false;
    return r;
}

int AuthenticationInfoHeader::MapParam(FastHash& aName, SubStr& aValue) {
    // A name given twice keeps its first value, as in the challenge and credential headers.
    auto first = [this](unsigned aField) {
        uint32_t const bit = 1u << aField;
        if (m_reading && (m_seen & bit)) return false;
        m_seen |= bit;
        return true;
    };
    if (paramIs(aName, "qop")) {
        if (first(0)) m_qop = keep(aValue);
    } else if (paramIs(aName, "cnonce")) {
        if (first(1)) m_cnonce = keep(aValue);
    } else if (paramIs(aName, "rspauth")) {
        if (first(2)) m_rspauth = keep(aValue);
    } else if (paramIs(aName, "nc")) {
        if (first(3)) m_nc = (int32_t)aValue.ToHex();
    } else {
        return 0;
    }
    return 1;
}

int AuthenticationInfoHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    int st = 0;
    st = aBuilder.AppendParameter("qop", m_qop.c_str(), st, 1);
    st = aBuilder.AppendParameter("rspauth", m_rspauth.c_str(), st, 1);
    st = aBuilder.AppendParameter("cnonce", m_cnonce.c_str(), st, 1);
    if (m_nc > 0) {
        if (st) aBuilder.Append(',');
        aBuilder.Append("nc=");
        char hex[9];
        for (int i = 7; i >= 0; --i) hex[7 - i] = "0123456789abcdef"[((uint32_t)m_nc >> (4 * i)) & 0xF];
        aBuilder.Append(hex, 8);
        st = 1;
    }
    Parameters::Build(aBuilder, ',', st);
    aBuilder.AppendCRLF();
    return 1;
}

int AuthenticationInfoHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<AuthenticationInfoHeader*>(aFrom));
    return copyParams() && copyText(m_qop) && copyText(m_rspauth) && copyText(m_cnonce);
}

VBase* AuthenticationInfoHeader::FromWire() {
    ParamHeader::FromWire();
    m_qop.FromWire();
    m_rspauth.FromWire();
    m_cnonce.FromWire();
    return static_cast<Header*>(this);
}

VBase* AuthenticationInfoHeader::ToWire() {
    ParamHeader::ToWire();
    m_qop.ToWire();
    m_rspauth.ToWire();
    m_cnonce.ToWire();
    return static_cast<Header*>(this);
}

} // namespace com::kelvane::sip

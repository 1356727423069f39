#include "com/kelvane/sip/headers/ContactHeaders.h"

#include <algorithm>
#include <cstdlib>

#include "com/kelvane/sip/headers/TimeHeaders.h"

namespace com::kelvane::sip {

ContactHeader::ContactHeader(RStore* aStore)
    : ParamHeader(aStore, CONTACT, 2), m_address(static_cast<RStoreBase*>(aStore)) {}

int ContactHeader::set(rstring& aField, char const* aText) {
    char const* t = Header::AllocateString(aText);
    if (aText && !t) return 0;
    aField = t;
    return 1;
}

int ContactHeader::setAddress(URI* aURI, char const* aDisplayName) {
    m_address.setStore(store());
    return m_address.setAddress(aURI, aDisplayName);
}

rstring* ContactHeader::texts(int aIndex) {
    rstring* all[] = {&m_redirectingProxy, &m_uriUser, &m_uriDomain, &m_gmtOffset,
                      &m_jsVer,            &m_model,   &m_sn,        &m_firmware};
    return (aIndex >= 0 && aIndex < 8) ? all[aIndex] : nullptr;
}

int ContactHeader::parse(Parser& aParser, bool aPlain) {
    traceParse("ContactHeader::Parse");
    aParser.ScanWhitespace();
    if (aPlain && aParser.plainReaders()) {
        // The usual form, an address alone on its line, is read in one pass; it
        // leaves what the general reader below leaves.
        char const* s = aParser.cur();
        char const* end = s + aParser.left();
        Address::Plain a;
        if (Address::measurePlain(s, end - s, a)) {
            char const* p = a.end;
            if (Parser::plainLineEnd(p, end) && m_address.keepPlain(a)) {
                m_star = 0;
                m_q = -1;
                aParser.moveTo(p);
                return 1;
            }
        }
    }
    m_star = aParser.ScanChar('*') ? 1 : 0;
    if (!m_star) {
        if (!m_address.ParseNameOrAddress(aParser)) {
            logMessage(0, "ContactHeader::Parse", "ContactHeader::Parse:Expected a address to start contact header");
            return 0;
        }
    }
    m_q = -1;
    readParams(aParser, ';', 1);
    int tail = parseListTail(this, aParser);
    if (tail < 0) logMessage(0, "ContactHeader::Parse", "ContactHeader::Parse:failed to allocate contact header");
    aParser.ScanWhitespace();
    // A later element that does not read as an address fails the header as the first does.
    return tail == 0 ? 0 : 1;
}

int ContactHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!aName.getString()) return 0;
    unsigned long num = 0;
    if (paramIs(aName, "q")) {
        // A q without a value keeps the contact's q unset.
        if (!aValue.isEmpty() && aValue.length() < 32) {
            char text[32];
            std::memcpy(text, aValue.getStart(), (size_t)aValue.length());
            text[aValue.length()] = 0;
            m_q = (float)std::strtod(text, nullptr);
        }
    } else if (paramIs(aName, "expires")) {
        m_expires = paramNumber(aValue, 0x7FFFFFFFul, num) ? (int32_t)num : -1;
        // All digits but past 2^32-1: 3600, as for the Expires header.
        if (m_expires == -1 && !aValue.isEmpty() && !paramNumber(aValue, 0xFFFFFFFFul, num) &&
            std::all_of(aValue.getStart(), aValue.getStart() + aValue.length(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            m_expires = (int32_t)kOverlongExpires;
    } else if (paramIs(aName, "isfocus")) {
        m_isFocus = 1;
    } else if (paramIs(aName, "redirectingproxy")) {
        m_redirectingProxy = keep(aValue);
    } else if (paramIs(aName, "+kelvane-zj-keep-mpro")) {
        char c = aValue.isEmpty() ? 0 : aValue.getStart()[0];
        m_keepMPro = (c == 'y' || c == 'Y') ? 1 : 0;
    } else if (paramIs(aName, "adjunct-origination")) {
        m_adjunct = 1;
    } else if (paramIs(aName, "uri-user")) {
        m_uriUser = keep(aValue);
    } else if (paramIs(aName, "uri-domain")) {
        m_uriDomain = keep(aValue);
    } else if (paramIs(aName, "+kelvane-zj-line")) {
        m_line = (uint16_t)aValue.ToUInteger();
    } else if (paramIs(aName, "+kelvane.gmtoffset")) {
        m_gmtOffset = keep(aValue);
    } else if (paramIs(aName, "+kelvane.js-ver")) {
        m_jsVer = keep(aValue);
    } else if (paramIs(aName, "+kelvane.model")) {
        m_model = keep(aValue);
    } else if (paramIs(aName, "+kelvane.sn")) {
        m_sn = keep(aValue);
    } else if (paramIs(aName, "+kelvane.firmware")) {
        m_firmware = keep(aValue);
    } else {
        return 0;
    }
    return 1;
}

bool ContactHeader::isWildcard() const {
    // A URI without a host (tel, urn, http and the like) is still an address.
    return m_star || (!m_address.isValid() && m_address.getSchemeType() == Scheme::UNKNOWN &&
                      m_address.getSchemeText().isNull());
}

int ContactHeader::AddFeatureTags(Builder& aBuilder) {
    if (present(m_gmtOffset)) aBuilder.AppendParameter("+kelvane.gmtoffset", m_gmtOffset);
    if (present(m_jsVer)) aBuilder.AppendParameter("+kelvane.js-ver", m_jsVer);
    if (present(m_model)) aBuilder.AppendParameter("+kelvane.model", m_model);
    if (present(m_sn)) aBuilder.AppendParameter("+kelvane.sn", m_sn);
    if (present(m_firmware)) aBuilder.AppendParameter("+kelvane.firmware", m_firmware);
    return 1;
}

int ContactHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    if (isWildcard())
        aBuilder.Append('*');
    else
        m_address.Build(aBuilder);
    if (m_q != -1) aBuilder.AppendParameter("q", (double)m_q, 3);
    if (m_expires != -1) aBuilder.AppendParameterInt("expires", m_expires);
    if (m_isFocus) aBuilder.AppendParameter("isfocus", nullptr);
    if (present(m_redirectingProxy)) aBuilder.AppendParameter("RedirectingProxy", m_redirectingProxy);
    if (m_keepMPro) aBuilder.AppendParameter("+kelvane-zj-keep-mpro", "yes");
    if (m_line) aBuilder.AppendParameterInt("+kelvane-zj-line", m_line);
    if (m_adjunct) aBuilder.AppendParameter("adjunct-origination", "yes");
    if (present(m_uriUser)) aBuilder.AppendParameter("uri-user", m_uriUser);
    if (present(m_uriDomain)) aBuilder.AppendParameter("uri-domain", m_uriDomain);
    AddFeatureTags(aBuilder);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int ContactHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ContactHeader*>(aFrom));
    m_address.setStore(store());
    if (!m_address.CopyTo(store()) || !copyParams()) return 0;
    for (int i = 0; i < 8; ++i)
        if (!copyText(*texts(i))) return 0;
    return 1;
}

VBase* ContactHeader::FromWire() {
    ParamHeader::FromWire();
    m_address.FromWire();
    for (int i = 0; i < 8; ++i) texts(i)->FromWire();
    return static_cast<Header*>(this);
}

VBase* ContactHeader::ToWire() {
    ParamHeader::ToWire();
    m_address.ToWire();
    for (int i = 0; i < 8; ++i) texts(i)->ToWire();
    return static_cast<Header*>(this);
}

// ---- Accept-Contact, Reject-Contact

int CallerPrefHeader::Parse(Parser& aParser) {
    traceParse(getType() == ACCEPT_CONTACT ? "AcceptContactHeader::Parse" : "RejectContactHeader::Parse");
    aParser.ScanWhitespace();
    if (!aParser.ScanChar('*')) return 0;
    readParams(aParser, ';', 1);
    return 1;
}

int CallerPrefHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<CallerPrefHeader*>(aFrom));
    return copyText(m_termReaction) && copyParams();
}

VBase* CallerPrefHeader::FromWire() {
    ParamHeader::FromWire();
    m_termReaction.FromWire();
    return static_cast<Header*>(this);
}

VBase* CallerPrefHeader::ToWire() {
    ParamHeader::ToWire();
    m_termReaction.ToWire();
    return static_cast<Header*>(this);
}

int AcceptContactHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (paramStarts(aName, "+kelvane-zj-line")) m_line = (int16_t)(uint16_t)aValue.ToUInteger();
    else if (paramStarts(aName, "kelvane-zj-term-reaction")) m_termReaction = keep(aValue);
    else if (paramStarts(aName, "require")) m_require = true;
    else if (paramStarts(aName, "explicit")) m_explicit = true;
    else return 0;
    return 1;
}

int AcceptContactHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append('*');
    if (m_line) aBuilder.AppendParameterInt("+kelvane-zj-line", m_line);
    if (present(m_termReaction)) aBuilder.AppendParameter("kelvane-zj-term-reaction", m_termReaction);
    if (m_require) aBuilder.AppendParameter("require", "true");
    if (m_explicit) aBuilder.AppendParameter("explicit", "true");
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int RejectContactHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (paramStarts(aName, "+kelvane-zj-line")) m_line = (int16_t)(uint16_t)aValue.ToUInteger();
    else if (paramStarts(aName, "require")) m_require = true;
    else if (paramStarts(aName, "explicit")) m_explicit = true;
    else return 0;
    return 1;
}

int RejectContactHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append('*');
    if (m_line) aBuilder.AppendParameterInt("+kelvane-zj-line", m_line);
    if (m_require) aBuilder.AppendParameter("require", nullptr);
    if (m_explicit) aBuilder.AppendParameter("explicit", nullptr);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

// ---- Request-Disposition

char const* const RequestDispositionHeader::mDirectiveMap[DIRECTIVE_COUNT] = {
    "proxy", "redirect", "cancel", "no-cancel", "fork", "no-fork",
    "recurse", "no-recurse", "parallel", "sequential", "queue", "no-queue"};

int RequestDispositionHeader::Parse(Parser& aParser) {
    traceParse("RequestDispositionHeader::Parse");
    while (!aParser.AtEnd()) {
        aParser.ScanWhitespace();
        // A position at which no name can be read ends the value.
        if (!aParser.ScanNameHash(IDToken)) break;
        int bit = -1;
        for (int i = 0; i < DIRECTIVE_COUNT; ++i)
            if (!std::strcmp(aParser.m_name.getText(), mDirectiveMap[i])) bit = i;
        if (bit < 0)
            logMessage(0, "RequestDispositionHeader::Parse", "Unknown directive");
        else
            m_directives |= 1u << bit;
        aParser.ScanWhitespace();
        if (!aParser.ScanChar(',')) break;
    }
    return 1;
}

int RequestDispositionHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    bool first = true;
    for (int i = 0; i < DIRECTIVE_COUNT; ++i) {
        if (!(m_directives & (1u << i))) continue;
        if (!first) aBuilder.Append(',');
        aBuilder.Append(mDirectiveMap[i]);
        first = false;
    }
    aBuilder.AppendCRLF();
    return 1;
}

int RequestDispositionHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    return TCopy(static_cast<RequestDispositionHeader*>(aFrom));
}

} // namespace com::kelvane::sip

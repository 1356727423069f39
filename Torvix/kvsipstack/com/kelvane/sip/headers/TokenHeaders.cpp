#include "com/kelvane/sip/headers/TokenHeaders.h"

#include <string>

namespace com::kelvane::sip {

// ---- Allow

int AllowHeader::Parse(Parser& aParser) {
    traceParse("AllowHeader::Parse");
    m_methods = 0;
    while (!aParser.AtEnd()) {
        aParser.ScanWhitespace();
        char const* p = aParser.cur();
        long left = aParser.left();
        int n = SpanClass(p, (int)left, IDToken);
        if (n <= 0) break;
        // Whole tokens: a name that only begins with a method is another method. The
        // method is looked for in the input itself, which may be read up to its end.
        int length = 0;
        int m = methodPrefix(p, left, false, length);
        if (m != Method::UNKNOWN && length == n) m_methods |= 1u << (m - 1);
        aParser.setToken(p, n);
        aParser.moveTo(p + n);
        aParser.ScanWhitespace();
        if (!aParser.ScanChar(',')) break;
    }
    return 1;
}

int AllowHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    int written = 0;
    for (int m = 1; m < Method::kCount && m_methods >= (1u << (m - 1)); ++m) {
        if (!(m_methods & (1u << (m - 1)))) continue;
        if (written) aBuilder.Append(',');
        aBuilder.Append(Method((Method::Type)m).toString());
        ++written;
    }
    aBuilder.AppendCRLF();
    return written ? 1 : 0;
}

int AllowHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    return TCopy(static_cast<AllowHeader*>(aFrom));
}

// ---- Allow-Events

int AllowEventsHeader::Parse(Parser& aParser) {
    traceParse("AllowEventsHeader::Parse");
    while (!aParser.AtEnd()) {
        aParser.ScanWhitespace();
        if (aParser.ScanToken() <= 0) break;
        EventPackage e;
        e = aParser.m_token;
        if (e == EventPackage::OTHER)
            logMessage(2, "AllowEventsHeader::Parse", "invalid event");
        else
            m_events |= 1u << ((int)e - 1);
        aParser.ScanWhitespace();
        if (!aParser.ScanChar(',')) break;
    }
    return 1;
}

int AllowEventsHeader::Build(Builder& aBuilder) {
    if (!m_events) return 1;
    appendName(aBuilder, this);
    int written = 0;
    for (int p = 1; p < EventPackage::kCount; ++p) {
        if (!(m_events & (1u << (p - 1)))) continue;
        if (written) aBuilder.Append(',');
        aBuilder.Append(EventPackage((EventPackage::Type)p).toString());
        ++written;
    }
    aBuilder.AppendCRLF();
    return 1;
}

int AllowEventsHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    return TCopy(static_cast<AllowEventsHeader*>(aFrom));
}

// ---- Supported, Require, Unsupported

int OptionTagHeader::Parse(Parser& aParser) {
    traceParse(getType() == SUPPORTED ? "SupportedHeader::Parse"
                                      : (getType() == REQUIRE ? "RequireHeader::Parse" : "UnsupportedHeader::Parse"));
    // Known tags go to the bit set; any other is kept as written, for a 420 to name it.
    uint32_t bits = 0;
    std::string unknown;
    for (;;) {
        aParser.ScanWhitespace();
        char const* start = aParser.getCharPtr();
        if (!aParser.ScanNameHash(IDParam)) break;
        int i = OptionTag::find(aParser.m_name);
        if (i >= 0) {
            bits |= 1u << i;
        } else {
            if (!unknown.empty()) unknown += ',';
            unknown.append(start, (size_t)aParser.m_name.getLength());
        }
        aParser.ScanWhitespace();
        if (!aParser.ScanChar(',')) break;
    }
    m_tags.setValue(bits);
    m_unknown = nullptr;
    if (!unknown.empty()) {
        m_unknown = AllocateString(unknown.c_str());
        if (!m_unknown.c_str()) return 0;
    }
    return 1;
}

int OptionTagHeader::Build(Builder& aBuilder) {
    if (!m_tags.getValue() && !m_unknown.c_str()) return 1;
    appendName(aBuilder, this);
    m_tags.Build(aBuilder);
    if (m_unknown.c_str()) {
        if (m_tags.getValue()) aBuilder.Append(',');
        aBuilder.Append(m_unknown.c_str());
    }
    aBuilder.AppendCRLF();
    return 1;
}

int OptionTagHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    if (!TCopy(static_cast<OptionTagHeader*>(aFrom))) return 0;
    return m_unknown.CopyTo(getStore());
}

VBase* OptionTagHeader::FromWire() {
    Header::FromWire();
    m_unknown.FromWire();
    return static_cast<Header*>(this);
}

VBase* OptionTagHeader::ToWire() {
    Header::ToWire();
    m_unknown.ToWire();
    return static_cast<Header*>(this);
}

// ---- one-line texts

int LineHeader::parseLine(Parser& aParser, char const* aWhere, bool aRequired) {
    traceParse(aWhere);
    char const* t = aParser.ScanLine(getStore());
    m_text = t;
    return (aRequired && !t) ? 0 : 1;
}

int LineHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append(m_text.c_str());
    aBuilder.AppendCRLF();
    return 1;
}

int LineHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<LineHeader*>(aFrom));
    return m_text.CopyTo(getStore());
}

VBase* LineHeader::FromWire() {
    Header::FromWire();
    m_text.FromWire();
    return this;
}

VBase* LineHeader::ToWire() {
    Header::ToWire();
    m_text.ToWire();
    return this;
}

// ---- Accept-Encoding, Content-Encoding

int EncodingHeader::setEncoding(char const* aText) {
    char const* t = Header::AllocateString(aText);
    if (aText && !t) return 0;
    m_encoding = t;
    return 1;
}

int EncodingHeader::Parse(Parser& aParser) {
    traceParse(getType() == ACCEPT_ENCODING ? "AcceptEncodingHeader::Parse" : "ContentEncodingHeader::Parse");
    aParser.ScanWhitespace();
    if (aParser.ScanToken() > 0) m_encoding = keep(aParser.m_token);
    readParams(aParser, ';', 1);
    int r = parseListTail(this, aParser);
    return r < 0 ? 0 : r;
}

int EncodingHeader::Build(Builder& aBuilder) {
    aBuilder.Append(m_encoding.c_str());
    Parameters::Build(aBuilder);
    return 1;
}

int EncodingHeader::buildLine(Builder& aBuilder) {
    appendName(aBuilder, this);
    EncodingHeader::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int EncodingHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<EncodingHeader*>(aFrom));
    return copyText(m_encoding) && copyParams();
}

VBase* EncodingHeader::FromWire() {
    ParamHeader::FromWire();
    m_encoding.FromWire();
    return static_cast<Header*>(this);
}

VBase* EncodingHeader::ToWire() {
    ParamHeader::ToWire();
    m_encoding.ToWire();
    return static_cast<Header*>(this);
}

// ---- Accept-Language

int AcceptLanguageHeader::setAcceptLanguage(char const* aText) {
    char const* t = Header::AllocateString(aText);
    if (aText && !t) return 0;
    m_language = t;
    return 1;
}

int AcceptLanguageHeader::Parse(Parser& aParser) {
    traceParse("AcceptLanguageHeader::Parse");
    aParser.ScanWhitespace();
    if (aParser.ScanToken() <= 0) return 0;
    m_language = keep(aParser.m_token);
    readParams(aParser, ';', 1);
    int r = parseListTail(this, aParser);
    return r < 0 ? 0 : r;
}

int AcceptLanguageHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramIs(aName, "q")) return 0;
    m_q = (float)aValue.ToFloat();
    return 1;
}

int AcceptLanguageHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append(m_language.c_str());
    if (m_q > 0 && m_q <= 1) aBuilder.AppendParameter("q", (double)m_q, 2);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int AcceptLanguageHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<AcceptLanguageHeader*>(aFrom));
    return copyText(m_language) && copyParams();
}

VBase* AcceptLanguageHeader::FromWire() {
    ParamHeader::FromWire();
    m_language.FromWire();
    return static_cast<Header*>(this);
}

VBase* AcceptLanguageHeader::ToWire() {
    ParamHeader::ToWire();
    m_language.ToWire();
    return static_cast<Header*>(this);
}

// ---- Content-Language, In-Reply-To

int ItemHeader::Parse(Parser& aParser) {
    bool language = getType() == CONTENT_LANGUAGE;
    traceParse(language ? "ContentLanguageHeader::Parse" : "InReplyToHeader::Parse");
    aParser.ScanWhitespace();
    long n = language ? aParser.ScanToken() : aParser.ScanList(IDWord, '@');
    if (n <= 0) return 0;
    m_value = Header::AllocateString(aParser.m_token);
    int r = parseListTail(this, aParser);
    return r < 0 ? 0 : r;
}

int ItemHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append(m_value.c_str());
    aBuilder.AppendCRLF();
    return 1;
}

int ItemHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ItemHeader*>(aFrom));
    return m_value.CopyTo(getStore());
}

VBase* ItemHeader::FromWire() {
    Header::FromWire();
    m_value.FromWire();
    return this;
}

VBase* ItemHeader::ToWire() {
    Header::ToWire();
    m_value.ToWire();
    return this;
}

// ---- Privacy

int PrivacyHeader::Parse(Parser& aParser) {
    traceParse("PrivacyHeader::Parse");
    m_privacy.setValue(0);
    readParams(aParser, ';', 0);
    return 1;
}

int PrivacyHeader::MapParam(FastHash& aName, SubStr&) {
    unsigned bit = Privacy::lookup(SubStr(aName.getString()));
    m_privacy.setValue(m_privacy.getValue() | bit);
    // An unknown value is also kept as it was written.
    return bit == Privacy::OTHER ? 0 : 1;
}

int PrivacyHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    // The known values, then the others as they were written.
    unsigned known = m_privacy.getValue() & (Privacy::OTHER - 1);
    bool any = known != 0;
    if (known) Privacy((Privacy::Type)known).Build(aBuilder, ';');
    for (long i = 0; i < getCount(); ++i) {
        Parameter const* p = getParameter(i);
        if (!p || !p->name() || !*p->name()) continue;
        if (any) aBuilder.Append(';');
        aBuilder.Append(p->name());
        any = true;
    }
    if (!any) aBuilder.Append("none");
    aBuilder.AppendCRLF();
    return 1;
}

int PrivacyHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<PrivacyHeader*>(aFrom));
    return copyParams();
}

// ---- Resource-Priority

int ResourcePriorityHeader::Parse(Parser& aParser) {
    traceParse("ResourcePriorityHeader::Parse");
    aParser.ScanWhitespace();
    if (aParser.ScanToken() <= 0) return 0;
    SubStr all = aParser.m_token;
    m_value = Header::AllocateString(all);
    // The namespace runs to the first '.', the priority after it.
    char const* dot = (char const*)std::memchr(all.getStart(), '.', (size_t)all.length());
    if (dot) {
        m_namespace = Header::AllocateString(SubStr(all.getStart(), dot - all.getStart()));
        m_priority = Header::AllocateString(SubStr(dot + 1, all.getStart() + all.length() - dot - 1));
    }
    return 1;
}

int ResourcePriorityHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    if (present(m_namespace) || present(m_priority)) {
        aBuilder.Append(m_namespace.c_str());
        aBuilder.Append('.');
        aBuilder.Append(m_priority.c_str());
    } else {
        aBuilder.Append(m_value.c_str());
    }
    aBuilder.AppendCRLF();
    return 1;
}

int ResourcePriorityHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ResourcePriorityHeader*>(aFrom));
    return m_value.CopyTo(getStore()) && m_namespace.CopyTo(getStore()) && m_priority.CopyTo(getStore());
}

VBase* ResourcePriorityHeader::FromWire() {
    Header::FromWire();
    m_value.FromWire();
    m_namespace.FromWire();
    m_priority.FromWire();
    return this;
}

VBase* ResourcePriorityHeader::ToWire() {
    Header::ToWire();
    m_value.ToWire();
    m_namespace.ToWire();
    m_priority.ToWire();
    return this;
}

} // namespace com::kelvane::sip

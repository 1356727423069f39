#include "com/kelvane/sip/headers/InfoHeaders.h"

namespace com::kelvane::sip {

int InfoURIHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<InfoURIHeader*>(aFrom));
    // The whole object of the concrete class (its enumerated field included).
    if (getType() == ALERT_INFO) TCopy(static_cast<AlertInfoHeader*>(aFrom));
    if (getType() == CALL_INFO) TCopy(static_cast<CallInfoHeader*>(aFrom));
    if (!copyParams()) return 0;
    m_uri.setStore(store());
    return m_uri.CopyTo(store());
}

VBase* InfoURIHeader::FromWire() {
    ParamHeader::FromWire();
    m_uri.FromWire();
    return static_cast<Header*>(this);
}

VBase* InfoURIHeader::ToWire() {
    ParamHeader::ToWire();
    m_uri.ToWire();
    return static_cast<Header*>(this);
}

int AlertInfoHeader::Parse(Parser& aParser) {
    traceParse("AlertInfoHeader::Parse");
    aParser.ParseAddressDelimited(m_uri);
    readParams(aParser, ';', 1);
    if (parseListTail(this, aParser) < 0)
        logMessage(0, "AlertInfoHeader::Parse", "failed to allocate Alert-info header");
    return 1;
}

int AlertInfoHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramStarts(aName, "kelvane-zj-alert-type")) return 0;
    m_alert = aValue;
    return 1;
}

int AlertInfoHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append('<');
    m_uri.Build(aBuilder);
    aBuilder.Append('>');
    if (m_alert != KelvaneAlert::NONE) aBuilder.AppendParameter("kelvane-zj-alert-type", m_alert.toString());
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int CallInfoHeader::Parse(Parser& aParser) {
    traceParse("CallInfoHeader::Parse");
    if (!aParser.ParseAddressDelimited(m_uri)) return 0;
    readParams(aParser, ';', 1);
    int r = parseListTail(this, aParser);
    if (r < 0) {
        logMessage(0, "CallInfoHeader::Parse", "CallInfoHeader::Parse:failed to allocate Call-Info header");
        return 0;
    }
    return r;
}

int CallInfoHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramStarts(aName, "purpose")) return 0;
    Purpose p;
    p = aValue;
    if (p == Purpose::OTHER) return 0;
    m_purpose = p;
    return 1;
}

int CallInfoHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append('<');
    m_uri.Build(aBuilder);
    aBuilder.Append('>');
    if (m_purpose != Purpose::OTHER) aBuilder.AppendParameter("purpose", m_purpose.toString());
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

// Error-Info values are written in angle brackets on the wire; a bare URI is accepted
// as well.
int ErrorInfoHeader::Parse(Parser& aParser) {
    traceParse("ErrorInfoHeader::Parse");
    aParser.ScanWhitespace();
    int ok = aParser.IsMatch('<') ? aParser.ParseAddressDelimited(m_uri) : m_uri.Parse(aParser);
    if (!ok) {
        logMessage(0, "ErrorInfoHeader::Parse", "Failed Parsing, Expected URI");
        return 0;
    }
    readParams(aParser, ';', 1);
    int r = parseListTail(this, aParser);
    return r < 0 ? 1 : r;
}

int ErrorInfoHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append('<');
    m_uri.Build(aBuilder);
    aBuilder.Append('>');
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

} // namespace com::kelvane::sip

/*
 * Reads, writes and copies three headers made of text. Priority is a single token. The other two
 * pass their parameters through readParams, which offers them to MapParam: known names go into
 * fields, the rest into the generic list, and Build writes the fields before that list. Copy runs
 * TCopy first and then brings the strings and the list over one by one.
 */
#include "com/kelvane/sip/headers/TextHeaders.h"

namespace com::kelvane::sip {

int PriorityHeader::Parse(Parser& aParser) {
    traceParse("PriorityHeader::Parse");
    if (!aParser.ScanNameHash(IDToken)) {
        logMessage(0, "PriorityHeader::Parse", "PriorityHeader::Parse:Expected Priority level in priority header");
        return 0;
    }
    // The scan leaves the token in the parser's m_name; a failed scan has returned by now, with
    // the earlier priority unchanged.
    m_priority = aParser.m_name.getText();
    return 1;
}

int PriorityHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append(m_priority.toString());
    aBuilder.AppendCRLF();
    return 1;
}

int PriorityHeader::Copy(Header* aFrom) {
    // The type check is what makes the static_cast below valid.
    if (!aFrom || aFrom->getType() != getType()) return 0;
    return TCopy(static_cast<PriorityHeader*>(aFrom));
}

// ---- User-To-User

int UserToUserHeader::Parse(Parser& aParser) {
    traceParse("UserToUserHeader::Parse");
    aParser.ScanWhitespace();
    // The data is optional: without a token m_data is left alone and the parameters are still
    // read.
    if (aParser.ScanToken() > 0) m_data = keep(aParser.m_token);
    readParams(aParser, ';', 1);
    return 1;
}

int UserToUserHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramIs(aName, "encoding")) return 0;
    m_hex = aValue.length() == 3 && aValue.equalsIgnoreCase("hex");
    // Returns 1 whatever the value is, so "encoding" stays out of the generic list. Both "hex" and
    // "HEX" set the flag.
    return 1;
}

int UserToUserHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    if (!m_data.isNull()) aBuilder.Append(m_data.c_str());
    if (m_hex) aBuilder.AppendParameter("encoding", "hex");
    // The qualifier is needed: a plain Build(aBuilder) would call this same method again. Its
    // result is 0 for an empty list, which is no failure here.
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int UserToUserHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<UserToUserHeader*>(aFrom));
    return copyText(m_data) && copyParams();
}

VBase* UserToUserHeader::FromWire() {
    ParamHeader::FromWire();
    m_data.FromWire();
    // Header and Parameters each bring a VBase base, so the cast selects which of the two is
    // returned.
    return static_cast<Header*>(this);
}

VBase* UserToUserHeader::ToWire() {
    ParamHeader::ToWire();
    m_data.ToWire();
    return static_cast<Header*>(this);
}

// ---- P-Charging-Vector

int PChargingVectorHeader::Parse(Parser& aParser) {
    traceParse("PChargingVectorHeader::Parse");
    // The 0 says that no ';' comes before the first parameter, matching what Build writes.
    readParams(aParser, ';', 0);
    // MapParam fills m_icid during readParams, so a line with only "orig-ioi=a" returns 0 unless
    // an id was already held.
    return m_icid.isNull() ? 0 : 1;
}

int PChargingVectorHeader::MapParam(FastHash& aName, SubStr& aValue) {
    // Each name overwrites its field, so the last of several equal names wins.
    if (paramIs(aName, "icid-value")) m_icid = keep(aValue);
    else if (paramIs(aName, "icid-generated-at")) m_generatedAt = keep(aValue);
    else if (paramIs(aName, "orig-ioi")) m_origIoi = keep(aValue);
    else if (paramIs(aName, "term-ioi")) m_termIoi = keep(aValue);
    else return 0;
    return 1;
}

int PChargingVectorHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    // The first item follows the name directly, without a ';'.
    if (present(m_icid)) {
        aBuilder.Append("icid-value=");
        aBuilder.AppendQuoted(m_icid);
    }
    if (!m_generatedAt.isNull()) aBuilder.AppendParameter("icid-generated-at", m_generatedAt);
    if (!m_origIoi.isNull()) aBuilder.AppendParameter("orig-ioi", m_origIoi);
    if (!m_termIoi.isNull()) aBuilder.AppendParameter("term-ioi", m_termIoi);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int PChargingVectorHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<PChargingVectorHeader*>(aFrom));
    // Stops at the first string that cannot be copied and returns 0; the fields after it are then
    // not yet brought over.
    return copyText(m_icid) && copyText(m_generatedAt) && copyText(m_origIoi) && copyText(m_termIoi) &&
           copyParams();
}

VBase* PChargingVectorHeader::FromWire() {
    ParamHeader::FromWire();
    // The same four fields appear here, in ToWire and in Copy; a new string field has to join all
    // three.
    for (rstring* t : {&m_icid, &m_generatedAt, &m_origIoi, &m_termIoi}) t->FromWire();
    return static_cast<Header*>(this);
}

VBase* PChargingVectorHeader::ToWire() {
    ParamHeader::ToWire();
    for (rstring* t : {&m_icid, &m_generatedAt, &m_origIoi, &m_termIoi}) t->ToWire();
    return static_cast<Header*>(this);
}

} // namespace com::kelvane::sip

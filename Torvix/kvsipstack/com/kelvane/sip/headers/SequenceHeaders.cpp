/*
 * Reads, writes and copies five SIP headers that carry numbers, a method or an identifier. Each
 * Parse takes its value from the parser's current position and returns 0 when a number overflows
 * or a text it needs is missing; each Build writes the header name, the value and the line end.
 * The two headers that hold a string also move it to their own store after TCopy and convert it in
 * FromWire and ToWire. The other three hold scalars, so TCopy and the base class are enough for
 * them.
 */
#include "com/kelvane/sip/headers/SequenceHeaders.h"

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

// ---- CSeq -----------------------------------------------------------------

int CSeqHeader::Parse(Parser& aParser) {
    traceParse("CSeqHeader::Parse");
    uint32_t n = aParser.ParseInteger();
    if (aParser.isOverflow()) return 0;  // a sequence number that does not fit is an error
    // Assigned only after the overflow check, so a rejected number leaves the earlier one in
    // place.
    m_number = n;
    aParser.ScanWhitespace();
    long at = aParser.getPosition();
    // Drops the text of an earlier parse or setMethodText; both returns for a known method below
    // rely on it being null already.
    m_methodText = nullptr;
    // The usual case, a known method ending its token, is read straight from the input;
    // anything else takes the general path below from the same place.
    char const* p = aParser.cur();
    long left = aParser.left();
    int length = 0;
    int known = methodPrefix(p, left, false, length);
    // The length test has to come first: when the method ends the input there is no byte at
    // p[length]. With "INVITE" and a line end, length is 6 and the next byte is no token byte, so
    // the method is taken; with "INVITEX" the X is one, and the general path runs.
    if (known != Method::UNKNOWN && (length == left || !IsToken(p[length]))) {
        m_method = (Method::Type)known;
        aParser.moveTo(p + length);
        return 1;
    }
    m_method = aParser.ParseMethod();
    if (m_method != Method::UNKNOWN && !aParser.isClass(IDToken)) return 1;
    // A method outside the table (or a longer token that only begins with a known
    // name) is an extension method: its text is kept so the request can be answered.
    m_method = Method();
    // ParseMethod may have consumed part of the token, so the scan restarts at its first byte and
    // "INVITEX" is kept whole.
    aParser.Backup(at);
    if (aParser.ScanToken() == 0) return 0;
    m_methodText = AllocateString(aParser.getSubStr());
    return m_methodText.c_str() ? 1 : 0;
}

// The method is reset even when the text spells a known name, because appendMethod writes the text
// only while the method is UNKNOWN. Returns 0 when no text is held afterwards.
int CSeqHeader::setMethodText(char const* aMethod) {
    m_method = Method();
    m_methodText = AllocateString(aMethod);
    return m_methodText.c_str() != nullptr;
}

int CSeqHeader::Build(Builder& aBuilder) {
    aBuilder.AppendHeaderName("CSeq");
    aBuilder.Append((unsigned long)m_number);
    aBuilder.Append(' ');
    appendMethod(aBuilder, m_method, m_methodText);
    aBuilder.AppendCRLF();
    return 1;
}

int CSeqHeader::Copy(Header* aFrom) {
    CSeqHeader* from = dynamic_cast<CSeqHeader*>(aFrom);
    // dynamic_cast gives null for a null source as well as for a header of another class, so both
    // end here.
    if (!from || !TCopy(from)) return 0;
    // Has to follow TCopy: it works on the text TCopy left here and brings it into this header's
    // own store.
    return m_methodText.CopyTo(getStore());
}

VBase* CSeqHeader::FromWire() {
    Header::FromWire();
    m_methodText.FromWire();
    return this;
}

VBase* CSeqHeader::ToWire() {
    Header::ToWire();
    m_methodText.ToWire();
    return this;
}

// ---- Call-ID --------------------------------------------------------------

int CallIdHeader::Parse(Parser& aParser) {
    traceParse("CallIdHeader::Parse");
    SubStr id;
    aParser.ParseCallId(id);
    // An empty id is refused before m_callId is touched, so a failed parse keeps the earlier id.
    if (id.length() <= 0) return 0;
    m_callId = AllocateString(id);
    return m_callId.c_str() ? 1 : 0;
}

int CallIdHeader::setCallId(char const* aCallId) {
    m_callId = AllocateString(aCallId);
    // A null argument counts as success; otherwise 0 means that the id could not be stored.
    return aCallId == nullptr || m_callId.c_str() != nullptr;
}

int CallIdHeader::Build(Builder& aBuilder) {
    aBuilder.AppendHeaderName("Call-ID");
    // Without an id the line is still written, as the name and the line end alone.
    if (m_callId.c_str()) aBuilder.Append(m_callId.c_str());
    aBuilder.AppendCRLF();
    return 1;
}

int CallIdHeader::Copy(Header* aFrom) {
    CallIdHeader* from = dynamic_cast<CallIdHeader*>(aFrom);
    if (!from || !TCopy(from)) return 0;
    return m_callId.CopyTo(getStore());
}

VBase* CallIdHeader::FromWire() {
    Header::FromWire();
    m_callId.FromWire();
    return this;
}

VBase* CallIdHeader::ToWire() {
    Header::ToWire();
    m_callId.ToWire();
    return this;
}

// ---- Max-Forwards, RSeq, RAck ---------------------------------------------

int MaxForwardsHeader::Parse(Parser& aParser) {
    traceParse("MaxForwardsHeader::Parse");
    uint32_t n = aParser.ParseInteger();
    if (aParser.isOverflow()) return 0;
    m_hops = n;
    return 1;
}

int MaxForwardsHeader::Build(Builder& aBuilder) {
    aBuilder.AppendHeaderName("Max-Forwards");
    aBuilder.Append((unsigned long)m_hops);
    aBuilder.AppendCRLF();
    return 1;
}

int MaxForwardsHeader::Copy(Header* aFrom) {
    MaxForwardsHeader* from = dynamic_cast<MaxForwardsHeader*>(aFrom);
    return (from && TCopy(from)) ? 1 : 0;
}

int RSeqHeader::Parse(Parser& aParser) {
    traceParse("RSeqHeader::Parse");
    uint32_t n = aParser.ParseInteger();
    if (aParser.isOverflow()) return 0;
    m_number = n;
    return 1;
}

int RSeqHeader::Build(Builder& aBuilder) {
    aBuilder.AppendHeaderName("RSeq");
    aBuilder.Append((unsigned long)m_number);
    aBuilder.AppendCRLF();
    return 1;
}

int RSeqHeader::Copy(Header* aFrom) {
    RSeqHeader* from = dynamic_cast<RSeqHeader*>(aFrom);
    return (from && TCopy(from)) ? 1 : 0;
}

int RAckHeader::Parse(Parser& aParser) {
    traceParse("RAckHeader::Parse");
    uint32_t r = aParser.ParseInteger();
    if (aParser.isOverflow()) return 0;
    aParser.ScanWhitespace();
    uint32_t c = aParser.ParseInteger();
    if (aParser.isOverflow()) return 0;
    aParser.ScanWhitespace();
    // Both numbers wait in locals until the second has passed its overflow check, so a failure
    // never leaves one new and one old number. "5 314 INVITE" gives response 5, CSeq number 314
    // and the method INVITE.
    m_response = r;
    m_cseq = c;
    m_method = aParser.ParseMethod();
    return 1;
}

int RAckHeader::Build(Builder& aBuilder) {
    aBuilder.AppendHeaderName("RAck");
    aBuilder.Append((unsigned long)m_response);
    aBuilder.Append(' ');
    aBuilder.Append((unsigned long)m_cseq);
    aBuilder.Append(' ');
    aBuilder.Append(m_method.toString());
    aBuilder.AppendCRLF();
    return 1;
}

int RAckHeader::Copy(Header* aFrom) {
    RAckHeader* from = dynamic_cast<RAckHeader*>(aFrom);
    return (from && TCopy(from)) ? 1 : 0;
}

} // namespace com::kelvane::sip

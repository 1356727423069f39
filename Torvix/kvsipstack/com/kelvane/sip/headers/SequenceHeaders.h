// CSeq, Call-ID, Max-Forwards, RSeq and RAck: headers of one to three scalar values.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/headers/Header.h"

namespace com::kelvane::sip {

// A method as written: the table's name with its known length, or the text of an unknown one.
inline void appendMethod(Builder& aOut, Method aMethod, rstring const& aText) {
    // The text counts only for an UNKNOWN method; a known one is written from the table whatever
    // aText holds. UNKNOWN without text falls through to the table's own string for it.
    if (aMethod == Method::UNKNOWN && aText.c_str())
        aOut.Append(aText.c_str());
    else
        aOut.Append(aMethod.toString(), aMethod.nameLength());
}

// Holds the method in one of two forms: a table entry, or UNKNOWN with its text beside it.
// setMethod clears the text and setMethodText resets the method, so neither setter leaves a
// remnant of the other form.
class CSeqHeader : public Header {
public:
    explicit CSeqHeader(RStore* aStore) : Header(aStore, CSEQ) {}
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int Parse(Parser& aParser) override;
    unsigned long getSequenceNumber() const { return m_number; }
    // Keeps the low 32 bits; where unsigned long has 64 bits, 4294967297 is stored as 1.
    void setSequenceNumber(unsigned long aNumber) { m_number = (uint32_t)aNumber; }
    Method getMethod() const { return m_method; }
    void setMethod(Method aMethod) {
        m_method = aMethod;
        m_methodText = nullptr;
    }
    // The method as written when it is not one of the known ones (null otherwise).
    string8 getMethodText() const { return string8(m_methodText); }
    int setMethodText(char const* aMethod);
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    // Until Parse or the setter replaces it, Build writes this start value as 4294967295.
    uint32_t m_number = 0xFFFFFFFFu;
    Method m_method;
    // Null for a known method. It lives outside the object's scalars, so Copy, FromWire and ToWire
    // each handle it separately.
    rstring m_methodText;
};

// One string is the whole value. A further string field would need the same handling as m_callId
// in Copy, FromWire and ToWire.
class CallIdHeader : public Header {
public:
    explicit CallIdHeader(RStore* aStore) : Header(aStore, CALL_ID) {}
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int Parse(Parser& aParser) override;
    VBase* FromWire() override;
    VBase* ToWire() override;
    string8 getCallId() const { return string8(m_callId); }
    int setCallId(char const* aCallId);
    // False when either side is null, so a header without an id matches nothing, not even a null
    // text.
    bool equal(char const* aText) const { return m_callId.c_str() && aText && m_callId.equals(aText); }

private:
    rstring m_callId;
};

// Holds a plain number, so it needs no wire conversion beyond that of Header.
class MaxForwardsHeader : public Header {
public:
    explicit MaxForwardsHeader(RStore* aStore) : Header(aStore, MAX_FORWARDS) {}
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int Parse(Parser& aParser) override;
    unsigned long getMaxForwards() const { return m_hops; }
    void setMaxForwards(unsigned long aHops) { m_hops = (uint32_t)aHops; }

private:
    uint32_t m_hops = 0;
};

class RSeqHeader : public Header {
public:
    explicit RSeqHeader(RStore* aStore) : Header(aStore, RSEQ) {}
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int Parse(Parser& aParser) override;
    unsigned long getSequenceNumber() const { return m_number; }
    void setSequenceNumber(unsigned long aNumber) { m_number = (uint32_t)aNumber; }

private:
    uint32_t m_number = 0xFFFFFFFFu;
};

// Two numbers and a method, in the order Parse reads and Build writes them. There is no text field
// as in CSeqHeader: the method goes out under its table name.
class RAckHeader : public Header {
public:
    explicit RAckHeader(RStore* aStore) : Header(aStore, RACK) {}
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int Parse(Parser& aParser) override;
    unsigned long getResponseNum() const { return m_response; }
    void setResponseNum(unsigned long aNumber) { m_response = (uint32_t)aNumber; }
    unsigned long getCSeqNumber() const { return m_cseq; }
    void setCSeqNumber(unsigned long aNumber) { m_cseq = (uint32_t)aNumber; }
    Method getMethod() const { return m_method; }
    void setMethod(Method aMethod) { m_method = aMethod; }

private:
    uint32_t m_response = 0;
    // Starts at the same value as the number in CSeqHeader, while m_response starts at 0.
    uint32_t m_cseq = 0xFFFFFFFFu;
    Method m_method;
};

} // namespace com::kelvane::sip

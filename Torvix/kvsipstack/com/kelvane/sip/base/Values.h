// Small scalar value types: binary IP addresses, packed phone numbers, typed times
// and the value of a Reason header.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/Types.h"

namespace com::kelvane::sip {

class Builder;
class Parser;

class IPv4 {
public:
    IPv4() = default;
    explicit IPv4(uint32_t aValue) : m_value(aValue) {}
    // Four dotted decimal numbers. A number above 255 is a parse error.
    int Parse(Parser& aParser);
    int Parse(char const* aText);
    int Build(Builder& aBuilder) const;
    char* toString(char* aOut, long aSize) const;
    uint32_t getValue() const { return m_value; }
    void setValue(uint32_t aValue) { m_value = aValue; }
    bool operator==(IPv4 const& aOther) const { return m_value == aOther.m_value; }

private:
    uint32_t m_value = 0;
};

class IPv6 {
public:
    IPv6() { Clear(); }
    // Group 7 is the one written first.
    int Parse(Parser& aParser);
    int Parse(char const* aText);
    int Build(Builder& aBuilder) const;
    char* toString(char* aOut, long aSize) const;
    bool IsV4() const;
    void Clear() {
        for (auto& g : m_group) g = 0;
    }
    uint16_t getGroup(int aIndex) const { return (aIndex >= 0 && aIndex < 8) ? m_group[aIndex] : 0; }
    void setGroup(int aIndex, uint16_t aValue) {
        if (aIndex >= 0 && aIndex < 8) m_group[aIndex] = aValue;
    }

private:
    uint16_t m_group[8];
};

class PhoneNumber {
public:
    enum { MAX_DIGITS = 32 };
    PhoneNumber() { Clear(); }
    void Clear();
    int Parse(Parser& aParser);
    int Pack(char c);
    char Unpack(long aIndex) const;
    int Build(Builder& aBuilder) const;
    int toString(char* aOut, long aSize) const;
    int getCount() const { return m_head & 0x7F; }
    bool hasPlus() const { return (m_head & 0x80) != 0; }

private:
    uint8_t m_head;
    uint8_t m_digits[16];
};

class TypedTime : public RStoreData {
public:
    enum Unit { SECONDS = 0, MINUTES = 1, HOURS = 2, DAYS = 3 };
    TypedTime() = default;
    int Parse(Parser& aParser);
    static int ParseTypedTime(Parser& aParser, long long& aSeconds);
    int Build(Builder& aBuilder, int aForce) const;
    static int BuildTypedTime(Builder& aBuilder, long long aSeconds);
    static int ModX(long long& aValue, long aDivisor, long& aQuotient);
    bool isTyped() const { return m_unit != 0; }
    // The time in seconds.
    long long getTime() const;
    long long getValue() const { return m_value; }
    int getUnit() const { return m_unit; }
    void set(long long aValue, int aUnit) {
        m_value = aValue;
        m_unit = (uint8_t)aUnit;
    }
    TypedTime* CopyTo(RStoreBase* aStore) const;

private:
    long long m_value = 0;
    uint8_t m_unit = 0;
};

class RStore;
class FastHash;

// The value of a Reason header.
class ReasonInfo : public RStoreData {
public:
    ReasonInfo() = default;
    explicit ReasonInfo(RStoreBase*) {}
    int Parse(Parser& aParser, RStoreBase* aStore);
    int MapParam(FastHash& aName, SubStr& aValue, RStoreBase* aStore);
    int Build(Builder& aBuilder) const;
    void setReasonProtocol(Reason aProtocol) { m_protocol = aProtocol; }
    void setCauseCode(long aCode) { m_causeCode = (int32_t)aCode; }
    int setText(char const* aText, RStoreBase* aStore);
    Reason getReasonProtocol() const { return m_protocol; }
    long getCauseCode() const { return m_causeCode; }
    Cause getCause() const { return m_cause; }
    KelvaneReason getKelvaneReason() const { return m_kReason; }
    string8 getText() const { return string8(m_text); }
    int CopyTo(RStoreBase* aStore) { return m_text.CopyTo(aStore); }
    void ToWire() { m_text.ToWire(); }
    void FromWire() { m_text.FromWire(); }

private:
    Reason m_protocol;
    int32_t m_causeCode = -1;
    Cause m_cause;
    KelvaneReason m_kReason;
    rstring m_text;
};

} // namespace com::kelvane::sip

// A non-owning slice of someone else's text: what every scanner operation yields.
#pragma once

#include <cstring>
#include <strings.h>

namespace com::kelvane::sip {

class RStoreBase;

class SubStr {
public:
    SubStr() = default;
    SubStr(char const* aText) : m_start(aText), m_length(aText ? (int)std::strlen(aText) : 0) {}
    SubStr(char const* aText, long aLength) : m_start(aText), m_length((int)aLength) {}

    void Clear() { m_start = nullptr; m_length = 0; }
    bool isNull() const { return m_start == nullptr; }
    bool isEmpty() const { return m_start == nullptr || m_length <= 0; }
    operator char const*() const { return m_start; }
    char const* getStart() const { return m_start; }
    int length() const { return m_length; }
    int getLength() const { return m_length; }

    void setStart(char const* aStart) { m_start = aStart; m_length = 0; }
    int setLength(char const* aEnd) { m_length = (int)(aEnd - m_start); return m_length; }
    void set(char const* aStart, long aLength) { m_start = aStart; m_length = (int)aLength; }

    // Exact match: same bytes and the text ends right after them.
    bool equals(char const* aText) const {
        if (!m_start || !aText || m_length < 0) return false;
        if (::strnlen(aText, (size_t)m_length + 1) != (size_t)m_length) return false;
        return std::memcmp(m_start, aText, (size_t)m_length) == 0;
    }
    // Case-insensitive test of this slice's own length against the text (a prefix test).
    bool equalsIgnoreCase(char const* aText) const {
        if (!m_start || !aText || m_length < 0) return false;
        return ::strncasecmp(m_start, aText, (size_t)m_length) == 0;
    }
    // Whole-word case-insensitive comparison: same length, same letters.
    bool equalsNoCaseWhole(char const* aText) const {
        if (!m_start || !aText || m_length < 0) return false;
        if (::strnlen(aText, (size_t)m_length + 1) != (size_t)m_length) return false;
        return ::strncasecmp(m_start, aText, (size_t)m_length) == 0 &&
               std::memchr(m_start, 0, (size_t)m_length) == nullptr;
    }

    long ToInteger() const;
    operator long() const { return ToInteger(); }
    unsigned long ToUInteger() const;
    operator unsigned long() const { return ToUInteger(); }
    // Checked form: the leading digits as an unsigned number, 0 (and false) when they
    // are absent or do not fit in aMax.
    bool ToUIntegerChecked(unsigned long aMax, unsigned long& aOut) const;
    unsigned long ToHex() const;
    long long ToInteger64() const;
    double ToFloat() const;
    int ToBool() const;
    char const* ToString(RStoreBase* aStore) const;

private:
    char const* m_start = nullptr;
    int m_length = 0;
};

unsigned long parseHex(char const* aText, long aMax);

} // namespace com::kelvane::sip

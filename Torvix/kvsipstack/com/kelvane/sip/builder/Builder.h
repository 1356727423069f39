// The byte buffer the SIP stack writes into; also the arena under every message store.
#pragma once

#include <cstdint>
#include <cstring>

#include "com/kelvane/sip/base/SipBase.h"

namespace com::kelvane::sip {

class string8;

// Copies n bytes; a short copy (most field texts) is done in registers without a
// library call. Every byte is loaded before any is stored, so a short copy also stands
// where the two ranges overlap; longer ones go to memmove.
// Always inline: a call would cost as much as the copy of most texts.
__attribute__((always_inline)) inline void copyBytes(char* aDest, char const* aSource, std::size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a, b;
        std::memcpy(&a, aSource, 8);
        std::memcpy(&b, aSource + n - 8, 8);
        std::memcpy(aDest, &a, 8);
        std::memcpy(aDest + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        std::memcpy(&a, aSource, 4);
        std::memcpy(&b, aSource + n - 4, 4);
        std::memcpy(aDest, &a, 4);
        std::memcpy(aDest + n - 4, &b, 4);
    } else if (n > 16 && n <= 32) {  // a Call-ID, a branch, a long host: two 16-byte moves
        char a[16], b[16];
        std::memcpy(a, aSource, 16);
        std::memcpy(b, aSource + n - 16, 16);
        std::memcpy(aDest, a, 16);
        std::memcpy(aDest + n - 16, b, 16);
    } else if (n > 32) {
        std::memmove(aDest, aSource, n);
    } else if (n > 0) {  // 1 to 3 bytes
        char a = aSource[0], b = aSource[n / 2], c = aSource[n - 1];
        aDest[0] = a;
        aDest[n / 2] = b;
        aDest[n - 1] = c;
    }
}

class Builder {
public:
    Builder() = default;
    Builder(char* aBuffer, long aCapacity) { Init(aBuffer, aCapacity); }
    ~Builder() { Free(); }
    Builder(Builder const&) = delete;
    Builder& operator=(Builder const&) = delete;

    int Init(char* aBuffer, long aCapacity);
    // Frees every owned buffer (also the ones kept alive by arena growth).
    void Free();
    void Clear() {
        m_length = 0;
        if (m_buffer) m_buffer[0] = 0;
        m_contentLengthPos = 0;
    }

    void setMaxLength(long aMax) { m_maxLength = (int)aMax; }
    long getMaxLength() const { return m_maxLength; }
    void setNoGrow(bool aNoGrow) { m_noGrow = aNoGrow; }
    bool getNoGrow() const { return m_noGrow; }
    void setInOptions(bool aIn) { m_inOptions = aIn; }
    bool getInOptions() const { return m_inOptions; }
    // How many writes were dropped for want of room since the builder was made; a caller
    // compares it before and after a series of appends.
    unsigned long getFailures() const { return m_failures; }
    uint32_t getContentLengthPos() const { return m_contentLengthPos; }
    void setContentLengthPos(uint32_t aPos) { m_contentLengthPos = aPos; }
    void setInstMax(long aStep) { m_instStep = (uint8_t)aStep; }
    long getInstMax() const { return m_instStep; }
    long getLength() const { return m_length; }
    char* getBuffer() const { return m_buffer; }
    char* getCurrentPosition() const { return m_buffer ? m_buffer + m_length : nullptr; }
    bool isInBuffer(void const* aPtr) const {
        return m_buffer && (char const*)aPtr >= m_buffer && (char const*)aPtr < m_buffer + m_length;
    }
    // Drops the last n bytes written (callers undo a partial write).
    void Truncate(long aLength) {
        if (aLength >= 0 && aLength < m_length) m_length = (int)aLength;
    }

    int CheckSpace(long aSize) {
        if (aSize >= 0 && (long)m_length + aSize <= (long)m_maxLength) return 1;
        return Grow(aSize < 256 ? 256 : aSize);
    }
    int Grow(long aSize);
    string8 ToString();
    static long toString(long aValue, char* aOut, long aSize);

    int Append(char c) {
        if (!CheckSpace(1)) return 0;
        m_buffer[m_length++] = c;
        return 1;
    }
    // Always inline, like the named appends below: a literal's length is then counted when compiling.
    __attribute__((always_inline)) int Append(char const* aText) { return aText ? Append(aText, (long)std::strlen(aText)) : 0; }
    __attribute__((always_inline)) int Append(char const* aText, long aLength) {
        if (!aText || aLength <= 0) return 1;
        if (!CheckSpace(aLength)) return 0;
        copyBytes(m_buffer + m_length, aText, (size_t)aLength);
        m_length += (int)aLength;
        return 1;
    }
    int Append(int aValue) { return Append((long)aValue); }
    int Append(unsigned int aValue) { return Append((unsigned long)aValue); }
    int AppendNull() { return Append('\0'); }
    int AppendCRLF() { return Append("\r\n", 2); }
    int AppendUpper(char const* aText);
    int Append(unsigned long aValue);
    int Append(long aValue);
    int Append(long long aValue);
    int Append(double aValue, long aDigits);
    int AppendHex(unsigned long aValue, long aWidth);
    int AppendHexUpper(unsigned long aValue, long aWidth);
    int AppendDelimited(char const* aText, char aOpen, char aClose);
    int AppendQuoted(char const* aText);
    int AppendFieldName(char aLetter);
    // Header names and parameters are written on every header line: when the room is
    // there, they go in without a call (and a literal's length is known when compiled).
    __attribute__((always_inline)) int AppendHeaderName(char const* aName) {
        if (!aName) aName = "";
        return AppendHeaderName(aName, (long)std::strlen(aName));
    }
    int AppendHeaderName(char const* aName, long n) {
        if (m_inOptions || !m_buffer || (long)m_length + n + 2 > (long)m_maxLength) return appendHeaderName(aName, n);
        char* p = m_buffer + m_length;
        copyBytes(p, aName, (size_t)n);
        p[n] = ':';
        p[n + 1] = ' ';
        m_length += (int)n + 2;
        return 1;
    }
    int AppendParameter(char const* aName);
    __attribute__((always_inline)) int AppendParameter(char const* aName, char const* aValue, char aSeparator = '=') {
        if (!aName) return 0;
        return AppendParameter(aName, (long)std::strlen(aName), aValue, aValue ? (long)std::strlen(aValue) : 0,
                               aSeparator);
    }
    // The same with the lengths known (v is not read without a value).
    __attribute__((always_inline)) int AppendParameter(char const* aName, long n, char const* aValue, long v,
                                                       char aSeparator) {
        if (!aName) return 0;
        if (!aValue) v = 0;
        if (!m_buffer || (long)m_length + n + v + 2 > (long)m_maxLength) return appendParameter(aName, n, aValue, v, aSeparator);
        if (m_length > 0 && m_buffer[m_length - 1] != ';') m_buffer[m_length++] = ';';
        copyBytes(m_buffer + m_length, aName, (size_t)n);
        m_length += (int)n;
        if (aValue) {
            m_buffer[m_length++] = aSeparator;
            copyBytes(m_buffer + m_length, aValue, (size_t)v);
            m_length += (int)v;
        }
        return 1;
    }
    int AppendParameter(char const* aName, double aValue, long aDigits);
    int AppendParameterInt(char const* aName, long aValue);
    int AppendParameterHex(char const* aName, long aValue);
    int AppendParameterQuoted(char const* aName, char const* aValue);
    int AppendParameter(char const* aName, char const* aValue, int aStatus, int aQuote);
    char* catString(char const* aText);
    int AppendFormat(char const* aFormat, ...);

    // Arena.
    void* Allocate(long aSize);
    // Allocate for a size known when compiling, without the general path's checks.
    template <std::size_t N>
    void* AllocateFixed() {
        char* p = fixedRoom<N>();
        if (!p) return Allocate((long)N);
        if constexpr (N <= 64) {
            std::memset(p, 0, N);  // a few plain stores, no call
        } else {
            // The size is hidden from the compiler so that the clearing stays a library
            // call: its inlined string store starts slowly at these sizes.
            std::size_t n = N;
            asm("" : "+r"(n));
            std::memset(p, 0, n);
        }
        return p;
    }
    // As AllocateFixed, the room left as it was: for an object whose constructor sets
    // every member (the rare slow path still clears).
    template <std::size_t N>
    void* AllocateFixedUncleared() {
        char* p = fixedRoom<N>();
        return p ? p : Allocate((long)N);
    }
    char* AllocateString(char const* aText, long aLength) {
        if (aText && aLength >= 0 && m_buffer && (long)m_length + aLength + 1 <= (long)m_maxLength) {
            char* p = m_buffer + m_length;
            copyBytes(p, aText, (size_t)aLength);
            p[aLength] = 0;
            m_length += (int)aLength + 1;
            return p;
        }
        return allocateStringGrow(aText, aLength);
    }
    void DeAllocateString(char const* aText, long aLength);

    int reserveContentLength(long aValue);
    int setContentLength(long aValue);
    // Writes a length of six digits or more into the reserved field, moving what follows
    // the field to make room (a stream may carry such a body; the field holds five).
    int setWideContentLength(long aValue);

protected:
    // Arena mode: a growth keeps the earlier owned buffer alive (objects live in it)
    // until Free, instead of releasing it.
    void setKeepOldBuffers(bool aKeep) { m_keepOld = aKeep; }

private:
    // N bytes at the next 8-byte boundary of the buffer as it is, or null when they do not fit.
    template <std::size_t N>
    char* fixedRoom() {
        if (!m_buffer || (long)m_length + (long)N + 7 > (long)m_maxLength) return nullptr;
        char* p = m_buffer + m_length;
        long pad = (long)((0 - (uintptr_t)p) & 7);
        m_length += (int)(pad + (long)N);
        return p + pad;
    }
    char* allocateStringGrow(char const* aText, long aLength);
    int appendHeaderName(char const* aName, long aLength);
    int appendParameter(char const* aName, long aNameLength, char const* aValue, long aValueLength, char aSeparator);

    int m_length = 0;
    int m_maxLength = 0;
    char* m_buffer = nullptr;
    uint32_t m_contentLengthPos = 0;
    uint8_t m_instStep = 0;
    bool m_ownsBuffer = false;
    bool m_inOptions = false;
    bool m_noGrow = false;
    bool m_keepOld = false;
    // Owned buffers outgrown in arena mode, chained through a hidden link word.
    char* m_retired = nullptr;
    unsigned long m_failures = 0;
};

// A 128-bit digest written as 32 upper-case hexadecimal digits.
struct SIPDigest {
    uint32_t mWord[4];
    int Build(Builder& aBuilder) const;
};

} // namespace com::kelvane::sip

#pragma once
// The core's 8-bit text type: UTF-8 or protocol bytes, short texts inline, longer ones in pool blocks.

#include <cstdarg>

namespace Utils {

namespace StringImpl {
template <class S, class Traits>
struct Ops;
}

class CStringA {
public:
    static constexpr int kInlineSize = 64;
    static constexpr int kFormatSize = 10000;

    CStringA();
    CStringA(const CStringA& other);
    CStringA(const char* text);
    CStringA(const char* text, int count);
    CStringA(char ch);
    // "%d", or "0x%x" when hex is true.
    CStringA(int value, bool hex = false);
    CStringA(unsigned int value);
    virtual ~CStringA();

    CStringA& operator=(const CStringA& other);
    CStringA& operator=(const char* text);

    CStringA& Copy(const char* text);
    CStringA& Copy(const char* text, int count);
    CStringA& Copy(char ch);
    // Exactly count bytes, embedded 0 included; the length becomes count (byte payloads).
    CStringA& ByteCopy(const unsigned char* data, int count);
    void Empty();

    CStringA operator+(const CStringA& other) const;
    CStringA operator+(const char* text) const;
    CStringA operator+(char ch) const;
    CStringA& operator+=(const CStringA& other);
    CStringA& operator+=(const char* text);
    CStringA& operator+=(char ch);
    CStringA& Append(const char* text);
    CStringA& Append(char ch);

    bool operator==(const CStringA& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const CStringA& other) const;
    bool operator!=(const char* text) const;
    bool operator<(const CStringA& other) const;
    bool operator>(const CStringA& other) const;

    int GetLength() const { return m_nLength; }
    bool IsEmpty() const { return m_nLength == 0; }
    int GetCapacity() const { return m_nCapacity; }
    char* GetBuffer() const { return m_pBuffer; }
    operator const char*() { return m_pBuffer; }
    operator const char*() const { return m_pBuffer; }
    operator char*() { return m_pBuffer; }
    char* GetBuffer(int count);
    void ReleaseBuffer(int count);
    char operator[](int index) const;
    char GetAt(int index) const;
    int SetAt(int index, char ch);

    // An empty text is found at the start position, as the C library's searches do.
    int Find(char ch, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int ReverseFind(char ch) const;
    bool Includes(const char* text);
    bool BeginsWith(const char* text) const;
    bool EndsWith(const char* text) const;

    CStringA Left(unsigned int count) const;
    // The text from index count on: drops the first count bytes.
    CStringA Right(unsigned int count) const;
    CStringA Left(const char* text) const;
    CStringA Right(const char* text) const;
    CStringA Mid(int start, int count) const;
    CStringA ExtractData(char open, char close);
    CStringA StripNonNumeric();

    // Trims in place and returns a copy of the result.
    CStringA Trim();
    CStringA& Trim(unsigned int count);
    CStringA& Replace(const char* what, const char* with);
    void Replace(char what, char with);
    void Insert(int index, char ch);
    bool Delete(int start, int count);
    // Reverses in place and returns a copy of the result.
    CStringA Reverse();
    CStringA Remove(char ch);
    void FillWith(char ch);
    void MakeUpper();
    void MakeLower();

    bool IsNumeric() const;
    int ToInt() const;
    long ToLong() const;
    float ToFloat() const;
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

private:
    // Storage and editing shared with the other string type live in StringImpl.h.
    template <class S, class Traits>
    friend struct StringImpl::Ops;

    char* m_pBuffer;
    char m_szInline[kInlineSize];
    int m_nCapacity;
    int m_nLength;
};

CStringA operator+(const char* text, const CStringA& str);
CStringA operator+(char ch, const CStringA& str);

} // namespace Utils

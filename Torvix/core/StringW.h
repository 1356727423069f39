#pragma once
// The core's wide text type: 32-bit characters (UTF-32), short texts inline, longer ones in pool blocks.

#include <cstdarg>

namespace Utils {

namespace StringImpl {
template <class S, class Traits>
struct Ops;
}

class CStringW {
public:
    // Texts of up to this many characters minus the terminator stay inside the object.
    static constexpr int kInlineSize = 64;
    // Output limit of Format, terminator included.
    static constexpr int kFormatSize = 10000;

    CStringW();
    CStringW(const CStringW& other);
    CStringW(const wchar_t* text);
    CStringW(const wchar_t* text, int count);
    CStringW(wchar_t ch);
    // "%d", or "0x%x" when hex is true.
    CStringW(int value, bool hex = false);
    CStringW(long value);
    CStringW(unsigned int value);
    CStringW(float value);
    virtual ~CStringW();

    CStringW& operator=(const CStringW& other);
    CStringW& operator=(const wchar_t* text);
    CStringW& operator=(wchar_t ch);
    CStringW& operator=(long value);
    CStringW& operator=(int value);
    CStringW& operator=(float value);
    // Widens byte by byte: each byte becomes the character of the same code.
    CStringW& operator=(const char* text);

    CStringW& Copy(const wchar_t* text);
    CStringW& Copy(const wchar_t* text, int count);
    CStringW& Copy(wchar_t ch);
    // Exactly count characters, embedded 0 included; the length becomes count.
    CStringW& ByteCopy(const wchar_t* data, int count);
    void Empty();

    CStringW operator+(const CStringW& other) const;
    CStringW operator+(const wchar_t* text) const;
    CStringW operator+(wchar_t ch) const;
    CStringW& operator+=(const CStringW& other);
    CStringW& operator+=(const wchar_t* text);
    CStringW& operator+=(wchar_t ch);
    CStringW& Append(const wchar_t* text);
    CStringW& Append(wchar_t ch);

    bool operator==(const CStringW& other) const;
    bool operator==(const wchar_t* text) const;
    bool operator!=(const CStringW& other) const;
    bool operator!=(const wchar_t* text) const;
    bool operator<(const CStringW& other) const;
    bool operator>(const CStringW& other) const;

    int GetLength() const { return m_nLength; }
    bool IsEmpty() const { return m_nLength == 0; }
    int GetCapacity() const { return m_nCapacity; }
    wchar_t* GetBuffer() const { return m_pBuffer; }
    operator const wchar_t*() { return m_pBuffer; }
    operator const wchar_t*() const { return m_pBuffer; }
    operator wchar_t*() { return m_pBuffer; }
    // Room for count characters; the length becomes count only when the buffer had to grow.
    wchar_t* GetBuffer(int count);
    void ReleaseBuffer(int count);
    wchar_t operator[](int index) const;
    wchar_t GetAt(int index) const;
    int SetAt(int index, wchar_t ch);

    int Find(wchar_t ch, int start = 0) const;
    int Find(const wchar_t* text, int start = 0) const;
    int ReverseFind(wchar_t ch) const;
    bool Includes(const wchar_t* text);
    bool BeginsWith(const wchar_t* text) const;
    bool EndsWith(const wchar_t* text) const;

    CStringW Left(unsigned int count) const;
    // The text from index count on: drops the first count characters.
    CStringW Right(unsigned int count) const;
    CStringW Left(const wchar_t* text) const;
    CStringW Right(const wchar_t* text) const;
    CStringW Mid(int start, int count) const;
    CStringW ExtractData(wchar_t open, wchar_t close);
    CStringW StripNonNumeric();

    CStringW& Trim();
    // Removes the last count characters.
    CStringW& Trim(unsigned int count);
    CStringW& Replace(const wchar_t* what, const wchar_t* with);
    void Replace(wchar_t what, wchar_t with);
    void Insert(int index, wchar_t ch);
    bool Delete(int start, int count);
    CStringW& Reverse();
    void FillWith(wchar_t ch);
    void MakeUpper();
    void MakeLower();

    bool IsNumeric() const;
    int ToInt() const;
    long ToLong() const;
    float ToFloat() const;
    // At most kFormatSize - 1 characters of output are kept.
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);

private:
    // Storage and editing shared with the other string type live in StringImpl.h.
    template <class S, class Traits>
    friend struct StringImpl::Ops;

    wchar_t* m_pBuffer;
    wchar_t m_szInline[kInlineSize];
    int m_nCapacity;
    int m_nLength;
};

CStringW operator+(const wchar_t* text, const CStringW& str);
CStringW operator+(wchar_t ch, const CStringW& str);

} // namespace Utils

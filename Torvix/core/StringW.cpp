#include "core/StringW.h"

#include <cstring>

#include "core/MemBuffer.h"
#include "core/StringImpl.h"
#include "core/support/WideChar.h"

namespace Utils {

namespace {

struct WideTraits {
    using Char = wchar_t;

    static size_t Length(const wchar_t* text) { return Support::wcslen(text); }

    // Sign of the first difference, characters compared as signed 32-bit values.
    static int Compare(const wchar_t* a, const wchar_t* b)
    {
        while (*a != 0 && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return 0;
        return *a < *b ? -1 : 1;
    }

    static bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
    static wchar_t ToUpper(wchar_t c) { return Support::towupper(c); }
    static wchar_t ToLower(wchar_t c) { return Support::towlower(c); }
};

using Ops = StringImpl::Ops<CStringW, WideTraits>;

} // namespace

// ---- construction and assignment ----

CStringW::CStringW()
{
    Ops::Init(*this);
}

CStringW::CStringW(const CStringW& other)
{
    Ops::Init(*this);
    Ops::InternalCopy(*this, other.m_pBuffer);
}

CStringW::CStringW(const wchar_t* text)
{
    Ops::Init(*this);
    Copy(text);
}

CStringW::CStringW(const wchar_t* text, int count)
{
    Ops::Init(*this);
    Copy(text, count);
}

CStringW::CStringW(wchar_t ch)
{
    Ops::Init(*this);
    Copy(ch);
}

CStringW::CStringW(int value, bool hex)
{
    Ops::Init(*this);
    wchar_t digits[32];
    Support::swprintf(digits, 32, hex ? L"0x%x" : L"%d", value);
    Copy(digits);
}

CStringW::CStringW(long value)
{
    Ops::Init(*this);
    wchar_t digits[32];
    // long is 64 bits here: write it in full.
    Support::swprintf(digits, 32, L"%lld", static_cast<long long>(value));
    Copy(digits);
}

CStringW::CStringW(unsigned int value)
{
    Ops::Init(*this);
    wchar_t digits[32];
    Support::swprintf(digits, 32, L"%u", value);
    Copy(digits);
}

CStringW::CStringW(float value)
{
    Ops::Init(*this);
    *this = value;
}

CStringW::~CStringW()
{
    Ops::Destroy(*this);
}

CStringW& CStringW::operator=(const CStringW& other) { return Ops::AssignFrom(*this, other); }
CStringW& CStringW::operator=(const wchar_t* text) { return Copy(text); }
CStringW& CStringW::operator=(wchar_t ch) { return Copy(ch); }

CStringW& CStringW::operator=(long value)
{
    CStringW text(value);
    return Copy(text.m_pBuffer);
}

CStringW& CStringW::operator=(int value)
{
    CStringW text(value, false);
    return Copy(text.m_pBuffer);
}

CStringW& CStringW::operator=(float value)
{
    // Large floats print up to 39 integer digits plus the fraction.
    wchar_t digits[64];
    Support::swprintf(digits, 64, L"%f", static_cast<double>(value));
    return Copy(digits);
}

CStringW& CStringW::operator=(const char* text)
{
    int length = 0;
    if (text != nullptr) {
        size_t n = std::strlen(text);
        length = n > static_cast<size_t>(StringImpl::kMaxLength) ? StringImpl::kMaxLength : static_cast<int>(n);
    }
    if (!Ops::SetSize(*this, length, false)) {
        Ops::SetSelfToEmpty(*this);
        return *this;
    }
    for (int i = 0; i < length; ++i)
        m_pBuffer[i] = static_cast<unsigned char>(text[i]);
    m_pBuffer[length] = 0;
    m_nLength = length;
    return *this;
}

CStringW& CStringW::Copy(const wchar_t* text) { return Ops::Copy(*this, text); }
CStringW& CStringW::Copy(const wchar_t* text, int count) { return Ops::Copy(*this, text, count); }
CStringW& CStringW::Copy(wchar_t ch) { return Ops::Copy(*this, ch); }
CStringW& CStringW::ByteCopy(const wchar_t* data, int count) { return Ops::CopyExact(*this, data, count); }
void CStringW::Empty() { Ops::Empty(*this); }

// ---- concatenation ----

CStringW CStringW::operator+(const CStringW& other) const { return Ops::Concat(*this, other); }
CStringW CStringW::operator+(const wchar_t* text) const { return Ops::Concat(*this, text); }
CStringW CStringW::operator+(wchar_t ch) const { return Ops::Concat(*this, ch); }

CStringW operator+(const wchar_t* text, const CStringW& str)
{
    CStringW result(text);
    result += str;
    return result;
}

CStringW operator+(wchar_t ch, const CStringW& str)
{
    CStringW result(ch);
    result += str;
    return result;
}

CStringW& CStringW::operator+=(const CStringW& other) { return Ops::Append(*this, other); }
CStringW& CStringW::operator+=(const wchar_t* text) { return Ops::Append(*this, text); }
CStringW& CStringW::operator+=(wchar_t ch) { return Ops::Append(*this, ch); }
CStringW& CStringW::Append(const wchar_t* text) { return Ops::Append(*this, text); }
CStringW& CStringW::Append(wchar_t ch) { return Ops::Append(*this, ch); }

// ---- comparison ----

bool CStringW::operator==(const CStringW& other) const { return Ops::Equal(*this, other.m_pBuffer); }
bool CStringW::operator==(const wchar_t* text) const { return Ops::Equal(*this, text); }
bool CStringW::operator!=(const CStringW& other) const { return !(*this == other); }
bool CStringW::operator!=(const wchar_t* text) const { return !(*this == text); }
bool CStringW::operator<(const CStringW& other) const { return Ops::Less(*this, other); }
bool CStringW::operator>(const CStringW& other) const { return Ops::Greater(*this, other); }

// ---- access ----

wchar_t* CStringW::GetBuffer(int count) { return Ops::GetBuffer(*this, count); }
void CStringW::ReleaseBuffer(int count) { Ops::ReleaseBuffer(*this, count); }
wchar_t CStringW::operator[](int index) const { return Ops::GetAt(*this, index); }
wchar_t CStringW::GetAt(int index) const { return Ops::GetAt(*this, index); }
int CStringW::SetAt(int index, wchar_t ch) { return Ops::SetAt(*this, index, ch); }

// ---- search ----

int CStringW::Find(wchar_t ch, int start) const
{
    if (start < 0)
        start = 0;
    if (start >= m_nLength || ch == 0)
        return -1;
    return Ops::FindChar(*this, ch, start);
}

int CStringW::Find(const wchar_t* text, int start) const
{
    if (start < 0)
        start = 0;
    int length = Ops::TextLength(text);
    if (start >= m_nLength || length == 0 || length > m_nLength)
        return -1;
    return Ops::FindRun(*this, text, length, start);
}

int CStringW::ReverseFind(wchar_t ch) const { return Ops::ReverseFind(*this, ch); }
bool CStringW::Includes(const wchar_t* text) { return Find(text, 0) >= 0; }
bool CStringW::BeginsWith(const wchar_t* text) const { return Find(text, 0) == 0; }
bool CStringW::EndsWith(const wchar_t* text) const { return Ops::EndsWith(*this, text); }

// ---- substrings ----

CStringW CStringW::Left(unsigned int count) const { return Ops::Left(*this, count); }
CStringW CStringW::Right(unsigned int count) const { return Ops::Right(*this, count); }
CStringW CStringW::Left(const wchar_t* text) const { return Ops::Left(*this, text); }
CStringW CStringW::Right(const wchar_t* text) const { return Ops::Right(*this, text); }
CStringW CStringW::Mid(int start, int count) const { return Ops::Mid(*this, start, count); }
CStringW CStringW::ExtractData(wchar_t open, wchar_t close) { return Ops::ExtractData(*this, open, close); }
CStringW CStringW::StripNonNumeric() { return Ops::StripNonNumeric(*this); }

// ---- editing ----

CStringW& CStringW::Trim()
{
    Ops::Trim(*this);
    return *this;
}

CStringW& CStringW::Trim(unsigned int count) { return Ops::Trim(*this, count); }
CStringW& CStringW::Replace(const wchar_t* what, const wchar_t* with) { return Ops::Replace(*this, what, with); }
void CStringW::Replace(wchar_t what, wchar_t with) { Ops::Replace(*this, what, with); }
void CStringW::Insert(int index, wchar_t ch) { Ops::Insert(*this, index, ch); }
bool CStringW::Delete(int start, int count) { return Ops::Delete(*this, start, count); }

CStringW& CStringW::Reverse()
{
    Ops::Reverse(*this);
    return *this;
}

void CStringW::FillWith(wchar_t ch) { Ops::FillWith(*this, ch); }
void CStringW::MakeUpper() { Ops::MakeUpper(*this); }
void CStringW::MakeLower() { Ops::MakeLower(*this); }

// ---- numbers and formatting ----

bool CStringW::IsNumeric() const { return Ops::IsNumeric(*this); }
int CStringW::ToInt() const { return IsNumeric() ? Support::_wtoi(m_pBuffer) : -1; }
long CStringW::ToLong() const { return IsNumeric() ? Support::_wtol(m_pBuffer) : -1; }
float CStringW::ToFloat() const { return IsNumeric() ? static_cast<float>(Support::_wtof(m_pBuffer)) : -1.0f; }

void CStringW::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CStringW::FormatV(const wchar_t* format, va_list args)
{
    wchar_t* block = static_cast<wchar_t*>(bufalloc(__FILE__, __LINE__, kFormatSize * sizeof(wchar_t)));
    if (block == nullptr)
        return;
    block[0] = 0;
    // Output past the block is dropped; the engine always terminates it.
    Support::vswprintf(block, kFormatSize, format, args);
    Copy(block);
    buffree(__FILE__, __LINE__, block);
}

} // namespace Utils

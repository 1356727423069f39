#include "core/StringA.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/MemBuffer.h"
#include "core/StringImpl.h"

namespace Utils {

namespace {

struct NarrowTraits {
    using Char = char;

    static size_t Length(const char* text) { return std::strlen(text); }
    static int Compare(const char* a, const char* b) { return std::strcmp(a, b); }
    static bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
    static char ToUpper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
    static char ToLower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
};

using Ops = StringImpl::Ops<CStringA, NarrowTraits>;

} // namespace

// ---- construction and assignment ----

CStringA::CStringA()
{
    Ops::Init(*this);
}

CStringA::CStringA(const CStringA& other)
{
    Ops::Init(*this);
    Ops::InternalCopy(*this, other.m_pBuffer);
}

CStringA::CStringA(const char* text)
{
    Ops::Init(*this);
    Copy(text);
}

CStringA::CStringA(const char* text, int count)
{
    Ops::Init(*this);
    Copy(text, count);
}

CStringA::CStringA(char ch)
{
    Ops::Init(*this);
    Copy(ch);
}

CStringA::CStringA(int value, bool hex)
{
    Ops::Init(*this);
    char digits[32];
    if (hex)
        std::snprintf(digits, sizeof(digits), "0x%x", static_cast<unsigned int>(value));
    else
        std::snprintf(digits, sizeof(digits), "%d", value);
    Copy(digits);
}

CStringA::CStringA(unsigned int value)
{
    Ops::Init(*this);
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%u", value);
    Copy(digits);
}

CStringA::~CStringA()
{
    Ops::Destroy(*this);
}

CStringA& CStringA::operator=(const CStringA& other) { return Ops::AssignFrom(*this, other); }
CStringA& CStringA::operator=(const char* text) { return Copy(text); }
CStringA& CStringA::Copy(const char* text) { return Ops::Copy(*this, text); }
CStringA& CStringA::Copy(const char* text, int count) { return Ops::Copy(*this, text, count); }
CStringA& CStringA::Copy(char ch) { return Ops::Copy(*this, ch); }

CStringA& CStringA::ByteCopy(const unsigned char* bytes, int count)
{
    return Ops::CopyExact(*this, reinterpret_cast<const char*>(bytes), count);
}

void CStringA::Empty() { Ops::Empty(*this); }

// ---- concatenation ----

CStringA CStringA::operator+(const CStringA& other) const { return Ops::Concat(*this, other); }
CStringA CStringA::operator+(const char* text) const { return Ops::Concat(*this, text); }
CStringA CStringA::operator+(char ch) const { return Ops::Concat(*this, ch); }

CStringA operator+(const char* text, const CStringA& str)
{
    CStringA result(text);
    result += str;
    return result;
}

CStringA operator+(char ch, const CStringA& str)
{
    CStringA result(ch);
    result += str;
    return result;
}

CStringA& CStringA::operator+=(const CStringA& other) { return Ops::Append(*this, other); }
CStringA& CStringA::operator+=(const char* text) { return Ops::Append(*this, text); }
CStringA& CStringA::operator+=(char ch) { return Ops::Append(*this, ch); }
CStringA& CStringA::Append(const char* text) { return Ops::Append(*this, text); }
CStringA& CStringA::Append(char ch) { return Ops::Append(*this, ch); }

// ---- comparison ----

bool CStringA::operator==(const CStringA& other) const { return Ops::Equal(*this, other.m_pBuffer); }
bool CStringA::operator==(const char* text) const { return Ops::Equal(*this, text); }
bool CStringA::operator!=(const CStringA& other) const { return !(*this == other); }
bool CStringA::operator!=(const char* text) const { return !(*this == text); }
bool CStringA::operator<(const CStringA& other) const { return Ops::Less(*this, other); }
bool CStringA::operator>(const CStringA& other) const { return Ops::Greater(*this, other); }

// ---- access ----

char* CStringA::GetBuffer(int count) { return Ops::GetBuffer(*this, count); }
void CStringA::ReleaseBuffer(int count) { Ops::ReleaseBuffer(*this, count); }
char CStringA::operator[](int index) const { return Ops::GetAt(*this, index); }
char CStringA::GetAt(int index) const { return Ops::GetAt(*this, index); }
int CStringA::SetAt(int index, char ch) { return Ops::SetAt(*this, index, ch); }

// ---- search ----

int CStringA::Find(char ch, int start) const
{
    if (start < 0)
        start = 0;
    if (start >= m_nLength)
        return -1;
    // As strchr: the terminator is found for the character 0.
    if (ch == 0)
        return m_nLength;
    return Ops::FindChar(*this, ch, start);
}

int CStringA::Find(const char* text, int start) const
{
    if (start < 0)
        start = 0;
    if (text == nullptr || start >= m_nLength)
        return -1;
    // As strstr: an empty text is found where the search starts.
    int length = Ops::TextLength(text);
    if (length == 0)
        return start;
    return Ops::FindRun(*this, text, length, start);
}

int CStringA::ReverseFind(char ch) const { return Ops::ReverseFind(*this, ch); }

bool CStringA::Includes(const char* text)
{
    if (text == nullptr)
        return false;
    if (*text == 0)
        return true;
    return Find(text, 0) >= 0;
}

bool CStringA::BeginsWith(const char* text) const { return Find(text, 0) == 0; }
bool CStringA::EndsWith(const char* text) const { return Ops::EndsWith(*this, text); }

// ---- substrings ----

CStringA CStringA::Left(unsigned int count) const { return Ops::Left(*this, count); }
CStringA CStringA::Right(unsigned int count) const { return Ops::Right(*this, count); }
CStringA CStringA::Left(const char* text) const { return Ops::Left(*this, text); }
CStringA CStringA::Right(const char* text) const { return Ops::Right(*this, text); }
CStringA CStringA::Mid(int start, int count) const { return Ops::Mid(*this, start, count); }
CStringA CStringA::ExtractData(char open, char close) { return Ops::ExtractData(*this, open, close); }
CStringA CStringA::StripNonNumeric() { return Ops::StripNonNumeric(*this); }

// ---- editing ----

CStringA CStringA::Trim()
{
    Ops::Trim(*this);
    return *this;
}

CStringA& CStringA::Trim(unsigned int count) { return Ops::Trim(*this, count); }
CStringA& CStringA::Replace(const char* what, const char* with) { return Ops::Replace(*this, what, with); }
void CStringA::Replace(char what, char with) { Ops::Replace(*this, what, with); }
void CStringA::Insert(int index, char ch) { Ops::Insert(*this, index, ch); }
bool CStringA::Delete(int start, int count) { return Ops::Delete(*this, start, count); }

CStringA CStringA::Reverse()
{
    Ops::Reverse(*this);
    return *this;
}

CStringA CStringA::Remove(char ch)
{
    if (ch != 0) {
        int kept = 0;
        for (int i = 0; i < m_nLength; ++i) {
            if (m_pBuffer[i] != ch)
                m_pBuffer[kept++] = m_pBuffer[i];
        }
        m_nLength = kept;
        m_pBuffer[m_nLength] = 0;
    }
    return *this;
}

void CStringA::FillWith(char ch) { Ops::FillWith(*this, ch); }
void CStringA::MakeUpper() { Ops::MakeUpper(*this); }
void CStringA::MakeLower() { Ops::MakeLower(*this); }

// ---- numbers and formatting ----

bool CStringA::IsNumeric() const { return Ops::IsNumeric(*this); }
int CStringA::ToInt() const { return IsNumeric() ? std::atoi(m_pBuffer) : -1; }
long CStringA::ToLong() const { return IsNumeric() ? std::atol(m_pBuffer) : -1; }
float CStringA::ToFloat() const { return IsNumeric() ? static_cast<float>(std::atof(m_pBuffer)) : -1.0f; }

void CStringA::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CStringA::FormatV(const char* format, va_list args)
{
    char* block = static_cast<char*>(bufalloc(__FILE__, __LINE__, kFormatSize));
    if (block == nullptr)
        return;
    block[0] = 0;
    // Output past the block is dropped; vsnprintf always terminates it.
    if (format != nullptr)
        std::vsnprintf(block, kFormatSize, format, args);
    Copy(block);
    buffree(__FILE__, __LINE__, block);
}

} // namespace Utils

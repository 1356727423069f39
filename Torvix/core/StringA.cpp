#include "core/StringA.h"

#include <climits>
#include <cstring>

#include "core/MemBuffer.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace Utils {

namespace {

// Largest text a string accepts; keeps capacity arithmetic and block sizes inside int range.
constexpr int kMaxLength = INT_MAX / 8;

int CapacityFor(int count)
{
    if (count < 0)
        count = 0;
    return (count / CStringA::kInlineSize + 1) * CStringA::kInlineSize;
}

int TextLength(const char* text)
{
    if (text == nullptr)
        return 0;
    size_t n = std::strlen(text);
    return n > static_cast<size_t>(kMaxLength) ? kMaxLength : static_cast<int>(n);
}

// Length of text, stopping at its terminator or after max characters.
int BoundedLength(const char* text, int max)
{
    int n = 0;
    while (n < max && text[n] != 0)
        ++n;
    return n;
}

char* NewBlock(int capacity)
{
    void* block = bufalloc(__FILE__, __LINE__, static_cast<unsigned int>(capacity));
    if (block != nullptr)
        std::memset(block, 0, static_cast<size_t>(capacity));
    return static_cast<char*>(block);
}

void FreeBlock(char* block)
{
    buffree(__FILE__, __LINE__, block);
}

void CopyChars(char* dst, const char* src, int count)
{
    if (count > 0)
        std::memmove(dst, src, static_cast<size_t>(count));
}

int CompareText(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// ---- storage ----

void CStringA::Init()
{
    std::memset(m_szInline, 0, sizeof(m_szInline));
    m_pBuffer = m_szInline;
    m_nCapacity = kInlineSize;
    m_nLength = 0;
}

void CStringA::FreeAnyAllocatedMemory()
{
    if (m_pBuffer != nullptr && m_pBuffer != m_szInline)
        FreeBlock(m_pBuffer);
    m_pBuffer = nullptr;
}

void CStringA::SetSelfToEmpty()
{
    if (m_pBuffer != m_szInline)
        FreeAnyAllocatedMemory();
    m_pBuffer = m_szInline;
    m_nCapacity = kInlineSize;
    m_nLength = 0;
    m_szInline[0] = 0;
}

// Without keep the text is gone afterwards; with keep the first count characters survive and the
// buffer never shrinks. The length is left to the caller. False when memory ran out: the string
// is then unchanged (keep) or empty (no keep).
bool CStringA::SetSize(int count, bool keep)
{
    if (count > kMaxLength)
        return false;
    int capacity = CapacityFor(count);
    if (!keep) {
        if (capacity == m_nCapacity) {
            std::memset(m_pBuffer, 0, static_cast<size_t>(m_nCapacity));
            return true;
        }
        SetSelfToEmpty();
        std::memset(m_szInline, 0, sizeof(m_szInline));
        if (capacity == kInlineSize)
            return true;
        char* block = NewBlock(capacity);
        if (block == nullptr)
            return false;
        m_pBuffer = block;
        m_nCapacity = capacity;
        return true;
    }
    if (m_nCapacity >= capacity)
        return true;
    char* block = NewBlock(capacity);
    if (block == nullptr)
        return false;
    int keepCount = count < m_nLength ? count : m_nLength;
    CopyChars(block, m_pBuffer, keepCount);
    block[keepCount] = 0;
    if (m_pBuffer == m_szInline)
        std::memset(m_szInline, 0, sizeof(m_szInline));
    else
        FreeBlock(m_pBuffer);
    m_pBuffer = block;
    m_nCapacity = capacity;
    return true;
}

bool CStringA::AllocateRequiredMemory(int count)
{
    SetSelfToEmpty();
    std::memset(m_szInline, 0, sizeof(m_szInline));
    if (count > kMaxLength)
        return false;
    int capacity = CapacityFor(count);
    if (capacity == kInlineSize)
        return true;
    char* block = NewBlock(capacity);
    if (block == nullptr)
        return false;
    m_pBuffer = block;
    m_nCapacity = capacity;
    return true;
}

void CStringA::InternalCopy(const char* text)
{
    int length = TextLength(text);
    if (length == 0) {
        SetSelfToEmpty();
        return;
    }
    if (!AllocateRequiredMemory(length))
        return;
    CopyChars(m_pBuffer, text, length);
    m_pBuffer[length] = 0;
    m_nLength = length;
}

bool CStringA::PointsInside(const char* text) const
{
    return text != nullptr && m_pBuffer != nullptr && text >= m_pBuffer && text < m_pBuffer + m_nCapacity;
}

void CStringA::AppendChars(const char* text, int count)
{
    if (text == nullptr || count <= 0)
        return;
    if (PointsInside(text)) {
        // Growing may free the very characters being appended.
        CStringA copy(text, count);
        AppendChars(copy.m_pBuffer, copy.m_nLength);
        return;
    }
    if (count > kMaxLength - m_nLength)
        return;
    int newLength = m_nLength + count;
    if (!SetSize(newLength, true))
        return;
    CopyChars(m_pBuffer + m_nLength, text, count);
    m_pBuffer[newLength] = 0;
    m_nLength = newLength;
}

// ---- construction and assignment ----

CStringA::CStringA()
{
    Init();
}

CStringA::CStringA(const CStringA& other)
{
    Init();
    InternalCopy(other.m_pBuffer);
}

CStringA::CStringA(const char* text)
{
    Init();
    Copy(text);
}

CStringA::CStringA(const char* text, int count)
{
    Init();
    Copy(text, count);
}

CStringA::CStringA(char ch)
{
    Init();
    Copy(ch);
}

CStringA::CStringA(int value, bool hex)
{
    Init();
    char digits[32];
    if (hex)
        std::snprintf(digits, sizeof(digits), "0x%x", static_cast<unsigned int>(value));
    else
        std::snprintf(digits, sizeof(digits), "%d", value);
    Copy(digits);
}

CStringA::CStringA(unsigned int value)
{
    Init();
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%u", value);
    Copy(digits);
}

CStringA::~CStringA()
{
    FreeAnyAllocatedMemory();
    m_nCapacity = 0;
    m_nLength = 0;
}

CStringA& CStringA::operator=(const CStringA& other)
{
    if (&other != this)
        InternalCopy(other.m_pBuffer);
    return *this;
}

CStringA& CStringA::operator=(const char* text)
{
    return Copy(text);
}

CStringA& CStringA::Copy(const char* text)
{
    if (text != nullptr && text == m_pBuffer)
        return *this;
    return Copy(text, TextLength(text));
}

CStringA& CStringA::Copy(const char* text, int count)
{
    if (text != nullptr && text == m_pBuffer)
        return *this;
    if (text == nullptr || count <= 0) {
        SetSelfToEmpty();
        return *this;
    }
    if (count > kMaxLength)
        count = kMaxLength;
    // A text that ends before count characters is taken up to its end.
    count = BoundedLength(text, count);
    if (PointsInside(text)) {
        CStringA copy(text, count);
        return Copy(copy.m_pBuffer, copy.m_nLength);
    }
    if (!SetSize(count, false)) {
        SetSelfToEmpty();
        return *this;
    }
    CopyChars(m_pBuffer, text, count);
    m_pBuffer[count] = 0;
    m_nLength = count;
    return *this;
}

CStringA& CStringA::Copy(char ch)
{
    // The character 0 gives the empty string, so the length always matches the text.
    char text[2] = {ch, 0};
    return Copy(text, ch == 0 ? 0 : 1);
}

CStringA& CStringA::ByteCopy(const unsigned char* bytes, int count)
{
    const char* data = reinterpret_cast<const char*>(bytes);
    if (data == nullptr || count <= 0 || count > kMaxLength) {
        SetSelfToEmpty();
        return *this;
    }
    if (PointsInside(data)) {
        CStringA copy;
        copy.ByteCopy(bytes, count);
        return ByteCopy(reinterpret_cast<const unsigned char*>(copy.m_pBuffer), count);
    }
    if (!SetSize(count, false)) {
        SetSelfToEmpty();
        return *this;
    }
    CopyChars(m_pBuffer, data, count);
    m_pBuffer[count] = 0;
    m_nLength = count;
    return *this;
}

void CStringA::Empty()
{
    SetSelfToEmpty();
    std::memset(m_szInline, 0, sizeof(m_szInline));
}

// ---- concatenation ----

CStringA CStringA::operator+(const CStringA& other) const
{
    CStringA result(*this);
    result.AppendChars(other.m_pBuffer, TextLength(other.m_pBuffer));
    return result;
}

CStringA CStringA::operator+(const char* text) const
{
    CStringA result(*this);
    result.Append(text);
    return result;
}

CStringA CStringA::operator+(char ch) const
{
    CStringA result(*this);
    result.Append(ch);
    return result;
}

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

CStringA& CStringA::operator+=(const CStringA& other)
{
    AppendChars(other.m_pBuffer, TextLength(other.m_pBuffer));
    return *this;
}

CStringA& CStringA::operator+=(const char* text)
{
    return Append(text);
}

CStringA& CStringA::operator+=(char ch)
{
    return Append(ch);
}

CStringA& CStringA::Append(const char* text)
{
    AppendChars(text, TextLength(text));
    return *this;
}

CStringA& CStringA::Append(char ch)
{
    // Appending 0 would count a character that the text no longer shows.
    if (ch != 0)
        AppendChars(&ch, 1);
    return *this;
}

// ---- comparison ----

bool CStringA::operator==(const CStringA& other) const
{
    if (m_pBuffer == nullptr || other.m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, other.m_pBuffer) == 0;
}

bool CStringA::operator==(const char* text) const
{
    if (text == nullptr || m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, text) == 0;
}

bool CStringA::operator!=(const CStringA& other) const
{
    return !(*this == other);
}

bool CStringA::operator!=(const char* text) const
{
    return !(*this == text);
}

bool CStringA::operator<(const CStringA& other) const
{
    if (m_pBuffer == nullptr || other.m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, other.m_pBuffer) < 0;
}

bool CStringA::operator>(const CStringA& other) const
{
    if (m_pBuffer == nullptr || other.m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, other.m_pBuffer) > 0;
}

// ---- access ----

char* CStringA::GetBuffer(int count)
{
    if (count <= 0)
        return nullptr;
    if (count >= m_nCapacity) {
        if (!SetSize(count, true))
            return nullptr;
        m_nLength = count;
    }
    return m_pBuffer;
}

void CStringA::ReleaseBuffer(int count)
{
    if (count <= 0)
        return;
    if (count >= m_nCapacity && !SetSize(count, true))
        return;
    m_nLength = count;
    m_pBuffer[count] = 0;
}

char CStringA::operator[](int index) const
{
    return GetAt(index);
}

char CStringA::GetAt(int index) const
{
    if (m_pBuffer == nullptr || index < 0 || index >= m_nLength)
        return 0;
    return m_pBuffer[index];
}

int CStringA::SetAt(int index, char ch)
{
    if (m_pBuffer == nullptr || index < 0 || index >= m_nLength)
        return -1;
    m_pBuffer[index] = ch;
    return index;
}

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
    for (int i = start; i < m_nLength; ++i) {
        if (m_pBuffer[i] == ch)
            return i;
    }
    return -1;
}

int CStringA::Find(const char* text, int start) const
{
    if (start < 0)
        start = 0;
    if (text == nullptr || start >= m_nLength)
        return -1;
    // As strstr: an empty text is found where the search starts.
    int length = TextLength(text);
    if (length == 0)
        return start;
    for (int i = start; i + length <= m_nLength; ++i) {
        if (m_pBuffer[i] == text[0] && std::memcmp(m_pBuffer + i, text, length) == 0)
            return i;
    }
    return -1;
}

int CStringA::ReverseFind(char ch) const
{
    if (ch == 0)
        return m_nLength;
    for (int i = m_nLength - 1; i >= 0; --i) {
        if (m_pBuffer[i] == ch)
            return i;
    }
    return -1;
}

bool CStringA::Includes(const char* text)
{
    if (text == nullptr)
        return false;
    if (*text == 0)
        return true;
    return Find(text, 0) >= 0;
}

bool CStringA::BeginsWith(const char* text) const
{
    return Find(text, 0) == 0;
}

bool CStringA::EndsWith(const char* text) const
{
    int length = TextLength(text);
    if (length == 0 || length > m_nLength)
        return false;
    return Find(text, m_nLength - length) == m_nLength - length;
}

// ---- substrings ----

CStringA CStringA::Left(unsigned int count) const
{
    if (count >= static_cast<unsigned int>(m_nLength))
        return *this;
    return CStringA(m_pBuffer, static_cast<int>(count));
}

CStringA CStringA::Right(unsigned int count) const
{
    if (count >= static_cast<unsigned int>(m_nLength))
        return CStringA();
    return CStringA(m_pBuffer + count, m_nLength - static_cast<int>(count));
}

CStringA CStringA::Left(const char* text) const
{
    int index = Find(text, 0);
    if (index < 0)
        return CStringA();
    return CStringA(m_pBuffer, index);
}

CStringA CStringA::Right(const char* text) const
{
    if (m_nLength == 0)
        return CStringA();
    int index = Find(text, 0);
    if (index < 0)
        return CStringA();
    int from = index + TextLength(text);
    return CStringA(m_pBuffer + from, m_nLength - from);
}

CStringA CStringA::Mid(int start, int count) const
{
    if (start >= m_nLength || count < 0)
        return CStringA();
    if (start < 0)
        start = 0;
    if (count > m_nLength - start)
        count = m_nLength - start;
    return CStringA(m_pBuffer + start, count);
}

CStringA CStringA::ExtractData(char open, char close)
{
    CStringA result;
    if (m_nLength == 0)
        return result;
    bool opened = false;
    for (int i = 0; i < m_nLength; ++i) {
        char c = m_pBuffer[i];
        if (!opened) {
            if (c == open)
                opened = true;
            else if (c == close)
                return CStringA();
        } else if (c == close) {
            return result;
        } else {
            result.Append(c);
        }
    }
    // No closing character after the opening one.
    return CStringA();
}

CStringA CStringA::StripNonNumeric()
{
    CStringA result;
    for (int i = 0; i < m_nLength; ++i) {
        if (IsDigit(m_pBuffer[i]))
            result.Append(m_pBuffer[i]);
    }
    return result;
}

// ---- editing ----

CStringA CStringA::Trim()
{
    int first = 0;
    while (first < m_nLength && static_cast<unsigned char>(m_pBuffer[first]) < 33)
        ++first;
    int last = m_nLength;
    while (last > first && static_cast<unsigned char>(m_pBuffer[last - 1]) < 33)
        --last;
    if (first == 0 && last == m_nLength)
        return *this;
    if (first == last) {
        SetSelfToEmpty();
        return *this;
    }
    CStringA inner(m_pBuffer + first, last - first);
    *this = inner;
    return *this;
}

CStringA& CStringA::Trim(unsigned int count)
{
    if (count >= static_cast<unsigned int>(m_nLength)) {
        SetSelfToEmpty();
        return *this;
    }
    m_nLength -= static_cast<int>(count);
    m_pBuffer[m_nLength] = 0;
    return *this;
}

CStringA& CStringA::Replace(const char* what, const char* with)
{
    int whatLength = TextLength(what);
    if (m_nLength == 0 || whatLength == 0)
        return *this;
    if (PointsInside(what) || PointsInside(with)) {
        // The texts would move under us while the buffer changes.
        CStringA whatCopy(what);
        CStringA withCopy(with);
        return Replace(whatCopy.m_pBuffer, withCopy.m_pBuffer);
    }
    int withLength = TextLength(with);
    int index = Find(what, 0);
    while (index >= 0) {
        if (withLength - whatLength > kMaxLength - m_nLength)
            break;
        int newLength = m_nLength - whatLength + withLength;
        if (m_nCapacity < newLength + 1 && !SetSize(newLength, true))
            break;
        int tail = m_nLength - index - whatLength;
        CopyChars(m_pBuffer + index + withLength, m_pBuffer + index + whatLength, tail);
        CopyChars(m_pBuffer + index, with, withLength);
        m_nLength = newLength;
        m_pBuffer[m_nLength] = 0;
        int next = index + withLength;
        if (next >= m_nLength)
            break;
        index = Find(what, next);
    }
    return *this;
}

void CStringA::Replace(char what, char with)
{
    for (int i = 0; i < m_nLength; ++i) {
        if (m_pBuffer[i] == what)
            m_pBuffer[i] = with;
    }
}

void CStringA::Insert(int index, char ch)
{
    if (ch == 0)
        return;
    // A negative index counts as a large unsigned value and so appends.
    if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(m_nLength)) {
        Append(ch);
        return;
    }
    if (m_nLength >= kMaxLength || !SetSize(m_nLength + 1, true))
        return;
    CopyChars(m_pBuffer + index + 1, m_pBuffer + index, m_nLength - index);
    m_pBuffer[index] = ch;
    ++m_nLength;
    m_pBuffer[m_nLength] = 0;
}

bool CStringA::Delete(int start, int count)
{
    if (m_pBuffer == nullptr || start < 0 || start >= m_nLength || count <= 0)
        return false;
    if (count > m_nLength - start)
        count = m_nLength - start;
    CopyChars(m_pBuffer + start, m_pBuffer + start + count, m_nLength - start - count);
    m_nLength -= count;
    m_pBuffer[m_nLength] = 0;
    return true;
}

CStringA CStringA::Reverse()
{
    for (int i = 0, j = m_nLength - 1; i < j; ++i, --j) {
        char c = m_pBuffer[i];
        m_pBuffer[i] = m_pBuffer[j];
        m_pBuffer[j] = c;
    }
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

void CStringA::FillWith(char ch)
{
    for (int i = 0; i < m_nLength; ++i)
        m_pBuffer[i] = ch;
}

void CStringA::MakeUpper()
{
    for (int i = 0; i < m_nLength; ++i)
        m_pBuffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(m_pBuffer[i])));
}

void CStringA::MakeLower()
{
    for (int i = 0; i < m_nLength; ++i)
        m_pBuffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_pBuffer[i])));
}

// ---- numbers and formatting ----

bool CStringA::IsNumeric() const
{
    if (m_nLength == 0)
        return false;
    for (int i = 0; i < m_nLength; ++i) {
        char c = m_pBuffer[i];
        if (IsDigit(c))
            continue;
        if (c == '-' && i == 0 && m_nLength > 1)
            continue;
        if (c == '.' && i > 0 && i < m_nLength - 1)
            continue;
        return false;
    }
    return true;
}

int CStringA::ToInt() const
{
    return IsNumeric() ? std::atoi(m_pBuffer) : -1;
}

long CStringA::ToLong() const
{
    return IsNumeric() ? std::atol(m_pBuffer) : -1;
}

float CStringA::ToFloat() const
{
    return IsNumeric() ? static_cast<float>(std::atof(m_pBuffer)) : -1.0f;
}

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

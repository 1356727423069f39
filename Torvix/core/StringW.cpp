#include "core/StringW.h"

#include <climits>
#include <cstring>

#include "core/MemBuffer.h"
#include "core/support/WideChar.h"

namespace Utils {

namespace {

// Largest text a string accepts; keeps capacity arithmetic and block sizes inside int range.
constexpr int kMaxLength = INT_MAX / 8;

int CapacityFor(int count)
{
    if (count < 0)
        count = 0;
    return (count / CStringW::kInlineSize + 1) * CStringW::kInlineSize;
}

int TextLength(const wchar_t* text)
{
    if (text == nullptr)
        return 0;
    size_t n = Support::wcslen(text);
    return n > static_cast<size_t>(kMaxLength) ? kMaxLength : static_cast<int>(n);
}

// Length of text, stopping at its terminator or after max characters.
int BoundedLength(const wchar_t* text, int max)
{
    int n = 0;
    while (n < max && text[n] != 0)
        ++n;
    return n;
}

wchar_t* NewBlock(int capacity)
{
    void* block = bufalloc(__FILE__, __LINE__, static_cast<unsigned int>(capacity) * sizeof(wchar_t));
    if (block != nullptr)
        std::memset(block, 0, static_cast<size_t>(capacity) * sizeof(wchar_t));
    return static_cast<wchar_t*>(block);
}

void FreeBlock(wchar_t* block)
{
    buffree(__FILE__, __LINE__, block);
}

void CopyChars(wchar_t* dst, const wchar_t* src, int count)
{
    if (count > 0)
        std::memmove(dst, src, static_cast<size_t>(count) * sizeof(wchar_t));
}

// Sign of the first difference, characters compared as signed 32-bit values.
int CompareText(const wchar_t* a, const wchar_t* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b)
        return 0;
    return *a < *b ? -1 : 1;
}

bool IsAsciiDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

} // namespace

// ---- storage ----

void CStringW::Init()
{
    std::memset(m_szInline, 0, sizeof(m_szInline));
    m_pBuffer = m_szInline;
    m_nCapacity = kInlineSize;
    m_nLength = 0;
}

void CStringW::FreeAnyAllocatedMemory()
{
    if (m_pBuffer != nullptr && m_pBuffer != m_szInline)
        FreeBlock(m_pBuffer);
    m_pBuffer = nullptr;
}

void CStringW::SetSelfToEmpty()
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
bool CStringW::SetSize(int count, bool keep)
{
    if (count > kMaxLength)
        return false;
    int capacity = CapacityFor(count);
    if (!keep) {
        if (capacity == m_nCapacity) {
            std::memset(m_pBuffer, 0, static_cast<size_t>(m_nCapacity) * sizeof(wchar_t));
            return true;
        }
        SetSelfToEmpty();
        std::memset(m_szInline, 0, sizeof(m_szInline));
        if (capacity == kInlineSize)
            return true;
        wchar_t* block = NewBlock(capacity);
        if (block == nullptr)
            return false;
        m_pBuffer = block;
        m_nCapacity = capacity;
        return true;
    }
    if (m_nCapacity >= capacity)
        return true;
    wchar_t* block = NewBlock(capacity);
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

bool CStringW::IncreaseRequiredMemoryIfNeeded(int count)
{
    if (count < m_nCapacity)
        return true;
    if (count > kMaxLength)
        return false;
    int capacity = CapacityFor(count);
    wchar_t* block = NewBlock(capacity);
    if (block == nullptr)
        return false;
    CopyChars(block, m_pBuffer, m_nLength + 1);
    if (m_pBuffer == m_szInline)
        std::memset(m_szInline, 0, sizeof(m_szInline));
    else
        FreeBlock(m_pBuffer);
    m_pBuffer = block;
    m_nCapacity = capacity;
    return true;
}

bool CStringW::AllocateRequiredMemory(int count)
{
    SetSelfToEmpty();
    std::memset(m_szInline, 0, sizeof(m_szInline));
    if (count > kMaxLength)
        return false;
    int capacity = CapacityFor(count);
    if (capacity == kInlineSize)
        return true;
    wchar_t* block = NewBlock(capacity);
    if (block == nullptr)
        return false;
    m_pBuffer = block;
    m_nCapacity = capacity;
    return true;
}

void CStringW::InternalCopy(const wchar_t* text)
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

bool CStringW::PointsInside(const wchar_t* text) const
{
    return text != nullptr && m_pBuffer != nullptr && text >= m_pBuffer && text < m_pBuffer + m_nCapacity;
}

void CStringW::AppendChars(const wchar_t* text, int count)
{
    if (text == nullptr || count <= 0)
        return;
    if (PointsInside(text)) {
        // Growing may free the very characters being appended.
        CStringW copy(text, count);
        AppendChars(copy.m_pBuffer, copy.m_nLength);
        return;
    }
    if (count > kMaxLength - m_nLength)
        return;
    int newLength = m_nLength + count;
    if (!IncreaseRequiredMemoryIfNeeded(newLength))
        return;
    CopyChars(m_pBuffer + m_nLength, text, count);
    m_pBuffer[newLength] = 0;
    m_nLength = newLength;
}

// ---- construction and assignment ----

CStringW::CStringW()
{
    Init();
}

CStringW::CStringW(const CStringW& other)
{
    Init();
    InternalCopy(other.m_pBuffer);
}

CStringW::CStringW(const wchar_t* text)
{
    Init();
    Copy(text);
}

CStringW::CStringW(const wchar_t* text, int count)
{
    Init();
    Copy(text, count);
}

CStringW::CStringW(wchar_t ch)
{
    Init();
    Copy(ch);
}

CStringW::CStringW(int value, bool hex)
{
    Init();
    wchar_t digits[32];
    Support::swprintf(digits, 32, hex ? L"0x%x" : L"%d", value);
    Copy(digits);
}

CStringW::CStringW(long value)
{
    Init();
    wchar_t digits[32];
    // long is 64 bits here: write it in full.
    Support::swprintf(digits, 32, L"%lld", static_cast<long long>(value));
    Copy(digits);
}

CStringW::CStringW(unsigned int value)
{
    Init();
    wchar_t digits[32];
    Support::swprintf(digits, 32, L"%u", value);
    Copy(digits);
}

CStringW::CStringW(float value)
{
    Init();
    *this = value;
}

CStringW::~CStringW()
{
    FreeAnyAllocatedMemory();
    m_nCapacity = 0;
    m_nLength = 0;
}

CStringW& CStringW::operator=(const CStringW& other)
{
    if (&other != this)
        InternalCopy(other.m_pBuffer);
    return *this;
}

CStringW& CStringW::operator=(const wchar_t* text)
{
    return Copy(text);
}

CStringW& CStringW::operator=(wchar_t ch)
{
    return Copy(ch);
}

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
        length = n > static_cast<size_t>(kMaxLength) ? kMaxLength : static_cast<int>(n);
    }
    if (!SetSize(length, false)) {
        SetSelfToEmpty();
        return *this;
    }
    for (int i = 0; i < length; ++i)
        m_pBuffer[i] = static_cast<unsigned char>(text[i]);
    m_pBuffer[length] = 0;
    m_nLength = length;
    return *this;
}

CStringW& CStringW::Copy(const wchar_t* text)
{
    if (text != nullptr && text == m_pBuffer)
        return *this;
    return Copy(text, TextLength(text));
}

CStringW& CStringW::Copy(const wchar_t* text, int count)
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
        CStringW copy(text, count);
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

CStringW& CStringW::Copy(wchar_t ch)
{
    // The character 0 gives the empty string, so the length always matches the text.
    wchar_t text[2] = {ch, 0};
    return Copy(text, ch == 0 ? 0 : 1);
}

CStringW& CStringW::ByteCopy(const wchar_t* data, int count)
{
    if (data == nullptr || count <= 0 || count > kMaxLength) {
        SetSelfToEmpty();
        return *this;
    }
    if (PointsInside(data)) {
        CStringW copy;
        copy.ByteCopy(data, count);
        return ByteCopy(copy.m_pBuffer, count);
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

void CStringW::Empty()
{
    SetSelfToEmpty();
    std::memset(m_szInline, 0, sizeof(m_szInline));
}

// ---- concatenation ----

CStringW CStringW::operator+(const CStringW& other) const
{
    CStringW result(*this);
    result.AppendChars(other.m_pBuffer, TextLength(other.m_pBuffer));
    return result;
}

CStringW CStringW::operator+(const wchar_t* text) const
{
    CStringW result(*this);
    result.Append(text);
    return result;
}

CStringW CStringW::operator+(wchar_t ch) const
{
    CStringW result(*this);
    result.Append(ch);
    return result;
}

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

CStringW& CStringW::operator+=(const CStringW& other)
{
    AppendChars(other.m_pBuffer, TextLength(other.m_pBuffer));
    return *this;
}

CStringW& CStringW::operator+=(const wchar_t* text)
{
    return Append(text);
}

CStringW& CStringW::operator+=(wchar_t ch)
{
    return Append(ch);
}

CStringW& CStringW::Append(const wchar_t* text)
{
    AppendChars(text, TextLength(text));
    return *this;
}

CStringW& CStringW::Append(wchar_t ch)
{
    // Appending 0 would count a character that the text no longer shows.
    if (ch != 0)
        AppendChars(&ch, 1);
    return *this;
}

// ---- comparison ----

bool CStringW::operator==(const CStringW& other) const
{
    if (m_pBuffer == nullptr || other.m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, other.m_pBuffer) == 0;
}

bool CStringW::operator==(const wchar_t* text) const
{
    if (text == nullptr || m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, text) == 0;
}

bool CStringW::operator!=(const CStringW& other) const
{
    return !(*this == other);
}

bool CStringW::operator!=(const wchar_t* text) const
{
    return !(*this == text);
}

bool CStringW::operator<(const CStringW& other) const
{
    if (m_pBuffer == nullptr || other.m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, other.m_pBuffer) < 0;
}

bool CStringW::operator>(const CStringW& other) const
{
    if (m_pBuffer == nullptr || other.m_pBuffer == nullptr)
        return false;
    return CompareText(m_pBuffer, other.m_pBuffer) > 0;
}

// ---- access ----

wchar_t* CStringW::GetBuffer(int count)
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

void CStringW::ReleaseBuffer(int count)
{
    if (count <= 0)
        return;
    if (count >= m_nCapacity && !SetSize(count, true))
        return;
    m_nLength = count;
    m_pBuffer[count] = 0;
}

wchar_t CStringW::operator[](int index) const
{
    return GetAt(index);
}

wchar_t CStringW::GetAt(int index) const
{
    if (m_pBuffer == nullptr || index < 0 || index >= m_nLength)
        return 0;
    return m_pBuffer[index];
}

int CStringW::SetAt(int index, wchar_t ch)
{
    if (m_pBuffer == nullptr || index < 0 || index >= m_nLength)
        return -1;
    m_pBuffer[index] = ch;
    return index;
}

// ---- search ----

int CStringW::Find(wchar_t ch, int start) const
{
    if (start < 0)
        start = 0;
    if (start >= m_nLength || ch == 0)
        return -1;
    for (int i = start; i < m_nLength; ++i) {
        if (m_pBuffer[i] == ch)
            return i;
    }
    return -1;
}

int CStringW::Find(const wchar_t* text, int start) const
{
    if (start < 0)
        start = 0;
    int length = TextLength(text);
    if (start >= m_nLength || length == 0 || length > m_nLength)
        return -1;
    for (int i = start; i + length <= m_nLength; ++i) {
        if (m_pBuffer[i] == text[0] && std::memcmp(m_pBuffer + i, text, length * sizeof(wchar_t)) == 0)
            return i;
    }
    return -1;
}

int CStringW::ReverseFind(wchar_t ch) const
{
    if (ch == 0)
        return m_nLength;
    for (int i = m_nLength - 1; i >= 0; --i) {
        if (m_pBuffer[i] == ch)
            return i;
    }
    return -1;
}

bool CStringW::Includes(const wchar_t* text)
{
    return Find(text, 0) >= 0;
}

bool CStringW::BeginsWith(const wchar_t* text) const
{
    return Find(text, 0) == 0;
}

bool CStringW::EndsWith(const wchar_t* text) const
{
    int length = TextLength(text);
    if (length == 0 || length > m_nLength)
        return false;
    return Find(text, m_nLength - length) == m_nLength - length;
}

// ---- substrings ----

CStringW CStringW::Left(unsigned int count) const
{
    if (count >= static_cast<unsigned int>(m_nLength))
        return *this;
    return CStringW(m_pBuffer, static_cast<int>(count));
}

CStringW CStringW::Right(unsigned int count) const
{
    if (count >= static_cast<unsigned int>(m_nLength))
        return CStringW();
    return CStringW(m_pBuffer + count, m_nLength - static_cast<int>(count));
}

CStringW CStringW::Left(const wchar_t* text) const
{
    int index = Find(text, 0);
    if (index < 0)
        return CStringW();
    return CStringW(m_pBuffer, index);
}

CStringW CStringW::Right(const wchar_t* text) const
{
    if (m_nLength == 0)
        return CStringW();
    int index = Find(text, 0);
    if (index < 0)
        return CStringW();
    int from = index + TextLength(text);
    return CStringW(m_pBuffer + from, m_nLength - from);
}

CStringW CStringW::Mid(int start, int count) const
{
    if (start >= m_nLength || count < 0)
        return CStringW();
    if (start < 0)
        start = 0;
    if (count > m_nLength - start)
        count = m_nLength - start;
    return CStringW(m_pBuffer + start, count);
}

CStringW CStringW::ExtractData(wchar_t open, wchar_t close)
{
    CStringW result;
    if (m_nLength == 0)
        return result;
    bool opened = false;
    for (int i = 0; i < m_nLength; ++i) {
        wchar_t c = m_pBuffer[i];
        if (!opened) {
            if (c == open)
                opened = true;
            else if (c == close)
                return CStringW();
        } else if (c == close) {
            return result;
        } else {
            result.Append(c);
        }
    }
    // No closing character after the opening one.
    return CStringW();
}

CStringW CStringW::StripNonNumeric()
{
    CStringW result;
    for (int i = 0; i < m_nLength; ++i) {
        if (IsAsciiDigit(m_pBuffer[i]))
            result.Append(m_pBuffer[i]);
    }
    return result;
}

// ---- editing ----

CStringW& CStringW::Trim()
{
    int first = 0;
    while (first < m_nLength && static_cast<unsigned int>(m_pBuffer[first]) < 33)
        ++first;
    int last = m_nLength;
    while (last > first && static_cast<unsigned int>(m_pBuffer[last - 1]) < 33)
        --last;
    if (first == 0 && last == m_nLength)
        return *this;
    if (first == last) {
        SetSelfToEmpty();
        return *this;
    }
    CStringW inner(m_pBuffer + first, last - first);
    *this = inner;
    return *this;
}

CStringW& CStringW::Trim(unsigned int count)
{
    if (count >= static_cast<unsigned int>(m_nLength)) {
        SetSelfToEmpty();
        return *this;
    }
    m_nLength -= static_cast<int>(count);
    m_pBuffer[m_nLength] = 0;
    return *this;
}

CStringW& CStringW::Replace(const wchar_t* what, const wchar_t* with)
{
    int whatLength = TextLength(what);
    if (m_nLength == 0 || whatLength == 0)
        return *this;
    if (PointsInside(what) || PointsInside(with)) {
        // The texts would move under us while the buffer changes.
        CStringW whatCopy(what);
        CStringW withCopy(with);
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

void CStringW::Replace(wchar_t what, wchar_t with)
{
    for (int i = 0; i < m_nLength; ++i) {
        if (m_pBuffer[i] == what)
            m_pBuffer[i] = with;
    }
}

void CStringW::Insert(int index, wchar_t ch)
{
    if (ch == 0)
        return;
    // A negative index counts as a large unsigned value and so appends.
    if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(m_nLength)) {
        Append(ch);
        return;
    }
    if (m_nLength >= kMaxLength || !IncreaseRequiredMemoryIfNeeded(m_nLength + 1))
        return;
    CopyChars(m_pBuffer + index + 1, m_pBuffer + index, m_nLength - index);
    m_pBuffer[index] = ch;
    ++m_nLength;
    m_pBuffer[m_nLength] = 0;
}

bool CStringW::Delete(int start, int count)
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

CStringW& CStringW::Reverse()
{
    for (int i = 0, j = m_nLength - 1; i < j; ++i, --j) {
        wchar_t c = m_pBuffer[i];
        m_pBuffer[i] = m_pBuffer[j];
        m_pBuffer[j] = c;
    }
    return *this;
}

void CStringW::FillWith(wchar_t ch)
{
    for (int i = 0; i < m_nLength; ++i)
        m_pBuffer[i] = ch;
}

void CStringW::MakeUpper()
{
    for (int i = 0; i < m_nLength; ++i)
        m_pBuffer[i] = Support::towupper(m_pBuffer[i]);
}

void CStringW::MakeLower()
{
    for (int i = 0; i < m_nLength; ++i)
        m_pBuffer[i] = Support::towlower(m_pBuffer[i]);
}

// ---- numbers and formatting ----

bool CStringW::IsNumeric() const
{
    if (m_nLength == 0)
        return false;
    for (int i = 0; i < m_nLength; ++i) {
        wchar_t c = m_pBuffer[i];
        if (IsAsciiDigit(c))
            continue;
        if (c == L'-' && i == 0 && m_nLength > 1)
            continue;
        if (c == L'.' && i > 0 && i < m_nLength - 1)
            continue;
        return false;
    }
    return true;
}

int CStringW::ToInt() const
{
    return IsNumeric() ? Support::_wtoi(m_pBuffer) : -1;
}

long CStringW::ToLong() const
{
    return IsNumeric() ? Support::_wtol(m_pBuffer) : -1;
}

float CStringW::ToFloat() const
{
    return IsNumeric() ? static_cast<float>(Support::_wtof(m_pBuffer)) : -1.0f;
}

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

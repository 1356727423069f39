// String, memory, classification and text-to-number functions of the wide-character library.

#include "core/support/WideChar.h"

#include <cstring>
#include <cwchar>

namespace Support {

namespace {

// Call counter of twcscpy; it only numbers diagnostic lines, so it takes no lock.
int g_twcscpyCalls = 0;

int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

int diff(wchar_t a, wchar_t b)
{
    // Wraps like a 32-bit subtraction instead of overflowing.
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

} // namespace

size_t wcslen(const wchar_t* s)
{
    // The C library's own measure: strings are copied and measured often.
    return s == nullptr ? 0 : std::wcslen(s);
}

int wcscmp(const wchar_t* a, const wchar_t* b)
{
    if (a == nullptr || b == nullptr || a == b)
        return 0;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return diff(*a, *b);
}

int wcsncmp(const wchar_t* a, const wchar_t* b, size_t n)
{
    if (a == nullptr || b == nullptr || a == b || n == 0)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return diff(a[i], b[i]);
        if (a[i] == 0)
            break;
    }
    return 0;
}

wchar_t* wcscpy(wchar_t* dst, const wchar_t* src)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    wchar_t* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

wchar_t* twcscpy(wchar_t* dst, const wchar_t* src, int len)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    const int call = ++g_twcscpyCalls;
    if (len < 0)
        len = 0;
    int pos = 0;
    while (src[pos] != 0) {
        if (pos >= len) {
            // Keep len characters and terminate within the len + 1 positions a full copy uses.
            dst[pos] = 0;
            wprintf(L"%d: twcscpy: pos: %d, len: %d\n", call, pos + 1, len);
            return dst;
        }
        dst[pos] = src[pos];
        ++pos;
    }
    dst[pos] = 0;
    return dst;
}

wchar_t* wcsncpy(wchar_t* dst, const wchar_t* src, size_t n)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

wchar_t* wcscat(wchar_t* dst, const wchar_t* src)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

const wchar_t* wcsstr(const wchar_t* text, const wchar_t* pattern)
{
    if (text == nullptr || pattern == nullptr || *pattern == 0)
        return nullptr;
    for (; *text != 0; ++text) {
        const wchar_t* t = text;
        const wchar_t* p = pattern;
        while (*p != 0 && *t == *p) {
            ++t;
            ++p;
        }
        if (*p == 0)
            return text;
    }
    return nullptr;
}

wchar_t* wcsstr(wchar_t* text, const wchar_t* pattern)
{
    return const_cast<wchar_t*>(wcsstr(static_cast<const wchar_t*>(text), pattern));
}

const wchar_t* wcschr(const wchar_t* s, wchar_t c)
{
    if (s == nullptr || c == 0)
        return nullptr;
    for (; *s != 0; ++s) {
        if (*s == c)
            return s;
    }
    return nullptr;
}

wchar_t* wcschr(wchar_t* s, wchar_t c)
{
    return const_cast<wchar_t*>(wcschr(static_cast<const wchar_t*>(s), c));
}

const wchar_t* wcsrchr(const wchar_t* s, wchar_t c)
{
    if (s == nullptr)
        return nullptr;
    const wchar_t* found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (*s == 0)
            break;
    }
    return found;
}

wchar_t* wcsrchr(wchar_t* s, wchar_t c)
{
    return const_cast<wchar_t*>(wcsrchr(static_cast<const wchar_t*>(s), c));
}

wchar_t* wmemset(wchar_t* p, wchar_t c, size_t n)
{
    if (p == nullptr)
        return p;
    for (size_t i = 0; i < n; ++i)
        p[i] = c;
    return p;
}

wchar_t* wmemcpy(wchar_t* dst, const wchar_t* src, size_t n)
{
    if (dst == nullptr || src == nullptr || n == 0)
        return dst;
    std::memcpy(dst, src, n * sizeof(wchar_t));
    return dst;
}

wchar_t* wmemmove(wchar_t* dst, const wchar_t* src, size_t n)
{
    if (dst == nullptr || src == nullptr || n == 0)
        return dst;
    std::memmove(dst, src, n * sizeof(wchar_t));
    return dst;
}

int iswdigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
int iswxdigit(wchar_t c) { return hexValue(c) >= 0; }
int iswalpha(wchar_t c) { return iswlower(c) || iswupper(c); }
int iswalphanum(wchar_t c) { return iswalpha(c) || iswdigit(c); }
int iswlower(wchar_t c) { return c >= L'a' && c <= L'z'; }
int iswupper(wchar_t c) { return c >= L'A' && c <= L'Z'; }
int iswspace(wchar_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

int iswpunct(wchar_t c)
{
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 95) || (c >= 123 && c <= 126);
}

wchar_t towupper(wchar_t c) { return iswlower(c) ? c - L'a' + L'A' : c; }
wchar_t towlower(wchar_t c) { return iswupper(c) ? c - L'A' + L'a' : c; }

long wcstol(const wchar_t* s, wchar_t** end, int base)
{
    if (s == nullptr) {
        if (end != nullptr)
            *end = nullptr;
        return 0;
    }
    const wchar_t* p = s;
    const bool negative = *p == L'-';
    if (negative)
        ++p;
    if (base <= 0) {
        if (p[0] == L'0' && p[1] == L'x') {
            base = 16;
            p += 2;
        } else if (p[0] == L'0') {
            base = 8;
            ++p;
        } else {
            base = 10;
        }
    }
    // Arithmetic as wide as long (64 bits here), wrapping instead of overflowing, so that every
    // long and unsigned long the core writes reads back unchanged; _wtoi keeps the low 32 bits.
    uint64_t value = 0;
    for (;; ++p) {
        const int digit = hexValue(*p);
        if (digit < 0 || digit >= base)
            break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    if (end != nullptr)
        *end = const_cast<wchar_t*>(p);
    if (negative)
        value = 0u - value;
    return static_cast<long>(value);
}

double wcstod(const wchar_t* s, wchar_t** end)
{
    if (s == nullptr) {
        if (end != nullptr)
            *end = nullptr;
        return 0.0;
    }
    const wchar_t* p = s;
    while (*p == L' ' || *p == L'\t')
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    // Extended precision throughout, so integer parts beyond 32 bits stay exact up to 64 bits.
    long double value = 0.0L;
    bool anyDigit = false;
    for (; iswdigit(*p); ++p) {
        value = value * 10.0L + (*p - L'0');
        anyDigit = true;
    }
    if (*p == L'.') {
        ++p;
        long double factor = 0.1L;
        for (; iswdigit(*p); ++p) {
            value += (*p - L'0') * factor;
            factor *= 0.1L;
            anyDigit = true;
        }
    }
    if (!anyDigit) {
        if (end != nullptr)
            *end = const_cast<wchar_t*>(p);
        return 0.0;
    }
    if (*p == L'e' || *p == L'E') {
        ++p;
        bool negativeExp = false;
        if (*p == L'+' || *p == L'-') {
            negativeExp = *p == L'-';
            ++p;
        }
        if (!iswdigit(*p)) {
            if (end != nullptr)
                *end = const_cast<wchar_t*>(p);
            return static_cast<double>(negative ? -value : value);
        }
        int exponent = 0;
        for (; iswdigit(*p); ++p) {
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - L'0');
        }
        const long double step = negativeExp ? 0.1L : 10.0L;
        // Past about 5,000 steps the value is already zero or infinite.
        for (int i = 0; i < exponent && i < 6000; ++i)
            value *= step;
    }
    if (end != nullptr)
        *end = const_cast<wchar_t*>(p);
    return static_cast<double>(negative ? -value : value);
}

int _wtoi(const wchar_t* s) { return static_cast<int>(wcstol(s, nullptr, 10)); }
long _wtol(const wchar_t* s) { return wcstol(s, nullptr, 10); }
double _wtof(const wchar_t* s) { return wcstod(s, nullptr); }

} // namespace Support

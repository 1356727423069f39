// The formatted-output engine and its front ends.

#include "core/support/WideChar.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <unistd.h>

namespace Support {

namespace {

const wchar_t blanks[16] = {L' ', L' ', L' ', L' ', L' ', L' ', L' ', L' ',
                            L' ', L' ', L' ', L' ', L' ', L' ', L' ', L' '};
const wchar_t zeroes[16] = {L'0', L'0', L'0', L'0', L'0', L'0', L'0', L'0',
                            L'0', L'0', L'0', L'0', L'0', L'0', L'0', L'0'};
const wchar_t kLowerDigits[] = L"0123456789abcdef";
const wchar_t kUpperDigits[] = L"0123456789ABCDEF";
const wchar_t kNullText[] = L"(null)";

// Largest fraction a double can carry in fixed notation; further digits are always zero.
constexpr int kMaxFractionDigits = 1100;
// Integer digits of the largest double, sign, point and fraction.
constexpr int kFloatBuffer = 320 + kMaxFractionDigits;

// Width and precision are read with a ceiling so that a silly format cannot overflow them.
constexpr long long kFieldLimit = INT_MAX;

struct Args {
    va_list ap;
};

class Emitter {
public:
    Emitter(FioOutputRoutine routine, intptr_t arg) : m_routine(routine), m_arg(arg) {}

    bool Put(const wchar_t* chars, long long count)
    {
        while (count > 0) {
            const int piece = count > INT_MAX ? INT_MAX : static_cast<int>(count);
            if (m_routine(chars, piece, m_arg) != 0)
                return false;
            chars += piece;
            count -= piece;
        }
        return true;
    }

    // Fill runs go out in pieces of at most 16 characters from the fill tables.
    bool Pad(const wchar_t* table, long long count)
    {
        while (count > 0) {
            const int piece = count > 16 ? 16 : static_cast<int>(count);
            if (m_routine(table, piece, m_arg) != 0)
                return false;
            count -= piece;
        }
        return true;
    }

    // Widens ASCII digits in small pieces, so a long number needs no wide buffer of its own.
    bool PutNarrow(const char* text, long long count)
    {
        wchar_t piece[64];
        while (count > 0) {
            const int n = count > 64 ? 64 : static_cast<int>(count);
            for (int i = 0; i < n; ++i)
                piece[i] = static_cast<unsigned char>(text[i]);
            if (m_routine(piece, n, m_arg) != 0)
                return false;
            text += n;
            count -= n;
        }
        return true;
    }

private:
    FioOutputRoutine m_routine;
    intptr_t m_arg;
};

enum class Size { Default, Short, Long, LongLong };

long long readDecimal(const wchar_t*& p)
{
    long long value = 0;
    while (*p >= L'0' && *p <= L'9') {
        value = value * 10 + (*p - L'0');
        if (value > kFieldLimit)
            value = kFieldLimit;
        ++p;
    }
    return value;
}

// Digits of value in the given base (at least one), written backwards from end; returns the first.
wchar_t* toDigits(unsigned long long value, unsigned base, const wchar_t* digits, wchar_t* end)
{
    wchar_t* p = end;
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

} // namespace

int fioFormatV(const wchar_t* format, va_list args, FioOutputRoutine output, intptr_t arg)
{
    if (format == nullptr || output == nullptr)
        return -1;
    Args a;
    va_copy(a.ap, args);
    Emitter out(output, arg);
    long long count = 0;
    const wchar_t* p = format;
    bool failed = false;

    for (;;) {
        const wchar_t* run = p;
        while (*p != 0 && *p != L'%')
            ++p;
        if (p > run) {
            if (!out.Put(run, p - run)) {
                failed = true;
                break;
            }
            count += p - run;
        }
        if (*p == 0)
            break;
        ++p; // the '%'

        bool leftAdjust = false;
        bool zeroFill = false;
        bool alternate = false;
        wchar_t sign = 0;
        long long width = 0;
        long long precision = -1;
        Size size = Size::Default;

        for (;;) {
            const wchar_t c = *p;
            if (c == L'-') {
                leftAdjust = true;
                ++p;
            } else if (c == L'+') {
                sign = L'+';
                ++p;
            } else if (c == L' ') {
                if (sign == 0)
                    sign = L' ';
                ++p;
            } else if (c == L'#') {
                alternate = true;
                ++p;
            } else if (c == L'0') {
                zeroFill = true;
                ++p;
            } else if (c >= L'1' && c <= L'9') {
                width = readDecimal(p);
            } else if (c == L'*') {
                const long long w = va_arg(a.ap, int);
                if (w < 0) {
                    leftAdjust = true;
                    width = -w;
                } else {
                    width = w;
                }
                ++p;
            } else if (c == L'.') {
                ++p;
                if (*p == L'*') {
                    const int v = va_arg(a.ap, int);
                    precision = v < 0 ? -1 : v;
                    ++p;
                } else {
                    precision = readDecimal(p);
                }
            } else if (c == L'h') {
                size = Size::Short;
                ++p;
            } else if (c == L'l') {
                ++p;
                if (*p == L'l') {
                    size = Size::LongLong;
                    ++p;
                } else {
                    size = Size::Long;
                }
            } else if (c == L'L') {
                ++p;
            } else {
                break;
            }
        }

        const wchar_t conv = *p;
        if (conv == 0)
            break;
        ++p;

        // What the field shows: either wide text (digits or a string) or narrow digits of %f.
        wchar_t numberBuffer[72];
        wchar_t* const numberEnd = numberBuffer + 72;
        wchar_t oneChar[1];
        const wchar_t* text = nullptr;
        long long length = 0;
        char floatBuffer[kFloatBuffer];
        const char* narrowText = nullptr;
        long long trailingZeros = 0; // fraction digits beyond what a double can carry
        const wchar_t* prefix = nullptr;
        bool integerPrecision = false;

        switch (conv) {
        case L'd':
        case L'i':
        case L'D': {
            long long value;
            if (size == Size::LongLong)
                value = va_arg(a.ap, long long);
            else if (size == Size::Long || conv == L'D')
                value = static_cast<int32_t>(va_arg(a.ap, long));
            else if (size == Size::Short)
                value = static_cast<short>(va_arg(a.ap, int));
            else
                value = va_arg(a.ap, int);
            unsigned long long magnitude = static_cast<unsigned long long>(value);
            if (value < 0) {
                sign = L'-';
                magnitude = 0ull - magnitude;
            }
            text = toDigits(magnitude, 10, kLowerDigits, numberEnd);
            length = numberEnd - text;
            integerPrecision = true;
            break;
        }
        case L'u':
        case L'U':
        case L'o':
        case L'O':
        case L'x':
        case L'X': {
            unsigned long long value;
            if (size == Size::LongLong)
                value = va_arg(a.ap, unsigned long long);
            else if (size == Size::Long || conv == L'U' || conv == L'O')
                value = static_cast<uint32_t>(va_arg(a.ap, unsigned long));
            else if (size == Size::Short)
                value = static_cast<unsigned short>(va_arg(a.ap, unsigned int));
            else
                value = va_arg(a.ap, unsigned int);
            sign = 0;
            if (conv == L'o' || conv == L'O') {
                wchar_t* first = toDigits(value, 8, kLowerDigits, numberEnd);
                if (alternate && (first == numberEnd || *first != L'0'))
                    *--first = L'0';
                text = first;
            } else if (conv == L'x' || conv == L'X') {
                text = toDigits(value, 16, conv == L'x' ? kLowerDigits : kUpperDigits, numberEnd);
                if (alternate && value != 0)
                    prefix = conv == L'x' ? L"0x" : L"0X";
            } else {
                text = toDigits(value, 10, kLowerDigits, numberEnd);
            }
            length = numberEnd - text;
            integerPrecision = true;
            break;
        }
        case L'p': {
            const uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(a.ap, void*));
            sign = 0;
            text = toDigits(value, 16, kLowerDigits, numberEnd);
            length = numberEnd - text;
            prefix = L"0x";
            integerPrecision = true;
            break;
        }
        case L'c':
            oneChar[0] = static_cast<wchar_t>(va_arg(a.ap, int));
            text = oneChar;
            length = 1;
            sign = 0;
            break;
        case L's': {
            const wchar_t* s = va_arg(a.ap, const wchar_t*);
            if (s == nullptr)
                s = kNullText;
            // With a precision, read no further than it: the text need not be terminated.
            long long n = 0;
            while ((precision < 0 || n < precision) && s[n] != 0)
                ++n;
            text = s;
            length = n;
            sign = 0;
            break;
        }
        case L'f': {
            const double value = va_arg(a.ap, double);
            if (std::signbit(value) && !std::isnan(value))
                sign = L'-';
            const long long digits = precision < 0 ? 6 : precision;
            const int used = digits > kMaxFractionDigits ? kMaxFractionDigits : static_cast<int>(digits);
            const int n = std::snprintf(floatBuffer, sizeof(floatBuffer), "%.*f", used, std::fabs(value));
            narrowText = floatBuffer;
            length = n < 0 ? 0 : n;
            if (std::isfinite(value)) {
                trailingZeros = digits - used;
                length += trailingZeros;
            }
            break;
        }
        case L'n':
            if (size == Size::LongLong)
                *va_arg(a.ap, long long*) = count;
            else if (size == Size::Short)
                *va_arg(a.ap, short*) = static_cast<short>(count);
            else
                *va_arg(a.ap, int*) = static_cast<int>(count);
            continue;
        default:
            // '%' and any unknown conversion print themselves and take no argument.
            oneChar[0] = conv;
            text = oneChar;
            length = 1;
            sign = 0;
            break;
        }

        long long precisionDigits = 0;
        if (integerPrecision && precision >= 0) {
            // A precision asks for a minimum of digits and cancels the zero fill; 0 with
            // precision 0 shows no digits (the octal alternate form keeps its '0').
            zeroFill = false;
            if (precision == 0 && length == 1 && text[0] == L'0' && !(alternate && (conv == L'o' || conv == L'O')))
                length = 0;
            precisionDigits = precision;
        }

        long long fieldSize = length;
        if (sign != 0) {
            ++fieldSize;
            if (precisionDigits > 0)
                ++precisionDigits;
        } else if (prefix != nullptr) {
            fieldSize += 2;
        }
        const long long realSize = precisionDigits > fieldSize ? precisionDigits : fieldSize;

        bool ok = true;
        if (!leftAdjust && !zeroFill)
            ok = out.Pad(blanks, width - realSize);
        if (ok && sign != 0)
            ok = out.Put(&sign, 1);
        else if (ok && prefix != nullptr)
            ok = out.Put(prefix, 2);
        if (ok && !leftAdjust && zeroFill)
            ok = out.Pad(zeroes, width - realSize);
        if (ok)
            ok = out.Pad(zeroes, precisionDigits - fieldSize);
        if (ok) {
            if (narrowText != nullptr)
                ok = out.PutNarrow(narrowText, length - trailingZeros) && out.Pad(zeroes, trailingZeros);
            else
                ok = out.Put(text, length);
        }
        if (ok && leftAdjust)
            ok = out.Pad(blanks, width - realSize);
        if (!ok) {
            failed = true;
            break;
        }
        count += width > realSize ? width : realSize;
    }

    va_end(a.ap);
    if (failed)
        return -1;
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

int printbuf(const wchar_t* chars, int count, intptr_t fd)
{
    if (count <= 0)
        return 0;
    char small[256];
    std::unique_ptr<char[]> large;
    char* bytes = small;
    if (count > static_cast<int>(sizeof(small))) {
        large.reset(new (std::nothrow) char[count]);
        if (!large)
            return 1;
        bytes = large.get();
    }
    int prepared = 0;
    for (int i = 0; i < count; ++i) {
        if (chars[i] >= 0 && chars[i] < 256)
            bytes[prepared++] = static_cast<char>(chars[i]);
    }
    if (prepared == 0)
        return 0;
    const ssize_t written = ::write(static_cast<int>(fd), bytes, static_cast<size_t>(prepared));
    return written == prepared ? 0 : 1;
}

int putbuf(const wchar_t* chars, int count, intptr_t cursor)
{
    // Copies what fits; the caller learns of the rest from the engine's count.
    PutBufCursor* c = reinterpret_cast<PutBufCursor*>(cursor);
    const long long room = c->end - c->pos;
    const long long n = count < room ? count : room;
    for (long long i = 0; i < n; ++i)
        c->pos[i] = chars[i];
    c->pos += n;
    return 0;
}

int vwprintf(const wchar_t* format, va_list args)
{
    if (format == nullptr)
        return -1;
    return fioFormatV(format, args, printbuf, 1);
}

int wprintf(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vwprintf(format, args);
    va_end(args);
    return n;
}

int vswprintf(wchar_t* buffer, int size, const wchar_t* format, va_list args)
{
    if (buffer == nullptr || format == nullptr || size <= 0)
        return -1;
    PutBufCursor cursor{buffer, buffer + (size - 1)};
    const int n = fioFormatV(format, args, putbuf, reinterpret_cast<intptr_t>(&cursor));
    *cursor.pos = 0;
    if (n < 0 || n > size - 1)
        return -1;
    return n;
}

int swprintf(wchar_t* buffer, int size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vswprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

size_t wcsftime(wchar_t* buffer, size_t size, const wchar_t* format, const struct tm* time)
{
    const size_t formatLength = wcslen(format);
    if (formatLength == 0 || buffer == nullptr || time == nullptr)
        return 0;
    std::unique_ptr<char[]> narrowFormat(new (std::nothrow) char[formatLength + 1]);
    if (!narrowFormat)
        return 0;
    for (size_t i = 0; i < formatLength; ++i)
        narrowFormat[i] = static_cast<char>(format[i] & 0xFF);
    narrowFormat[formatLength] = 0;
    if (size == 0)
        return 0;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[size]);
    if (!bytes)
        return 0;
    const size_t n = std::strftime(bytes.get(), size, narrowFormat.get(), time);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<unsigned char>(bytes[i]);
    if (n < size)
        buffer[n] = 0;
    return n;
}

} // namespace Support

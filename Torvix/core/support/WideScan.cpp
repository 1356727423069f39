// The formatted-input engine and its front end.

#include "core/support/WideChar.h"

#include <climits>

namespace Support {

namespace {

struct Args {
    va_list ap;
};

enum class Size { Default, Short, Long, LongLong };

// The input with one character read ahead.
class Input {
public:
    Input(FioInputRoutine routine, intptr_t arg) : m_routine(routine), m_arg(arg) { m_ch = m_routine(m_arg); }

    int Current() const { return m_ch; }
    bool Ended() const { return m_ch == -1; }
    long long Consumed() const { return m_consumed; }

    void Consume()
    {
        if (m_ch == -1)
            return;
        ++m_consumed;
        m_ch = m_routine(m_arg);
    }

private:
    FioInputRoutine m_routine;
    intptr_t m_arg;
    int m_ch;
    long long m_consumed = 0;
};

bool isInputSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

void skipSpace(Input& in)
{
    while (isInputSpace(in.Current()))
        in.Consume();
}

// base 0: taken from the prefix. Reads at most limit characters.
bool scanNum(Input& in, int base, long long limit, unsigned long long& result)
{
    long long n = 0;
    bool negative = false;
    if (n < limit && (in.Current() == '+' || in.Current() == '-')) {
        negative = in.Current() == '-';
        in.Consume();
        ++n;
    }
    if (n < limit && in.Current() == '0') {
        in.Consume();
        ++n;
        if ((base == 16 || base == 0) && n < limit && (in.Current() == 'x' || in.Current() == 'X')) {
            in.Consume();
            ++n;
            base = 16;
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    unsigned long long value = 0;
    while (n < limit) {
        const int d = digitValue(in.Current());
        if (d < 0 || d >= base)
            break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        in.Consume();
        ++n;
    }
    if (n == 0)
        return false;
    result = negative ? 0ull - value : value;
    return true;
}

void storeInteger(Args& a, Size size, unsigned long long value)
{
    if (size == Size::LongLong)
        *va_arg(a.ap, long long*) = static_cast<long long>(value);
    else if (size == Size::Short)
        *va_arg(a.ap, short*) = static_cast<short>(value);
    else
        *va_arg(a.ap, int*) = static_cast<int>(value);
}

bool scanChar(Input& in, long long width, wchar_t* dst)
{
    long long n = 0;
    while (n < width && !in.Ended()) {
        if (dst != nullptr)
            dst[n] = static_cast<wchar_t>(in.Current());
        in.Consume();
        ++n;
    }
    return n > 0;
}

bool scanString(Input& in, long long width, wchar_t* dst)
{
    long long n = 0;
    while (n < width && !in.Ended() && !isInputSpace(in.Current())) {
        if (dst != nullptr)
            dst[n] = static_cast<wchar_t>(in.Current());
        in.Consume();
        ++n;
    }
    if (n == 0)
        return false;
    if (dst != nullptr)
        dst[n] = 0;
    return true;
}

// The set is a table over the codes 0 to 127; any other character is outside the set (and so
// inside a negated set), and never indexes the table.
bool parseCharSet(const wchar_t*& f, bool table[128], bool& negate)
{
    negate = false;
    if (*f == L'^') {
        negate = true;
        ++f;
    }
    wchar_t previous = -1;
    auto add = [&](wchar_t c) {
        if (c >= 0 && c < 128)
            table[c] = true;
        previous = c;
    };
    if (*f == L']' || *f == L'-') {
        add(*f);
        ++f;
    }
    while (*f != 0 && *f != L']') {
        if (*f == L'-' && previous >= 0 && f[1] != 0 && f[1] != L']' && previous < f[1]) {
            const wchar_t last = f[1];
            for (wchar_t c = previous; c <= last && c < 128; ++c)
                table[c] = true;
            previous = last;
            f += 2;
            continue;
        }
        add(*f);
        ++f;
    }
    if (*f != L']')
        return false;
    ++f;
    return true;
}

bool scanCharSet(Input& in, long long width, const bool table[128], bool negate, wchar_t* dst)
{
    long long n = 0;
    while (n < width && !in.Ended()) {
        const int c = in.Current();
        const bool member = (c >= 0 && c < 128 && table[c]) != negate;
        if (!member)
            break;
        if (dst != nullptr)
            dst[n] = static_cast<wchar_t>(c);
        in.Consume();
        ++n;
    }
    if (n == 0)
        return false;
    if (dst != nullptr)
        dst[n] = 0;
    return true;
}

enum class FieldResult { Failed, Done, Assigned };

// Runs one conversion; f points just past the '%' and is left after the conversion.
FieldResult scanField(const wchar_t*& f, Input& in, Args& a)
{
    bool suppress = false;
    if (*f == L'*') {
        suppress = true;
        ++f;
    }
    long long width = -1;
    if (*f >= L'0' && *f <= L'9') {
        width = 0;
        while (*f >= L'0' && *f <= L'9') {
            width = width * 10 + (*f - L'0');
            if (width > INT_MAX)
                width = INT_MAX;
            ++f;
        }
        if (width == 0)
            width = -1;
    }
    Size size = Size::Default;
    if (*f == L'h') {
        size = Size::Short;
        ++f;
    } else if (*f == L'l') {
        ++f;
        size = Size::Long;
        if (*f == L'l') {
            size = Size::LongLong;
            ++f;
        }
    } else if (*f == L'L') {
        size = Size::Long;
        ++f;
    }
    const wchar_t conv = *f;
    if (conv == 0)
        return FieldResult::Failed;
    ++f;
    const long long limit = width < 0 ? LLONG_MAX : width;

    switch (conv) {
    case L'c': {
        wchar_t* dst = suppress ? nullptr : va_arg(a.ap, wchar_t*);
        if (!scanChar(in, width < 0 ? 1 : width, dst))
            return FieldResult::Failed;
        break;
    }
    case L's': {
        wchar_t* dst = suppress ? nullptr : va_arg(a.ap, wchar_t*);
        if (!scanString(in, limit, dst))
            return FieldResult::Failed;
        break;
    }
    case L'[': {
        bool table[128] = {};
        bool negate = false;
        if (!parseCharSet(f, table, negate))
            return FieldResult::Failed;
        wchar_t* dst = suppress ? nullptr : va_arg(a.ap, wchar_t*);
        if (!scanCharSet(in, limit, table, negate, dst))
            return FieldResult::Failed;
        break;
    }
    case L'd':
    case L'u':
    case L'i':
    case L'o':
    case L'x':
    case L'X':
    case L'p': {
        const int base = conv == L'i' ? 0 : conv == L'o' ? 8 : (conv == L'd' || conv == L'u') ? 10 : 16;
        unsigned long long value = 0;
        if (!scanNum(in, base, limit, value))
            return FieldResult::Failed;
        if (!suppress)
            storeInteger(a, size, value);
        break;
    }
    case L'n':
        if (!suppress)
            storeInteger(a, size, static_cast<unsigned long long>(in.Consumed()));
        return FieldResult::Done;
    default:
        return FieldResult::Failed;
    }
    return suppress ? FieldResult::Done : FieldResult::Assigned;
}

// The conversion character of the field that starts at f (just past the '%').
wchar_t peekConversion(const wchar_t* f)
{
    if (*f == L'*')
        ++f;
    while (*f >= L'0' && *f <= L'9')
        ++f;
    while (*f == L'h' || *f == L'l' || *f == L'L')
        ++f;
    return *f;
}

} // namespace

int fioScanV(const wchar_t* format, FioInputRoutine input, intptr_t arg, int* unget, va_list args)
{
    if (format == nullptr || input == nullptr)
        return -1;
    Args a;
    va_copy(a.ap, args);
    Input in(input, arg);
    int assigned = 0;
    const wchar_t* f = format;

    while (*f != 0) {
        const wchar_t fc = *f;
        if (fc == L' ' || fc == L'\t' || fc == L'\n') {
            skipSpace(in);
            ++f;
            continue;
        }
        if (fc == L'%' && f[1] == L'%') {
            if (in.Current() != '%')
                break;
            in.Consume();
            f += 2;
            continue;
        }
        if (fc == L'%') {
            ++f;
            const wchar_t conv = peekConversion(f);
            if (conv == 0)
                break;
            const bool countOnly = conv == L'n';
            if (conv != L'c' && conv != L'[' && !countOnly)
                skipSpace(in);
            if (in.Ended() && !countOnly)
                break;
            const FieldResult r = scanField(f, in, a);
            if (r == FieldResult::Failed)
                break;
            if (r == FieldResult::Assigned)
                ++assigned;
            continue;
        }
        if (in.Current() != fc)
            break;
        in.Consume();
        ++f;
    }

    va_end(a.ap);
    if (unget != nullptr)
        *unget = in.Current();
    if (assigned == 0 && in.Ended())
        return -1;
    return assigned;
}

int getbuf(intptr_t cursor)
{
    const wchar_t** c = reinterpret_cast<const wchar_t**>(cursor);
    if (**c == 0)
        return -1;
    return *(*c)++;
}

int swscanf(const wchar_t* text, const wchar_t* format, ...)
{
    if (text == nullptr || format == nullptr)
        return -1;
    const wchar_t* cursor = text;
    va_list args;
    va_start(args, format);
    const int n = fioScanV(format, getbuf, reinterpret_cast<intptr_t>(&cursor), nullptr, args);
    va_end(args);
    return n;
}

} // namespace Support

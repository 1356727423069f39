/*
 * Checks the wide-character functions of Support: formatted output, formatted input,
 * text-to-number conversion, string and memory helpers, classification and time formatting. Most
 * tests push literal inputs through a function and compare the result, the stored values and the
 * position where it stopped. For formatted output, rows marked as portable also run through the C
 * library's narrow printf, so the expected text itself is confirmed. The formatting and scanning
 * engines are also driven directly through callbacks that get their state as an intptr_t, which
 * exposes chunk sizes, failures and read-ahead. The expectations take wchar_t as 32 bits and long
 * as 64 bits, and many buffers are prefilled so that a stray write shows.
 */
#include "core/support/WideChar.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Formats through the va_list entry point and returns the text. 2048 elements hold the longest
// result requested here, the 1202 characters of "%.1200f", with its terminator.
std::wstring Fmt(const wchar_t* format, ...)
{
    wchar_t buffer[2048];
    va_list args;
    va_start(args, format);
    const int n = Support::vswprintf(buffer, 2048, format, args);
    va_end(args);
    EXPECT_GE(n, 0) << "format did not fit";
    return buffer;
}

// Copies each char by value without decoding, so it suits ASCII text; where char is signed, a byte
// above 127 would turn into a negative wide character.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Keeps the low byte of each character. The formats in the output table are ASCII and survive
// exactly; elsewhere the result is just a trace label, where a lost high byte does no harm.
std::string Narrow(const wchar_t* s)
{
    std::string out;
    for (; *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

// Selects the C type in which a row's value is passed. A variadic callee reads its arguments as
// the format dictates, so a row's kind has to agree with its format; None passes no argument at
// all.
enum class Kind { Int, UInt, LongLong, ULongLong, Double, Str, Ptr, None };

// One row of the output table. The kind decides which value member is read: integer for the
// integer and pointer kinds, real for Double, text for Str; the others are placeholders.
struct OutputCase {
    const wchar_t* format;
    Kind kind;
    long long integer;
    double real;
    const char* text;
    const wchar_t* expected;
    // When false, the row never reaches the C library. This matters for formats the two sides read
    // differently, such as "%ls", which would make narrow printf treat the narrow text as wide.
    bool sameAsLibc; // the C library's narrow printf writes the same
};

// Casts the stored value to the row's type before the variadic call, because no conversion to the
// callee's expected type happens after that.
std::wstring FormatWide(const OutputCase& c)
{
    // The widened copy lives in a local so that its c_str() pointer stays valid during the call. A
    // null text is not widened, since constructing a std::string from null is undefined; the Str
    // case passes a null pointer on instead.
    const std::wstring wideText = c.text ? Widen(c.text) : std::wstring();
    switch (c.kind) {
    case Kind::Int: return Fmt(c.format, static_cast<int>(c.integer));
    case Kind::UInt: return Fmt(c.format, static_cast<unsigned>(c.integer));
    case Kind::LongLong: return Fmt(c.format, c.integer);
    case Kind::ULongLong: return Fmt(c.format, static_cast<unsigned long long>(c.integer));
    case Kind::Double: return Fmt(c.format, c.real);
    case Kind::Str: return Fmt(c.format, c.text ? wideText.c_str() : nullptr);
    case Kind::Ptr: return Fmt(c.format, reinterpret_cast<void*>(static_cast<intptr_t>(c.integer)));
    case Kind::None: return Fmt(c.format);
    }
    // Every enumerator returns above, so this is reached only with a value outside the
    // enumeration.
    return {};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The narrow counterpart of FormatWide: same value and same casts, but a narrowed format and the
// unwidened text. The format comes from the table at run time, hence the silenced format warnings
// around it.
std::wstring FormatLibc(const OutputCase& c)
{
    std::vector<char> out(4096);
    const std::string f = Narrow(c.format);
    switch (c.kind) {
    case Kind::Int: std::snprintf(out.data(), out.size(), f.c_str(), static_cast<int>(c.integer)); break;
    case Kind::UInt: std::snprintf(out.data(), out.size(), f.c_str(), static_cast<unsigned>(c.integer)); break;
    case Kind::LongLong: std::snprintf(out.data(), out.size(), f.c_str(), c.integer); break;
    case Kind::ULongLong:
        std::snprintf(out.data(), out.size(), f.c_str(), static_cast<unsigned long long>(c.integer));
        break;
    case Kind::Double: std::snprintf(out.data(), out.size(), f.c_str(), c.real); break;
    case Kind::Str: std::snprintf(out.data(), out.size(), f.c_str(), c.text); break;
    case Kind::Ptr:
        std::snprintf(out.data(), out.size(), f.c_str(), reinterpret_cast<void*>(static_cast<intptr_t>(c.integer)));
        break;
    case Kind::None: std::snprintf(out.data(), out.size(), f.c_str()); break;
    }
    return Widen(out.data());
}
#pragma GCC diagnostic pop

// Some rows follow from arithmetic. In "%08.3d" the precision cancels zero fill, so 42 becomes 042
// after five spaces. In "%#.4x" the prefix uses two of the four positions, leaving 0xff rather
// than 0x00ff. A single 'l' takes 32 bits, so 0x100000005 prints as 5. Ties in "%.0f" go to the
// even digit, giving 2 for 2.5 and 4 for 3.5, while 2.675 is stored slightly below its decimal
// value and rounds to 2.67. A new row needs a kind matching its format.
const OutputCase kOutputCases[] = {
    // widths, flags and signs
    {L"%-5d|", Kind::Int, 42, 0, nullptr, L"42   |", true},
    {L"%05d", Kind::Int, -42, 0, nullptr, L"-0042", true},
    {L"%+d", Kind::Int, 5, 0, nullptr, L"+5", true},
    {L"% d", Kind::Int, 5, 0, nullptr, L" 5", true},
    {L"%+ d", Kind::Int, 5, 0, nullptr, L"+5", true},
    {L"% +d", Kind::Int, 5, 0, nullptr, L"+5", true},
    {L"%+u", Kind::UInt, 5, 0, nullptr, L"5", true},
    {L"%-08d|", Kind::Int, 42, 0, nullptr, L"42      |", true},
    {L"%i", Kind::Int, INT_MIN, 0, nullptr, L"-2147483648", true},
    {L"%u", Kind::UInt, 4294967295LL, 0, nullptr, L"4294967295", true},
    // bases and the alternate form
    {L"%x", Kind::Int, 255, 0, nullptr, L"ff", true},
    {L"%#X", Kind::Int, 255, 0, nullptr, L"0XFF", true},
    {L"%#x", Kind::Int, 0, 0, nullptr, L"0", true},
    {L"%#o", Kind::Int, 8, 0, nullptr, L"010", true},
    {L"%#o", Kind::Int, 0, 0, nullptr, L"0", true},
    {L"%#06x", Kind::Int, 255, 0, nullptr, L"0x00ff", true},
    {L"%#8x|", Kind::Int, 255, 0, nullptr, L"    0xff|", true},
    {L"%#10o", Kind::Int, 8, 0, nullptr, L"       010", true},
    // precision of integers
    {L"%.3d", Kind::Int, 7, 0, nullptr, L"007", true},
    {L"%.0d", Kind::Int, 0, 0, nullptr, L"", true},
    {L"%5.0d|", Kind::Int, 0, 0, nullptr, L"     |", true},
    {L"%#.0o", Kind::Int, 0, 0, nullptr, L"0", true},
    {L"%.0x", Kind::Int, 0, 0, nullptr, L"", true},
    {L"%+.3d", Kind::Int, 7, 0, nullptr, L"+007", true},
    {L"%8.3d", Kind::Int, -7, 0, nullptr, L"    -007", true},
    {L"%08.3d", Kind::Int, 42, 0, nullptr, L"     042", true},
    {L"%-6.3d|", Kind::Int, 42, 0, nullptr, L"042   |", true},
    // the precision counts the hexadecimal prefix as part of the field
    {L"%#.4x", Kind::Int, 255, 0, nullptr, L"0xff", false},
    // sizes
    {L"%hd", Kind::Int, 65535, 0, nullptr, L"-1", true},
    {L"%hu", Kind::Int, 65536, 0, nullptr, L"0", true},
    {L"%lld", Kind::LongLong, LLONG_MIN, 0, nullptr, L"-9223372036854775808", true},
    {L"%llu", Kind::ULongLong, -1, 0, nullptr, L"18446744073709551615", true},
    {L"%llX", Kind::ULongLong, 0x123456789ABCDEFLL, 0, nullptr, L"123456789ABCDEF", true},
    {L"%ld", Kind::LongLong, 0x100000005LL, 0, nullptr, L"5", false},
    {L"%lx", Kind::LongLong, -1, 0, nullptr, L"ffffffff", false},
    {L"%D", Kind::Int, -3, 0, nullptr, L"-3", false},
    {L"%U", Kind::Int, -1, 0, nullptr, L"4294967295", false},
    {L"%O", Kind::Int, 8, 0, nullptr, L"10", false},
    {L"%Ld", Kind::Int, 12, 0, nullptr, L"12", false},
    // pointers
    {L"%p", Kind::Ptr, 0, 0, nullptr, L"0x0", false},
    {L"%p", Kind::Ptr, 0x1234abcd, 0, nullptr, L"0x1234abcd", true},
    {L"%12p|", Kind::Ptr, 0x1234abcd, 0, nullptr, L"  0x1234abcd|", true},
    {L"%-12p|", Kind::Ptr, 0xff, 0, nullptr, L"0xff        |", true},
    // characters and strings
    {L"%c", Kind::Int, 'A', 0, nullptr, L"A", true},
    {L"%3c|", Kind::Int, 'A', 0, nullptr, L"  A|", true},
    {L"%-3c|", Kind::Int, 'A', 0, nullptr, L"A  |", true},
    {L"%5s|", Kind::Str, 0, 0, "ab", L"   ab|", true},
    {L"%-5s|", Kind::Str, 0, 0, "ab", L"ab   |", true},
    {L"%ls", Kind::Str, 0, 0, "wide", L"wide", false},
    {L"%.2s", Kind::Str, 0, 0, "abc", L"ab", true},
    {L"%.5s|", Kind::Str, 0, 0, "ab", L"ab|", true},
    {L"%5.1s|", Kind::Str, 0, 0, "abc", L"    a|", true},
    {L"%+s", Kind::Str, 0, 0, "ab", L"ab", true},
    {L"%s", Kind::Str, 0, 0, nullptr, L"(null)", false},
    {L"%.3s", Kind::Str, 0, 0, nullptr, L"(nu", false},
    {L"%05s", Kind::Str, 0, 0, "ab", L"000ab", false},
    // fixed-point
    {L"%f", Kind::Double, 0, 1.5, nullptr, L"1.500000", true},
    {L"%3.2f", Kind::Double, 0, 1.0, nullptr, L"1.00", true},
    {L"%7.6f", Kind::Double, 0, 0.8, nullptr, L"0.800000", true},
    {L"%.0f", Kind::Double, 0, 2.5, nullptr, L"2", true},
    {L"%.0f", Kind::Double, 0, 3.5, nullptr, L"4", true},
    {L"%.2f", Kind::Double, 0, 2.675, nullptr, L"2.67", true},
    {L"%.3f", Kind::Double, 0, -0.0005, nullptr, L"-0.001", true},
    {L"%f", Kind::Double, 0, -0.0, nullptr, L"-0.000000", true},
    {L"%+.1f", Kind::Double, 0, 3.0, nullptr, L"+3.0", true},
    {L"% .1f", Kind::Double, 0, 3.0, nullptr, L" 3.0", true},
    {L"%08.2f", Kind::Double, 0, -1.5, nullptr, L"-0001.50", true},
    {L"%-8.2f|", Kind::Double, 0, 1.5, nullptr, L"1.50    |", true},
    {L"%10.3f|", Kind::Double, 0, -2.25, nullptr, L"    -2.250|", true},
    {L"%.1f", Kind::Double, 0, 1e20, nullptr, L"100000000000000000000.0", true},
    {L"%Lf", Kind::Double, 0, 0.25, nullptr, L"0.250000", false},
    // '%' and unknown conversions print themselves and take no argument
    {L"100%%", Kind::None, 0, 0, nullptr, L"100%", true},
    {L"%3%|", Kind::None, 0, 0, nullptr, L"  %|", false},
    {L"%b%d", Kind::Int, 7, 0, nullptr, L"b7", false},
    {L"%zu", Kind::Int, 7, 0, nullptr, L"zu", false},
    {L"abc%", Kind::None, 0, 0, nullptr, L"abc", false},
    {L"abc%-5", Kind::None, 0, 0, nullptr, L"abc", false},
    {L"", Kind::None, 0, 0, nullptr, L"", true},
};

} // namespace

TEST(WideFormat, ConversionsWidthsFlagsAndPrecisions)
{
    for (const OutputCase& c : kOutputCases) {
        // The rows share the same assertions, so the trace is what tells which format failed.
        SCOPED_TRACE(Narrow(c.format));
        EXPECT_EQ(FormatWide(c), c.expected);
        if (c.sameAsLibc) {
            // A failure here points at the expected text in the table or at the platform's printf,
            // not at Support.
            EXPECT_EQ(FormatLibc(c), c.expected) << "the C library disagrees";
        }
    }
}

// Covers widths and precisions taken from arguments, and conversions that store the count so far
// instead of printing.
TEST(WideFormat, StarArgumentsAndCountStores)
{
    EXPECT_EQ(Fmt(L"%*d|", 5, 42), L"   42|");
    // A negative width argument acts as the '-' flag with width 5, so the fill moves to the right.
    EXPECT_EQ(Fmt(L"%*d|", -5, 42), L"42   |");
    EXPECT_EQ(Fmt(L"%.*d", 3, 7), L"007");
    // A negative precision argument counts as no precision, so no zeros are added.
    EXPECT_EQ(Fmt(L"%.*d", -1, 7), L"7");
    EXPECT_EQ(Fmt(L"%*.*s|", 6, 2, L"abcdef"), L"    ab|");

    // The variables start at -1 so that a missing store is visible, and their types match the
    // sizes in the format, because a wider store would overrun them.
    int n = -1;
    short h = -1;
    long long ll = -1;
    // The counts grow with the output: 2 after "ab", 4 after "cd", and 9 once "%5d" has added five
    // characters. The stores themselves print nothing.
    EXPECT_EQ(Fmt(L"ab%ncd%hn%5d%lln", &n, &h, 1, &ll), L"abcd    1");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(ll, 9);

    // Text beyond the code points of one byte passes through unchanged.
    EXPECT_EQ(Fmt(L"\u00e9%s\u20ac%c", L"\U0001F600", 0x4E2D), L"\u00e9\U0001F600\u20ac\u4E2D");
}

// Guards against a digit limit in the fixed-point conversion, using a very long fraction, the
// smallest double and the largest magnitude.
TEST(WideFormat, LongFixedPointKeepsEveryDigit)
{
    const std::wstring s = Fmt(L"%.1200f", 1.0);
    // One digit, the point and 1200 decimals make 1202. This assertion is fatal because the substr
    // and search below rely on the length.
    ASSERT_EQ(s.size(), 1202u);
    EXPECT_EQ(s.substr(0, 2), L"1.");
    EXPECT_EQ(s.find_first_not_of(L'0', 2), std::wstring::npos);

    char narrow[1400];
    // The smallest double has 1074 decimals, so 1080 show its exact value followed by zeros. With
    // the leading "0." that is 1082 characters, which fit in the 1400 bytes.
    std::snprintf(narrow, sizeof(narrow), "%.1080f", 4.9e-324); // the smallest double
    EXPECT_EQ(Fmt(L"%.1080f", 4.9e-324), Widen(narrow));
    std::snprintf(narrow, sizeof(narrow), "%f", -1.7976931348623157e308);
    EXPECT_EQ(Fmt(L"%f", -1.7976931348623157e308), Widen(narrow));
}

namespace {

// State behind RecordingOutput: the length of each accepted chunk and the joined text. failAtCall
// is a zero-based call index, and the default -1 matches no call.
struct Recorder {
    std::vector<int> calls;
    std::wstring text;
    int failAtCall = -1;
};

// Output callback for the engine. Zero means accepted and nonzero asks the engine to stop; a
// refused chunk is left out of both the lengths and the text.
int RecordingOutput(const wchar_t* chars, int count, intptr_t arg)
{
    Recorder* r = reinterpret_cast<Recorder*>(arg);
    if (static_cast<int>(r->calls.size()) == r->failAtCall)
        return 1;
    r->calls.push_back(count);
    r->text.append(chars, static_cast<size_t>(count));
    return 0;
}

// Runs the engine without a buffer in between, so chunk boundaries stay visible. The recorder's
// address travels as the integer argument and must stay valid until the call returns.
int EngineFormat(Recorder& r, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = Support::fioFormatV(format, args, RecordingOutput, reinterpret_cast<intptr_t>(&r));
    va_end(args);
    return n;
}

} // namespace

TEST(WideFormat, EngineHandsOutRunsWholeAndFillInPiecesAndStopsOnFailure)
{
    Recorder r;
    EXPECT_EQ(EngineFormat(r, L"abc%40d|", 7), 44);
    // Width 40 with one digit needs 39 spaces, delivered as 16, 16 and 7. With "abc", the digit
    // and the bar, the lengths add up to the returned 44.
    EXPECT_EQ(r.calls, (std::vector<int>{3, 16, 16, 7, 1, 1}));
    EXPECT_EQ(r.text, L"abc" + std::wstring(39, L' ') + L"7|");

    Recorder failing;
    // Calls 0 and 1 deliver "head " and "1"; call 2 would deliver " tail " and is refused, so the
    // second number is never output.
    failing.failAtCall = 2;
    EXPECT_EQ(EngineFormat(failing, L"head %d tail %d", 1, 2), -1);
    EXPECT_EQ(failing.text, L"head 1"); // what went out before the failure stays
}

// The size argument counts the terminator, so at most size - 1 characters are kept, and text that
// does not fit gives -1 rather than the length it would have needed.
TEST(WideFormat, SwprintfTruncatesAndAlwaysTerminates)
{
    wchar_t buffer[16];
    // The marker character makes it possible to tell an untouched element from a written one.
    Support::wmemset(buffer, L'#', 16);
    EXPECT_EQ(Support::swprintf(buffer, 10, L"%s", L"0123456789abcdefghij"), -1);
    EXPECT_EQ(std::wstring(buffer), L"012345678");
    EXPECT_EQ(buffer[10], L'#');

    EXPECT_EQ(Support::swprintf(buffer, 10, L"%d", 123456789), 9); // exactly fits
    EXPECT_EQ(std::wstring(buffer), L"123456789");
    // Ten digits plus a terminator need 11 elements, so the last digit is dropped and the call
    // reports -1.
    EXPECT_EQ(Support::swprintf(buffer, 10, L"%d", 1234567890), -1);
    EXPECT_EQ(std::wstring(buffer), L"123456789");

    Support::wmemset(buffer, L'#', 16);
    // A size of zero or less leaves no room even for a terminator, so the buffer must stay
    // untouched.
    EXPECT_EQ(Support::swprintf(buffer, 0, L"x"), -1);
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(Support::swprintf(buffer, -3, L"x"), -1);
    EXPECT_EQ(buffer[0], L'#');
    // With size 1 only the terminator fits: the call fails but leaves an empty string.
    EXPECT_EQ(Support::swprintf(buffer, 1, L"x"), -1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(Support::swprintf(nullptr, 10, L"x"), -1);
    EXPECT_EQ(Support::swprintf(buffer, 10, nullptr), -1);
}

namespace {

// Reads until end of file or an error. On a pipe, end of file comes only after every write
// descriptor is closed; otherwise the read would block forever.
std::string ReadAll(int fd)
{
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0)
        out.append(chunk, static_cast<size_t>(n));
    return out;
}

} // namespace

// Temporarily points descriptor 1 at a pipe to capture the raw bytes that wprintf writes.
TEST(WideFormat, PrintToStandardOutputKeepsOneByteCharacters)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Text still buffered in stdio has to leave before descriptor 1 is redirected, or a later
    // flush could send it into the pipe.
    std::fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[1], 1), 1);
    const int written = Support::wprintf(L"a\u00e9\u20acb %d\n", 42);
    const int nullFormat = Support::wprintf(nullptr);
    // Restoring descriptor 1 also drops the pipe's write end held there. Together with the close
    // below, this lets ReadAll see end of file. It comes before the assertions so that their
    // messages reach the real output.
    dup2(saved, 1);
    close(fds[1]);
    const std::string bytes = ReadAll(fds[0]);
    close(fds[0]);

    EXPECT_EQ(written, 8); // the engine's count includes the dropped character
    EXPECT_EQ(nullFormat, -1);
    // The 8 counted characters become 7 bytes, since U+20AC does not fit in one. The literal is
    // split because "\xE9b" would read the b as another hexadecimal digit.
    EXPECT_EQ(bytes, "a\xE9" "b 42\n");

    // Standard output that accepts nothing makes the print fail.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], 1), 1); // a read end refuses writes
    const int refused = Support::wprintf(L"lost\n");
    dup2(saved, 1);
    // The saved descriptor is released only here because both redirections need it to restore
    // standard output.
    close(saved);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(refused, -1);

    const wchar_t nothingToWrite[] = {0x20AC, 0x1F600};
    EXPECT_EQ(Support::printbuf(nothingToWrite, 2, -1), 0); // every character dropped: no write
    // 'x' fits in one byte, so a write is attempted on the invalid descriptor and its failure
    // shows in the result.
    EXPECT_NE(Support::printbuf(L"x", 1, -1), 0);
}

// ---- formatted input ----

TEST(WideScan, DateLikeFieldsAndEndOfInput)
{
    wchar_t day[8] = {}, month[8] = {};
    int date = 0, year = 0;
    // The result counts stored fields. A blank in the format skips white space, the widths bound
    // each field, and "06" is read as decimal 6.
    EXPECT_EQ(Support::swscanf(L"Sun, 06 Nov 1994", L"%3ls, %2d %3ls %4d", day, &date, month, &year), 4);
    EXPECT_EQ(std::wstring(day), L"Sun");
    EXPECT_EQ(date, 6);
    EXPECT_EQ(std::wstring(month), L"Nov");
    EXPECT_EQ(year, 1994);

    int v = 99;
    // Input that ends before anything is stored gives -1, even after skipped blanks, whereas the
    // mismatch with "abc" below gives 0.
    EXPECT_EQ(Support::swscanf(L"", L"%d", &v), -1);
    EXPECT_EQ(Support::swscanf(L"   ", L"%d", &v), -1);
    EXPECT_EQ(v, 99);
    // A lone sign is accepted as a number with value 0 and counts as an assignment.
    EXPECT_EQ(Support::swscanf(L"-", L"%d", &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Support::swscanf(L"abc", L"%d", &v), 0);
    EXPECT_EQ(Support::swscanf(nullptr, L"%d", &v), -1);
    EXPECT_EQ(Support::swscanf(L"1", nullptr), -1);
}

namespace {

// One integer scan. For rows expected to fail, value is the -1 that the target held beforehand,
// which shows that nothing was stored.
struct IntScanCase {
    const wchar_t* text;
    const wchar_t* format;
    int result;
    long long value;
};

} // namespace

TEST(WideScan, IntegerConversions)
{
    // The prefix rules depend on the conversion: "%i" picks the base from the text, so "017" is
    // 15; "%x" accepts a prefix and reads a bare "0x" as 0; "%d" stops at the x of "0x10" and
    // stores 0. A sign uses up width, so "%3d" takes "-12" from "-12345".
    const IntScanCase cases[] = {
        {L"42", L"%d", 1, 42},
        {L"  \t\r\n\v\f-42", L"%d", 1, -42},
        {L"+7", L"%u", 1, 7},
        {L"0x1f", L"%i", 1, 31},
        {L"0X1F", L"%i", 1, 31},
        {L"017", L"%i", 1, 15},
        {L"0", L"%i", 1, 0},
        {L"-12", L"%i", 1, -12},
        {L"17", L"%o", 1, 15},
        {L"0X1f", L"%x", 1, 31},
        {L"ff", L"%X", 1, 255},
        {L"0x", L"%x", 1, 0},
        {L"0x10", L"%d", 1, 0},
        {L"12345", L"%3d", 1, 123},
        {L"-12345", L"%3d", 1, -12},
        {L"9", L"%o", 0, -1},
        {L"x", L"%d", 0, -1},
        {L"5", L"%q", 0, -1},
    };
    for (const IntScanCase& c : cases) {
        SCOPED_TRACE(Narrow(c.text) + " / " + Narrow(c.format));
        int v = -1;
        EXPECT_EQ(Support::swscanf(c.text, c.format, &v), c.result);
        EXPECT_EQ(v, c.value);
    }

    short h = 0;
    EXPECT_EQ(Support::swscanf(L"70000", L"%hd", &h), 1);
    // The low 16 bits are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(h, static_cast<short>(70000));
    long long ll = 0;
    EXPECT_EQ(Support::swscanf(L"-9000000000", L"%lld", &ll), 1);
    EXPECT_EQ(ll, -9000000000LL);
    // The second element is a guard: a 64-bit store through the first one would overwrite its -1.
    int l[2] = {-1, -1}; // a single 'l' stores 32 bits
    EXPECT_EQ(Support::swscanf(L"5", L"%ld", &l[0]), 1);
    EXPECT_EQ(l[0], 5);
    EXPECT_EQ(l[1], -1);

    // A width stops the number; the rest is left for the next conversion.
    int a = 0, b = 0;
    EXPECT_EQ(Support::swscanf(L"123456", L"%2d%d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 3456);
}

TEST(WideScan, CharactersStringsAndSuppression)
{
    wchar_t c[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(Support::swscanf(L" x", L"%c", c), 1);
    EXPECT_EQ(c[0], L' '); // %c does not skip white space
    EXPECT_EQ(Support::swscanf(L"abcdef", L"%3c", c), 1);
    EXPECT_EQ(std::wstring(c, 4), L"abc#"); // no terminator
    // Input that ends inside "%3c" still counts as one assignment, with just the two available
    // characters stored.
    EXPECT_EQ(Support::swscanf(L"ab", L"%3c", c), 1);
    EXPECT_EQ(std::wstring(c, 2), L"ab");

    wchar_t word[16], other[16] = L"untouched";
    EXPECT_EQ(Support::swscanf(L"hello world", L"%s", word), 1);
    EXPECT_EQ(std::wstring(word), L"hello");
    // The suppressed "%*s" consumes "hello" but is not counted and takes no argument, so word
    // receives the second word.
    EXPECT_EQ(Support::swscanf(L"hello \u00e9t\u00e9", L"%*s %s", word), 1);
    EXPECT_EQ(std::wstring(word), L"\u00e9t\u00e9");
    EXPECT_EQ(Support::swscanf(L"abcdef", L"%4s%s", word, other), 2);
    EXPECT_EQ(std::wstring(word), L"abcd");
    EXPECT_EQ(std::wstring(other), L"ef");

    int count = -1, n = -1, m = -1;
    // "%n" stores the input position without raising the result: 2 after "12", and 5 after the
    // blank and "34". Both numbers go to count, so the second one remains.
    EXPECT_EQ(Support::swscanf(L"12 34", L"%d%n %d%n", &count, &n, &count, &m), 2);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m, 5);
    EXPECT_EQ(count, 34);
    n = -1;
    EXPECT_EQ(Support::swscanf(L"ab", L"ab%n", &n), -1); // nothing assigned and the input ended
    EXPECT_EQ(n, 2);
}

TEST(WideScan, CharacterSets)
{
    struct SetCase {
        const wchar_t* text;
        const wchar_t* format;
        int result;
        const wchar_t* stored;
    };
    const SetCase cases[] = {
        {L"abcd", L"%[a-c]", 1, L"abc"},
        {L"ab,cd", L"%[^,]", 1, L"ab"},
        {L"]a]b", L"%[]a]", 1, L"]a]"},
        {L"a-b", L"%[-a]", 1, L"a-"},
        {L"-a]", L"%[a-]", 1, L"-a"},
        {L"-acb", L"%[c-a]", 1, L"-ac"},
        {L"  ab", L"%[ab]", 0, L"unset"}, // no skipping of white space
        {L"abc", L"%2[a-z]", 1, L"ab"},
        {L"abc", L"%[abc", 0, L"unset"}, // a set without ']' fails
        {L"\u00e9t\u00e9,x", L"%[^,]", 1, L"\u00e9t\u00e9"},
        {L"\u00e9", L"%[\u00e9a]", 0, L"unset"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(Narrow(c.format));
        // The preset text must survive a failed match, since the failing rows expect to find it
        // unchanged.
        wchar_t out[16] = L"unset";
        EXPECT_EQ(Support::swscanf(c.text, c.format, out), c.result);
        EXPECT_EQ(std::wstring(out), c.stored);
    }
    wchar_t first[8] = L"", second[8] = L"";
    // "%*[ ]" swallows both blanks without being counted, which is why two assignments are
    // reported for three sets.
    EXPECT_EQ(Support::swscanf(L"x  y", L"%[^ ]%*[ ]%[y]", first, second), 2);
    EXPECT_EQ(std::wstring(first) + L"|" + second, L"x|y");
}

TEST(WideScan, LiteralsStopTheWalkAndLeaveTheRestAlone)
{
    int x = -1, y = -1;
    // After 5 is stored, ",y=" matches but 'z' is not a digit, so the scan ends with one
    // assignment and y keeps its -1.
    EXPECT_EQ(Support::swscanf(L"x=5,y=z", L"x=%d,y=%d", &x, &y), 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(Support::swscanf(L"a=5", L"b=%d", &x), 0);
    EXPECT_EQ(Support::swscanf(L"%7", L"%%%d", &x), 1);
    EXPECT_EQ(x, 7);
    // One blank in the format matches a whole run of mixed white space in the input.
    EXPECT_EQ(Support::swscanf(L"a \t\n 9", L"a %d", &y), 1);
    EXPECT_EQ(y, 9);
}

namespace {

// Fits getbuf to the reader signature that the scanning engine takes.
int ReadFromCursor(intptr_t arg) { return Support::getbuf(arg); }

// Passes the address of the local cursor, not the text pointer itself, so that progress through
// the text is kept between single-character reads.
int ScanWithUnget(const wchar_t* text, int* unget, const wchar_t* format, ...)
{
    const wchar_t* cursor = text;
    va_list args;
    va_start(args, format);
    const int n = Support::fioScanV(format, ReadFromCursor, reinterpret_cast<intptr_t>(&cursor), unget, args);
    va_end(args);
    return n;
}

} // namespace

// The engine learns that a number has ended only by reading one character too many. It hands that
// character back through unget, or -1 when the input ended instead.
TEST(WideScan, EngineReportsTheCharacterReadAhead)
{
    int unget = 0, v = 0;
    EXPECT_EQ(ScanWithUnget(L"12x", &unget, L"%d", &v), 1);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(unget, L'x');
    EXPECT_EQ(ScanWithUnget(L"12", &unget, L"%d", &v), 1);
    EXPECT_EQ(unget, -1);
}

// ---- text to number ----

TEST(WideNumbers, Wcstol)
{
    struct Case {
        const wchar_t* text;
        int base;
        long value;
        int endOffset;
    };
    // Leading blanks and '+' are not accepted, so those rows stop at offset 0. Base 0 recognises
    // just the lowercase prefix: "0X1A" yields 0 and stops at the X. An explicit base 16 skips no
    // prefix either. "019" is octal and stops before the 9, with value 1 and offset 2.
    const Case cases[] = {
        {L"123", 10, 123, 3},
        {L"-12abc", 10, -12, 3},
        {L" 12", 10, 0, 0},
        {L"+5", 10, 0, 0},
        {L"0x1A", 0, 26, 4},
        {L"0X1A", 0, 0, 1},
        {L"019", 0, 1, 2},
        {L"-0x10", 0, -16, 5},
        {L"0x1A", 16, 0, 1},
        {L"Ff", 16, 255, 2},
        {L"777", 8, 511, 3},
        {L"101", 2, 5, 3},
        {L"2147483647", 10, 2147483647, 10},
        {L"-2147483648", 10, -2147483647L - 1, 11},
        {L"4294967295", 10, 4294967295L, 10},
        {L"5000000000", 10, 5000000000L, 10},
        {L"-9223372036854775808", 10, LONG_MIN, 20},
        {L"18446744073709551615", 10, -1, 20}, // wraps at the width of long
        {L"", 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        wchar_t* end = nullptr;
        EXPECT_EQ(Support::wcstol(c.text, &end, c.base), c.value);
        EXPECT_EQ(end - c.text, c.endOffset);
    }
    wchar_t* end = reinterpret_cast<wchar_t*>(1);
    EXPECT_EQ(Support::wcstol(nullptr, &end, 10), 0);
    EXPECT_EQ(Support::_wtoi(L" 12"), 0);
    EXPECT_EQ(Support::_wtoi(L"+5"), 0);
    EXPECT_EQ(Support::_wtoi(L"-12abc"), -12);
    // The conversion uses base 10 without prefix detection, so it stops at the x; likewise the
    // leading zeros of "0099" below do not select octal.
    EXPECT_EQ(Support::_wtoi(L"0x10"), 0);
    EXPECT_EQ(Support::_wtol(L"0099"), 99);
    // int keeps the low 32 bits of what does not fit.
    EXPECT_EQ(Support::_wtoi(L"5000000000"), 705032704);
    EXPECT_EQ(Support::_wtoi(nullptr), 0);
}

TEST(WideNumbers, Wcstod)
{
    struct Case {
        const wchar_t* text;
        double value;
        int endOffset;
    };
    // Unlike wcstol, this accepts leading blanks, tabs and a plus sign, though not a newline. An
    // exponent mark without digits is consumed but changes nothing: "1e+" is 1 with offset 3. A
    // lone point or sign is consumed as well, giving 0 with offset 1, and an exponent too large
    // for a double gives infinity.
    const Case cases[] = {
        {L"  -2.5e1", -25.0, 8},
        {L"-2.5e", -2.5, 5},
        {L"1e", 1.0, 2},
        {L"1e+", 1.0, 3},
        {L".5", 0.5, 2},
        {L"abc", 0.0, 0},
        {L".", 0.0, 1},
        {L"-", 0.0, 1},
        {L"\t+3.25E2x", 325.0, 8},
        {L"\n5", 0.0, 0},
        {L"1.5e-1", 0.15, 6},
        {L"12345678901", 12345678901.0, 11},
        {L"7.", 7.0, 2},
        {L"2e400", HUGE_VAL, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        wchar_t* end = nullptr;
        // The comparison tolerates a difference in the last few binary places, so decimal scaling
        // need not be exact to the bit.
        EXPECT_DOUBLE_EQ(Support::wcstod(c.text, &end), c.value);
        EXPECT_EQ(end - c.text, c.endOffset);
    }
    EXPECT_EQ(Support::wcstod(nullptr, nullptr), 0.0);
    EXPECT_DOUBLE_EQ(Support::_wtof(L"  -2.5e1"), -25.0);
    EXPECT_DOUBLE_EQ(Support::_wtof(L"0.001"), 0.001);
}

// ---- strings, memory, classification ----

TEST(WideStrings, NullPointersAndComparisons)
{
    EXPECT_EQ(Support::wcslen(nullptr), 0u);
    EXPECT_EQ(Support::wcslen(L"abc"), 3u);
    // A null argument compares as equal, so a result of 0 does not prove that both strings exist.
    EXPECT_EQ(Support::wcscmp(nullptr, L"a"), 0);
    EXPECT_EQ(Support::wcscmp(L"abc", L"abc"), 0);
    EXPECT_EQ(Support::wcscmp(L"abc", L"abd"), -1);
    // The result is the difference of the first unequal characters, here 'c' minus the terminator;
    // "abc" against "abd" gives -1 for the same reason.
    EXPECT_EQ(Support::wcscmp(L"abc", L"ab"), L'c');
    EXPECT_GT(Support::wcscmp(L"\U0001F600", L"a"), 0); // signed 32-bit characters
    EXPECT_EQ(Support::wcsncmp(L"abcX", L"abcY", 3), 0);
    EXPECT_LT(Support::wcsncmp(L"abcX", L"abcY", 4), 0);
    EXPECT_EQ(Support::wcsncmp(L"a", L"b", 0), 0);
    EXPECT_EQ(Support::wcsncmp(L"ab", L"ab", 10), 0);

    wchar_t buf[8] = L"zzzzzzz";
    EXPECT_EQ(Support::wcscpy(buf, nullptr), buf);
    EXPECT_EQ(Support::wcscpy(nullptr, L"a"), nullptr);
    EXPECT_EQ(std::wstring(buf), L"zzzzzzz");
    EXPECT_EQ(Support::wcscat(nullptr, L"a"), nullptr);
    EXPECT_EQ(Support::wcsstr(static_cast<const wchar_t*>(nullptr), L"a"), nullptr);
    EXPECT_EQ(Support::wcschr(static_cast<const wchar_t*>(nullptr), L'a'), nullptr);
    EXPECT_EQ(Support::wmemset(nullptr, L'a', 3), nullptr);
    EXPECT_EQ(Support::wmemcpy(buf, nullptr, 3), buf);
}

TEST(WideStrings, CopySearchAndMemory)
{
    wchar_t buf[8];
    Support::wmemset(buf, L'#', 8);
    Support::wcsncpy(buf, L"ab", 5);
    // Two characters and three padding zeros fill the five positions. The explicit length keeps
    // the embedded zeros in the comparison, and the '#' after them shows where writing stopped.
    EXPECT_EQ(std::wstring(buf, 6), std::wstring(L"ab\0\0\0#", 6));
    Support::wcsncpy(buf, L"abcdef", 3);
    // The zero at index 3 is left over from the padding of the previous call; this copy wrote
    // three characters only.
    EXPECT_EQ(std::wstring(buf, 4), std::wstring(L"abc\0", 4)); // no terminator written

    Support::wcscpy(buf, L"ab");
    Support::wcscat(buf, L"cd");
    EXPECT_EQ(std::wstring(buf), L"abcd");

    const wchar_t* text = L"abcabc";
    EXPECT_EQ(Support::wcsstr(text, L"ca"), text + 2);
    // An empty search text finds nothing here, whereas the standard wcsstr would return the start
    // of the string.
    EXPECT_EQ(Support::wcsstr(text, L""), nullptr);
    EXPECT_EQ(Support::wcsstr(text, L"abcabcd"), nullptr);
    EXPECT_EQ(Support::wcschr(text, L'c'), text + 2);
    // Searching forward for the terminator gives null, while wcsrchr below returns its position,
    // text + 6.
    EXPECT_EQ(Support::wcschr(text, 0), nullptr);
    EXPECT_EQ(Support::wcsrchr(text, L'a'), text + 3);
    EXPECT_EQ(Support::wcsrchr(text, 0), text + 6);
    EXPECT_EQ(Support::wcsrchr(text, L'x'), nullptr);

    wchar_t overlap[8] = L"abcdef";
    // The destination overlaps the source from above, where a plain ascending copy would repeat
    // the first 'a'. The second move overlaps from below and covers the other direction.
    Support::wmemmove(overlap + 1, overlap, 5);
    EXPECT_EQ(std::wstring(overlap), L"aabcde");
    Support::wmemmove(overlap, overlap + 2, 4);
    EXPECT_EQ(std::wstring(overlap, 4), L"bcde");
}

TEST(WideStrings, LimitedCopyStopsAtTheLimit)
{
    wchar_t buf[8];
    Support::wmemset(buf, L'#', 8);
    // The limit counts characters without the terminator, so three characters need four elements
    // and are copied whole.
    EXPECT_EQ(Support::twcscpy(buf, L"abc", 3), buf);
    EXPECT_EQ(std::wstring(buf), L"abc");

    Support::wmemset(buf, L'#', 8);
    // Flushing first keeps earlier buffered output out of the captured text.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    Support::twcscpy(buf, L"abcdefgh", 4);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::wstring(buf), L"abcd");
    EXPECT_EQ(buf[5], L'#'); // nothing written past len + 1 positions
    // Searching for a substring leaves open whatever is printed ahead of the function name.
    EXPECT_NE(printed.find(": twcscpy: pos: 5, len: 4\n"), std::string::npos) << printed;
    EXPECT_EQ(Support::twcscpy(nullptr, L"a", 1), nullptr);
}

TEST(WideStrings, ClassificationKnowsOnlyAscii)
{
    // The range covers a negative value, all of ASCII, the rest of the one-byte range and some
    // code points beyond it.
    for (int c = -1; c < 300; ++c) {
        const wchar_t w = static_cast<wchar_t>(c);
        // Guards the C library calls below: they are undefined for most values outside the
        // unsigned char range, and the short-circuit keeps such values away from them.
        const bool ascii = c >= 0 && c < 128;
        EXPECT_EQ(Support::iswdigit(w) != 0, ascii && isdigit(c) != 0) << c;
        EXPECT_EQ(Support::iswxdigit(w) != 0, ascii && isxdigit(c) != 0) << c;
        EXPECT_EQ(Support::iswalpha(w) != 0, ascii && isalpha(c) != 0) << c;
        EXPECT_EQ(Support::iswalphanum(w) != 0, ascii && isalnum(c) != 0) << c;
        EXPECT_EQ(Support::iswlower(w) != 0, ascii && islower(c) != 0) << c;
        EXPECT_EQ(Support::iswupper(w) != 0, ascii && isupper(c) != 0) << c;
        // The backquote is the one ASCII punctuation character that iswpunct does not report.
        EXPECT_EQ(Support::iswpunct(w) != 0, ascii && ispunct(c) != 0 && c != '`') << c;
        EXPECT_EQ(Support::towupper(w), ascii ? toupper(c) : c) << c;
        EXPECT_EQ(Support::towlower(w), ascii ? tolower(c) : c) << c;
    }
    EXPECT_TRUE(Support::iswspace(L' ') && Support::iswspace(L'\t') && Support::iswspace(L'\n') &&
                Support::iswspace(L'\r'));
    // Scanning does not share this set: the "%d" case above skips both \v and \f.
    EXPECT_FALSE(Support::iswspace(L'\v') || Support::iswspace(L'\f') || Support::iswspace(0xA0));
}

TEST(WideStrings, Wcsftime)
{
    std::tm t{};
    // Years count from 1900 and months from 0, so 94 and 10 mean November 1994. The weekday is set
    // by hand because nothing here derives it from the date.
    t.tm_year = 94;
    t.tm_mon = 10;
    t.tm_mday = 6;
    t.tm_hour = 8;
    t.tm_min = 49;
    t.tm_sec = 37;
    t.tm_wday = 0;
    wchar_t buf[64];
    Support::wmemset(buf, L'#', 64);
    // An empty format returns 0 without writing even a terminator, unlike the result that does not
    // fit further down, which leaves an empty string.
    EXPECT_EQ(Support::wcsftime(buf, 64, L"", &t), 0u);
    EXPECT_EQ(buf[0], L'#');
    EXPECT_EQ(Support::wcsftime(buf, 64, L"%a, %d %b %Y %H:%M:%S GMT", &t), 29u);
    EXPECT_EQ(std::wstring(buf), L"Sun, 06 Nov 1994 08:49:37 GMT");
    // Only the low byte of each format character counts.
    EXPECT_EQ(Support::wcsftime(buf, 64, L"\u0125Y", &t), 4u);
    // U+0125 has the low byte 0x25, the percent sign, so the format acts as "%Y".
    EXPECT_EQ(std::wstring(buf), L"1994");
    // "1994-11" needs 8 elements with its terminator; "%Y" alone needs exactly the 5 available and
    // succeeds below.
    EXPECT_EQ(Support::wcsftime(buf, 5, L"%Y-%m", &t), 0u); // does not fit
    EXPECT_EQ(std::wstring(buf), L"");
    EXPECT_EQ(Support::wcsftime(buf, 5, L"%Y", &t), 4u);
}

#include "core/TextConversion.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/support/WideChar.h"

namespace Utils {

namespace {

constexpr UTF32 kReplacementChar = 0xFFFD;
constexpr UTF32 kMaxCodePoint = 0x10FFFF;
constexpr UTF32 kHighSurrogateStart = 0xD800;
constexpr UTF32 kHighSurrogateEnd = 0xDBFF;
constexpr UTF32 kLowSurrogateStart = 0xDC00;
constexpr UTF32 kLowSurrogateEnd = 0xDFFF;

// Inputs longer than this are cut: keeps the temporary buffers and string lengths in range.
constexpr unsigned int kMaxUnits = 0x0FFFFFFF;

bool IsSurrogate(UTF32 ch)
{
    return ch >= kHighSurrogateStart && ch <= kLowSurrogateEnd;
}

// Reads one code point from UTF-16. On anything but eCONVERSION_OK the source is left unmoved.
etConversionResult ReadUTF16(const UTF16*& source, const UTF16* sourceEnd, etConversionFlags flags, UTF32& ch)
{
    const UTF16* pos = source;
    ch = *pos++;
    if (ch >= kHighSurrogateStart && ch <= kHighSurrogateEnd) {
        if (pos >= sourceEnd)
            return eSOURCE_EXHAUSTED;
        UTF32 low = *pos;
        if (low >= kLowSurrogateStart && low <= kLowSurrogateEnd) {
            ch = ((ch - kHighSurrogateStart) << 10) + (low - kLowSurrogateStart) + 0x10000;
            ++pos;
        } else if (flags == eSTRICT_CONVERSION) {
            return eSOURCE_ILLEGAL;
        }
    } else if (flags == eSTRICT_CONVERSION && ch >= kLowSurrogateStart && ch <= kLowSurrogateEnd) {
        return eSOURCE_ILLEGAL;
    }
    source = pos;
    return eCONVERSION_OK;
}

// Reads one UTF-8 sequence. On anything but eCONVERSION_OK the source is left unmoved.
etConversionResult ReadUTF8(const UTF8*& source, const UTF8* sourceEnd, UTF32& ch)
{
    int extra = trailingBytesForUTF8[*source];
    if (extra >= sourceEnd - source)
        return eSOURCE_EXHAUSTED;
    if (!isLegalUTF8(source, extra + 1))
        return eSOURCE_ILLEGAL;
    const UTF8* pos = source;
    ch = 0;
    for (int i = 0; i < extra; ++i) {
        ch += *pos++;
        ch <<= 6;
    }
    ch += *pos++;
    ch -= offsetsFromUTF8[extra];
    source = pos;
    return eCONVERSION_OK;
}

int UTF8Length(UTF32 ch)
{
    if (ch < 0x80)
        return 1;
    if (ch < 0x800)
        return 2;
    if (ch < 0x10000)
        return 3;
    return 4;
}

// Writes ch (at most U+10FFFF) as 1 to 4 bytes; false when the target has no room.
bool WriteUTF8(UTF8*& target, UTF8* targetEnd, UTF32 ch)
{
    int length = UTF8Length(ch);
    if (targetEnd - target < length)
        return false;
    UTF8* last = target + length;
    UTF8* pos = last;
    for (int i = 1; i < length; ++i) {
        *--pos = static_cast<UTF8>((ch & 0x3F) | 0x80);
        ch >>= 6;
    }
    *--pos = static_cast<UTF8>(ch | firstByteMark[length]);
    target = last;
    return true;
}

// Writes ch (at most U+10FFFF) as one unit or a surrogate pair; false when the target has no room.
bool WriteUTF16(UTF16*& target, UTF16* targetEnd, UTF32 ch)
{
    if (ch <= 0xFFFF) {
        if (target >= targetEnd)
            return false;
        *target++ = static_cast<UTF16>(ch);
        return true;
    }
    if (targetEnd - target < 2)
        return false;
    ch -= 0x10000;
    *target++ = static_cast<UTF16>((ch >> 10) + kHighSurrogateStart);
    *target++ = static_cast<UTF16>((ch & 0x3FF) + kLowSurrogateStart);
    return true;
}

// Writes ch as one unit; false when the target has no room.
bool WriteUTF32(UTF32*& target, UTF32* targetEnd, UTF32 ch)
{
    if (target >= targetEnd)
        return false;
    *target++ = ch;
    return true;
}

// Reads one UTF-32 unit as it stands; checking its value is left to the writer.
etConversionResult ReadUTF32(const UTF32*& source, const UTF32*, UTF32& ch)
{
    ch = *source++;
    return eCONVERSION_OK;
}

auto UTF16Reader(etConversionFlags flags)
{
    return [flags](const UTF16*& source, const UTF16* sourceEnd, UTF32& ch) {
        return ReadUTF16(source, sourceEnd, flags, ch);
    };
}

// Turns a writer's answer into a put's: go on, or stop with eTARGET_EXHAUSTED.
bool Put(bool written, etConversionResult& result)
{
    if (!written)
        result = eTARGET_EXHAUSTED;
    return written;
}

// Writes a code point with write, checked first. Surrogates stop a strict conversion and become U+FFFD
// otherwise; a value above U+10FFFF is reported and skipped (strict) or replaced by U+FFFD.
template <class Out, class Write>
bool PutChecked(Out*& target, Out* targetEnd, UTF32 ch, etConversionFlags flags, etConversionResult& result,
                Write write)
{
    if (target >= targetEnd) {
        result = eTARGET_EXHAUSTED;
        return false;
    }
    if (IsSurrogate(ch)) {
        if (flags == eSTRICT_CONVERSION) {
            result = eSOURCE_ILLEGAL;
            return false;
        }
        ch = kReplacementChar;
    } else if (ch > kMaxCodePoint) {
        result = eSOURCE_ILLEGAL;
        if (flags == eSTRICT_CONVERSION)
            return true;
        ch = kReplacementChar;
    }
    return Put(write(target, targetEnd, ch), result);
}

// The loop all converters share: read decodes one character and moves its pointer past it; put
// writes (or skips) it and returns false to stop, having set the result. On a stop the source
// stands at the character that stopped it.
template <class In, class Out, class Read, class PutChar>
etConversionResult Transcode(const In** sourceStart, const In* sourceEnd, Out** targetStart, Out* targetEnd,
                             Read read, PutChar put)
{
    etConversionResult result = eCONVERSION_OK;
    const In* source = *sourceStart;
    Out* target = *targetStart;
    while (source < sourceEnd) {
        const In* next = source;
        UTF32 ch;
        etConversionResult readResult = read(next, sourceEnd, ch);
        if (readResult != eCONVERSION_OK) {
            result = readResult;
            break;
        }
        if (!put(target, targetEnd, ch, result))
            break;
        source = next;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

} // namespace

const char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// The marker bits of every byte of a sequence, summed as the decoder sums them.
const UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                  0x03C82080UL, 0xFA082080UL, 0x82082080UL};

const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

bool isLegalUTF8(const UTF8* source, int length)
{
    if (source == nullptr || length < 1 || length > 4)
        return false;
    if (length == 4 && (source[3] < 0x80 || source[3] > 0xBF))
        return false;
    if (length >= 3 && (source[2] < 0x80 || source[2] > 0xBF))
        return false;
    if (length >= 2) {
        UTF8 second = source[1];
        if (second > 0xBF)
            return false;
        switch (source[0]) {
        case 0xE0: // no overlong 3-byte forms
            if (second < 0xA0)
                return false;
            break;
        case 0xED: // no encoded surrogates
            if (second < 0x80 || second > 0x9F)
                return false;
            break;
        case 0xF0: // no overlong 4-byte forms
            if (second < 0x90)
                return false;
            break;
        case 0xF4: // nothing above U+10FFFF
            if (second < 0x80 || second > 0x8F)
                return false;
            break;
        default:
            if (second < 0x80)
                return false;
            break;
        }
    }
    if (source[0] >= 0x80 && source[0] < 0xC2)
        return false;
    return source[0] <= 0xF4;
}

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd)
{
    if (source == nullptr || sourceEnd <= source)
        return false;
    int length = trailingBytesForUTF8[*source] + 1;
    if (length > sourceEnd - source)
        return false;
    return isLegalUTF8(source, length);
}

etConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                       UTF16** targetStart, UTF16* targetEnd, etConversionFlags flags)
{
    return Transcode(sourceStart, sourceEnd, targetStart, targetEnd, ReadUTF32,
                     [flags](UTF16*& target, UTF16* end, UTF32 ch, etConversionResult& result) {
                         return PutChecked(target, end, ch, flags, result, WriteUTF16);
                     });
}

etConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                       UTF32** targetStart, UTF32* targetEnd, etConversionFlags flags)
{
    return Transcode(sourceStart, sourceEnd, targetStart, targetEnd, UTF16Reader(flags),
                     [](UTF32*& target, UTF32* end, UTF32 ch, etConversionResult& result) {
                         return Put(WriteUTF32(target, end, ch), result);
                     });
}

etConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                      UTF8** targetStart, UTF8* targetEnd, etConversionFlags flags)
{
    return Transcode(sourceStart, sourceEnd, targetStart, targetEnd, UTF16Reader(flags),
                     [](UTF8*& target, UTF8* end, UTF32 ch, etConversionResult& result) {
                         return Put(WriteUTF8(target, end, ch), result);
                     });
}

etConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                      UTF16** targetStart, UTF16* targetEnd, etConversionFlags flags)
{
    return Transcode(sourceStart, sourceEnd, targetStart, targetEnd, ReadUTF8,
                     [flags](UTF16*& target, UTF16* end, UTF32 ch, etConversionResult& result) {
                         if (ch == 0)
                             ch = kReplacementChar;
                         return PutChecked(target, end, ch, flags, result, WriteUTF16);
                     });
}

etConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                      UTF8** targetStart, UTF8* targetEnd, etConversionFlags flags)
{
    return Transcode(sourceStart, sourceEnd, targetStart, targetEnd, ReadUTF32,
                     [flags](UTF8*& target, UTF8* end, UTF32 ch, etConversionResult& result) {
                         if (flags == eSTRICT_CONVERSION && IsSurrogate(ch)) {
                             result = eSOURCE_ILLEGAL;
                             return false;
                         }
                         // A value out of range is written as U+FFFD and reported once written.
                         bool outOfRange = ch > kMaxCodePoint;
                         if (!Put(WriteUTF8(target, end, outOfRange ? kReplacementChar : ch), result))
                             return false;
                         if (outOfRange)
                             result = eSOURCE_ILLEGAL;
                         return true;
                     });
}

etConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                      UTF32** targetStart, UTF32* targetEnd, etConversionFlags flags)
{
    return Transcode(sourceStart, sourceEnd, targetStart, targetEnd, ReadUTF8,
                     [flags](UTF32*& target, UTF32* end, UTF32 ch, etConversionResult& result) {
                         return PutChecked(target, end, ch, flags, result, WriteUTF32);
                     });
}

// ---- string conversions ----

CStringW UTF16ToString(const unsigned short* units, unsigned int count)
{
    if (units == nullptr || count == 0)
        return CStringW();
    if (count > kMaxUnits)
        count = kMaxUnits;
    std::unique_ptr<UTF32[]> buffer(new (std::nothrow) UTF32[count + 1]);
    if (!buffer)
        return CStringW();
    const UTF16* source = units;
    const UTF16* sourceEnd = units + count;
    UTF32* target = buffer.get();
    etConversionResult result = ConvertUTF16toUTF32(&source, sourceEnd, &target, target + count, eLENIENT_CONVERSION);
    if (result == eSOURCE_EXHAUSTED) {
        // Only a high surrogate as the very last unit stops a lenient read: keep everything decoded
        // before it and pass it on unchanged, as unpaired surrogates elsewhere are.
        *target++ = *source;
        result = eCONVERSION_OK;
    }
    if (result != eCONVERSION_OK) {
        target = buffer.get();
        for (unsigned int i = 0; i < count; ++i)
            *target++ = units[i];
    }
    *target = 0;
    return CStringW(reinterpret_cast<const wchar_t*>(buffer.get()));
}

CStringA UnicodeToUTF8(const wchar_t* text)
{
    if (text == nullptr || *text == 0)
        return CStringA();
    size_t length = Support::wcslen(text);
    if (length > kMaxUnits)
        length = kMaxUnits;
    size_t ascii = 0;
    while (ascii < length && static_cast<UTF32>(text[ascii]) < 0x80)
        ++ascii;
    size_t size = ascii == length ? length + 1 : length * 4 + 1;
    std::unique_ptr<UTF8[]> buffer(new (std::nothrow) UTF8[size]);
    if (!buffer)
        return CStringA();
    if (ascii == length) {
        // Plain ASCII is its own UTF-8: copied byte by byte, without the general converter.
        for (size_t i = 0; i < length; ++i)
            buffer[i] = static_cast<UTF8>(text[i]);
        return CStringA(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(length));
    }
    const UTF32* source = reinterpret_cast<const UTF32*>(text);
    UTF8* target = buffer.get();
    // A value above U+10FFFF comes out as U+FFFD and the rest converts normally; no fallback is
    // needed because 4 bytes per character always fit.
    ConvertUTF32toUTF8(&source, source + length, &target, buffer.get() + size - 1, eLENIENT_CONVERSION);
    return CStringA(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(target - buffer.get()));
}

CStringA UnicodeToUTF8(const char* text)
{
    return CStringA(text);
}

CStringW UTF8ToUnicode(const char* bytes, int count)
{
    if (bytes == nullptr || count <= 0)
        return CStringW();
    if (static_cast<unsigned int>(count) > kMaxUnits)
        count = static_cast<int>(kMaxUnits);
    std::unique_ptr<UTF32[]> buffer(new (std::nothrow) UTF32[static_cast<size_t>(count) + 1]);
    if (!buffer)
        return CStringW();
    int ascii = 0;
    while (ascii < count && static_cast<unsigned char>(bytes[ascii]) - 1u < 0x7Fu)
        ++ascii;
    if (ascii == count) {
        // Plain ASCII without a zero byte: widened as it is, without the general converter.
        for (int i = 0; i < count; ++i)
            buffer[i] = static_cast<unsigned char>(bytes[i]);
        return CStringW(reinterpret_cast<const wchar_t*>(buffer.get()), count);
    }
    const UTF8* source = reinterpret_cast<const UTF8*>(bytes);
    UTF32* target = buffer.get();
    etConversionResult result =
        ConvertUTF8toUTF32(&source, source + count, &target, target + count, eLENIENT_CONVERSION);
    if (result != eCONVERSION_OK) {
        // Not UTF-8: read the whole input as one character per byte, never decoded in part.
        target = buffer.get();
        for (int i = 0; i < count; ++i)
            *target++ = static_cast<unsigned char>(bytes[i]);
    }
    *target = 0;
    return CStringW(reinterpret_cast<const wchar_t*>(buffer.get()));
}

CStringW UTF8ToUnicode(const char* text)
{
    if (text == nullptr)
        return CStringW();
    size_t length = std::strlen(text);
    if (length > kMaxUnits)
        length = kMaxUnits;
    return UTF8ToUnicode(text, static_cast<int>(length));
}

CStringW UTF8ToUnicode(const wchar_t* text)
{
    if (text == nullptr)
        return CStringW();
    CStringA bytes = ConvertToSingleByte(text);
    return UTF8ToUnicode(bytes.GetBuffer(), bytes.GetLength());
}

bool DecodeUTF8Strictly(const char* bytes, size_t length, CStringW& text)
{
    if (length > kMaxUnits)
        return false;
    if (length == 0) {
        text.Empty();
        return true;
    }
    std::unique_ptr<UTF32[]> buffer(new (std::nothrow) UTF32[length + 1]);
    if (!buffer)
        return false;
    const auto* source = reinterpret_cast<const UTF8*>(bytes);
    UTF32* target = buffer.get();
    if (ConvertUTF8toUTF32(&source, source + length, &target, target + length, eSTRICT_CONVERSION) != eCONVERSION_OK)
        return false;
    text = CStringW(reinterpret_cast<const wchar_t*>(buffer.get()), static_cast<int>(target - buffer.get()));
    return true;
}

CStringW ConvertToUnicode(const char* text)
{
    CStringW result;
    result = text;
    return result;
}

CStringW ConvertToUnicode(const wchar_t* text)
{
    return CStringW(text);
}

CStringA ConvertToSingleByte(const wchar_t* text)
{
    if (text == nullptr)
        return CStringA();
    size_t length = Support::wcslen(text);
    if (length > kMaxUnits)
        length = kMaxUnits;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
    if (!buffer)
        return CStringA();
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        UTF32 ch = static_cast<UTF32>(text[i]);
        if (ch <= 0xFF)
            buffer[kept++] = static_cast<char>(ch);
    }
    buffer[kept] = 0;
    return CStringA(buffer.get(), static_cast<int>(kept));
}

CStringA ConvertToSingleByte(const char* text)
{
    return CStringA(text);
}

bool IsASCII(const wchar_t* text)
{
    if (text == nullptr)
        return true;
    for (; *text != 0; ++text) {
        if (static_cast<UTF32>(*text) > 128)
            return false;
    }
    return true;
}

} // namespace Utils
